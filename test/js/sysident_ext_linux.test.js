'use strict';

// winsys-native/sysident/ext on Linux: the machine id against node-machine-id 1.1.12 itself (on
// this machine, and in private mount namespaces over files of every shape), the adapter list
// against /sys/class/net, the system UUID over a fixture product_uuid, and no child process.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const nodeMachineId = require('node-machine-id');
const ext = require('../../lib/sysident_ext');
const { runInPrivateMounts } = require('./support/private_mounts');

test('machineId() and machineId({ original: true }) are node-machine-id\'s answers here', () => {
  assert.equal(ext.machineId(), nodeMachineId.machineIdSync());
  assert.equal(ext.machineId({ original: true }), nodeMachineId.machineIdSync(true));
  assert.equal(ext.machineId({ scope: 'com.example.app' }),
    crypto.createHmac('sha256', 'com.example.app').update(nodeMachineId.machineIdSync(true))
      .digest('hex'));
});

// Both packages' answers inside a private mount namespace after `setup`, which puts files of
// its own over /var/lib/dbus/machine-id and /etc/machine-id.
function bothAnswers(setup) {
  const script = `
    const ext = require('../../lib/sysident_ext');
    let theirs = null;
    try {
      const { machineIdSync } = require('node-machine-id');
      theirs = [machineIdSync(), machineIdSync(true)];
    } catch {}
    process.stdout.write(JSON.stringify({
      ours: [ext.machineId(), ext.machineId({ original: true })], theirs }));`;
  const child = runInPrivateMounts(setup, script);
  if (child === null) return null;
  assert.equal(child.status, 0, child.stderr);
  return JSON.parse(child.stdout);
}

// A file of `content` bound over `target`.
const over = (target, content) =>
  `f=$(mktemp) && printf '${content}' > "$f" && mount --bind "$f" ${target}`;
const dbus = '/var/lib/dbus/machine-id';
const etc = '/etc/machine-id';

test('the same as node-machine-id for sources of every shape', (t) => {
  const cases = [
    ['upper case and white space in the D-Bus copy',
      `${over(dbus, 'AB12 CD34\\tEF\\r\\n')} && ${over(etc, 'ffff\\n')}`],
    ['an empty D-Bus copy gives way to /etc/machine-id',
      `${over(dbus, '')} && ${over(etc, '5e6f\\n')}`],
    ['a D-Bus copy without a line end runs on into /etc/machine-id',
      `${over(dbus, 'abc')} && ${over(etc, 'def\\nmore\\n')}`],
    ['no D-Bus copy', `mount -t tmpfs tmpfs /var/lib/dbus && ${over(etc, 'Etc-Only\\n')}`],
    ['only the first line counts', `${over(dbus, 'first\\nsecond\\n')} && ${over(etc, 'x\\n')}`],
  ];
  for (const [label, setup] of cases) {
    const answers = bothAnswers(setup);
    if (answers === null) return t.skip('needs root and private mount namespaces');
    assert.notEqual(answers.ours[1], '', label);
    assert.deepEqual(answers.ours, answers.theirs, label);
  }
});

test('no id where node-machine-id would hash nothing or fall back to the host name', (t) => {
  const blank = bothAnswers(`${over(dbus, '\\n')} && ${over(etc, 'def\\n')}`);
  if (blank === null) return t.skip('needs root and private mount namespaces');
  // node-machine-id hashes the empty text there.
  assert.deepEqual(blank.theirs, [crypto.createHash('sha256').update('').digest('hex'), '']);
  assert.deepEqual(blank.ours, ['', '']);
  // With neither file (an /etc of its own), node-machine-id falls back to the host name.
  const none = bothAnswers('mount -t tmpfs tmpfs /var/lib/dbus && mount -t tmpfs tmpfs /etc');
  assert.deepEqual(none.ours, ['', '']);
});

