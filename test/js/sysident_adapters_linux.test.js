'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const sysident = require('../../lib/sysident');

const IFF_LOOPBACK = 0x8;

// The adapter list as the Linux stand-in must give it, read from sysfs: every interface, up or
// down, in index order with loopback last; loopback has no address.
function adaptersFromSysfs() {
  const net = '/sys/class/net';
  const read = (name, attribute) => fs.readFileSync(path.join(net, name, attribute), 'latin1').trim();
  return fs.readdirSync(net)
    .map((name) => {
      const loopback = (parseInt(read(name, 'flags'), 16) & IFF_LOOPBACK) !== 0;
      const sixBytes = !loopback && read(name, 'addr_len') === '6';
      return { name, index: Number(read(name, 'ifindex')), loopback,
        address: sixBytes ? read(name, 'address') : null };
    })
    .sort((a, b) => (a.loopback - b.loopback) || (a.index - b.index));
}

const adapters = adaptersFromSysfs();
const addresses = adapters.filter((adapter) => adapter.address !== null);
// An address with a letter in it shows whether case matters.
const sample = addresses.find((adapter) => /[a-f]/.test(adapter.address))?.address ??
  addresses[0]?.address;

test('GetMacAddress is the first adapter\'s address, or empty when it has none', () => {
  const expected = adapters.length > 0 && adapters[0].address !== null ? adapters[0].address : '';
  assert.equal(sysident.GetMacAddress(), expected);
  assert.equal(sysident.GetMacAddress('ignored', 1), expected, 'arguments are ignored');
  assert.match(sysident.GetMacAddress(), /^(|[0-9a-f]{2}(:[0-9a-f]{2}){5})$/);
});

test('every 6-byte adapter, up or down, is found', (t) => {
  if (addresses.length === 0) return t.skip('this machine has no adapter with a 6-byte address');
  for (const adapter of addresses) {
    assert.equal(sysident.MacAddressExists(adapter.address), true, adapter.name);
  }
  const down = addresses.filter((adapter) =>
    fs.readFileSync(`/sys/class/net/${adapter.name}/operstate`, 'latin1').trim() === 'down');
  t.diagnostic(`${addresses.length} adapters, ${down.length} of them down`);
});

test('loopback takes no part in the comparison', (t) => {
  const zero = '00:00:00:00:00:00';
  if (!adapters.some((adapter) => adapter.loopback)) return t.skip('no loopback interface');
  assert.equal(sysident.MacAddressExists(zero), addresses.some((a) => a.address === zero));
});

test('only the exact lower-case, colon-separated text matches', (t) => {
  if (sample === undefined) return t.skip('this machine has no adapter with a 6-byte address');
  const cases = [
    [[sample], true, 'an array holding the address converts to it'],
    [{ toString: () => sample }, true, 'an object converts by its own toString'],
    [`${sample}\u0000trailing`, true, 'the text ends at U+0000'],
    [sample.toUpperCase(), sample.toUpperCase() === sample, 'upper case'],
    [sample.replace(/:/g, '-'), false, 'hyphens'],
    [` ${sample}`, false, 'leading space'],
    [`${sample} `, false, 'trailing space'],
    [`\u0000${sample}`, false, 'text cut to nothing at U+0000'],
    [[sample, sample], false, 'an array of two converts to both, joined by a comma'],
    ['', false, 'the empty text'],
    [Number.parseInt(sample.replace(/:/g, ''), 16), false, 'the address as a number'],
    [0, false, 'the number 0'],
    [undefined, false, 'undefined compares as "undefined"'],
  ];
  for (const [argument, expected, label] of cases) {
    assert.equal(sysident.MacAddressExists(argument), expected, label);
  }
  assert.equal(sysident.MacAddressExists(), false, 'no argument');
  assert.equal(sysident.MacAddressExists(sample, 'extra'), true, 'extra arguments are ignored');
});

test('repeated calls give the same answers', () => {
  const first = sysident.GetMacAddress();
  for (let i = 0; i < 20; i++) {
    assert.equal(sysident.GetMacAddress(), first);
    if (sample !== undefined) assert.equal(sysident.MacAddressExists(sample), true);
  }
});
