'use strict';

// winsys-native/sysident/ext on Windows (node.exe, under Wine here): the machine id against
// node-machine-id 1.1.12, which asks REG.exe, and, under Wine, the adapter list against the host
// kernel's interfaces (Z: is the host's root) and the system UUID against its product_uuid.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');

const nodeMachineId = require('node-machine-id');
const ext = require('../../lib/sysident_ext');

const hostNet = 'Z:\\sys\\class\\net';
const underWine = fs.existsSync(hostNet);

test('machineId() and machineId({ original: true }) are node-machine-id\'s answers', () => {
  const original = nodeMachineId.machineIdSync(true);
  assert.match(original, /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/);
  assert.equal(ext.machineId({ original: true }), original);
  assert.equal(ext.machineId(), nodeMachineId.machineIdSync());
  assert.equal(ext.machineId({ scope: 'com.example.app' }),
    crypto.createHmac('sha256', 'com.example.app').update(original).digest('hex'));
});

// Wine passes the host's interfaces through by their kernel names; only loopback is not hardware
// to it, and it gives loopback no address.
test('adapters() holds the host\'s interfaces with their addresses and states', { skip: !underWine &&
  'the host\'s interfaces are known under Wine only' }, () => {
  const read = (name, attribute) =>
    fs.readFileSync(path.join(hostNet, name, attribute), 'latin1').trim();
  const expected = fs.readdirSync(hostNet).map((name) => {
    const loopback = read(name, 'type') === '772';
    const state = read(name, 'operstate');
    return { name, mac: loopback ? '' : read(name, 'address'), physical: !loopback,
      up: state === 'up' || state === 'unknown' };
  });
  const byName = (a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
  assert.deepEqual([...ext.adapters()].sort(byName), expected.sort(byName));
});

test('systemUuid() is canonical or empty, and the host\'s product_uuid where Wine has one', () => {
  const uuid = ext.systemUuid();
  assert.ok(uuid === '' || /^[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$/.test(uuid), uuid);
  let hostUuid = null;
  try {
    hostUuid = fs.readFileSync('Z:\\sys\\class\\dmi\\id\\product_uuid', 'latin1').trim();
  } catch {
    // no DMI on the host, or not readable: Wine makes up its own table
  }
  if (hostUuid !== null) assert.equal(uuid, hostUuid.toUpperCase());
});