// What sysfs says of each interface, in index order.
function interfacesFromSysfs() {
  const net = '/sys/class/net';
  const read = (name, attribute) => fs.readFileSync(path.join(net, name, attribute), 'latin1').trim();
  const IFF_UP = 0x1;
  return fs.readdirSync(net)
    .map((name) => {
      const address = read(name, 'address');
      const state = read(name, 'operstate');
      return {
        index: Number(read(name, 'ifindex')),
        adapter: {
          name,
          mac: /^[0:]*$/.test(address) ? '' : address,
          physical: fs.existsSync(path.join(net, name, 'device')),
          up: (parseInt(read(name, 'flags'), 16) & IFF_UP) !== 0 &&
            (state === 'up' || state === 'unknown'),
        },
      };
    })
    .sort((a, b) => a.index - b.index)
    .map(({ adapter }) => adapter);
}

test('adapters() is every interface of /sys/class/net, in index order', () => {
  assert.deepEqual(ext.adapters(), interfacesFromSysfs());
});

// The system UUID over a product_uuid of the test's own (this machine may have no DMI at all).
function systemUuidOver(content, { asNobody = false } = {}) {
  const setup = 'mount -t tmpfs tmpfs /sys/class && mkdir -p /sys/class/dmi/id && ' +
    `printf '${content}' > /sys/class/dmi/id/product_uuid && chmod 0400 /sys/class/dmi/id/product_uuid`;
  // Loaded before the switch to nobody, who may not be able to enter the checkout's folder.
  const script = `
    const { systemUuid } = require('../../lib/sysident_ext');
    ${asNobody ? 'process.setgid(65534); process.setuid(65534);' : ''}
    process.stdout.write(JSON.stringify(systemUuid()));`;
  const child = runInPrivateMounts(setup, script);
  if (child === null) return null;
  assert.equal(child.status, 0, child.stderr);
  return JSON.parse(child.stdout);
}

test('systemUuid() is the kernel\'s product_uuid in upper case, for root only', (t) => {
  const lower = systemUuidOver('4c4c4544-0042-3510-8052-b4c04f4e4d32\\n');
  if (lower === null) return t.skip('needs root and private mount namespaces');
  assert.equal(lower, '4C4C4544-0042-3510-8052-B4C04F4E4D32');
  assert.equal(systemUuidOver('03000200-0400-0500-0006-000700080009\\n'), '');
  assert.equal(systemUuidOver('not a uuid\\n'), '');
  assert.equal(systemUuidOver('4c4c4544-0042-3510-8052-b4c04f4e4d32\\n', { asNobody: true }), '');
});

test('this machine\'s own answer, or none where it has no readable product_uuid', () => {
  let text = null;
  try {
    text = fs.readFileSync('/sys/class/dmi/id/product_uuid', 'latin1').trim();
  } catch {
    // none here, or not root
  }
  const placeholders = ['00000000-0000-0000-0000-000000000000',
    'FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF', '03000200-0400-0500-0006-000700080009'];
  const expected = text === null || placeholders.includes(text.toUpperCase()) ? ''
    : text.toUpperCase();
  assert.equal(ext.systemUuid(), expected);
});

// The processes that `script` runs, counted by strace's execve lines: node itself is one.
function processesStarted(script) {
  const log = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-strace-')), 'log');
  const child = spawnSync('strace', ['-f', '-qq', '-e', 'trace=execve,execveat', '-o', log,
    process.execPath, '-e', script], { cwd: __dirname, encoding: 'utf8' });
  if (child.error?.code === 'ENOENT') return null;
  assert.equal(child.status, 0, child.stderr);
  const lines = fs.readFileSync(log, 'utf8').split('\n').filter((line) => /execve/.test(line));
  fs.rmSync(path.dirname(log), { recursive: true });
  return lines;
}

test('nothing starts a process, where node-machine-id starts a shell', (t) => {
  const ours = processesStarted(`
    const ext = require('../../lib/sysident_ext');
    ext.machineId(); ext.machineId({ original: true }); ext.systemUuid(); ext.adapters();
    require('../../lib/sysident_ext_promises').machineId().then(() => {});`);
  if (ours === null) return t.skip('needs strace');
  assert.equal(ours.length, 1, ours.join('\n'));
  // The count sees a child where there is one.
  const theirs = processesStarted('require("node-machine-id").machineIdSync()');
  assert.ok(theirs.length > 1, theirs.join('\n'));
});
