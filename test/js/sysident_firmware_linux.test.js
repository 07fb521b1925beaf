'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');

const sysident = require('../../lib/sysident');

const PRODUCT_SERIAL = '/sys/class/dmi/id/product_serial';

// The SMBIOS system serial without sysfs's newline, trimmed of spaces and tabs only; empty when
// the file cannot be read (it is readable by root only).
function expectedBiosId() {
  let content;
  try {
    content = fs.readFileSync(PRODUCT_SERIAL, 'utf8');
  } catch {
    return '';
  }
  return content.replace(/\n$/, '').replace(/^[ \t]+|[ \t]+$/g, '');
}

test('GetBiosId is the DMI product serial, or empty where it cannot be read', (t) => {
  const id = sysident.GetBiosId();
  assert.equal(typeof id, 'string');
  assert.equal(id, expectedBiosId());
  if (id === '') t.diagnostic(`${PRODUCT_SERIAL} cannot be read here`);
});

test('GetBiosId ignores its arguments and answers the same every time', () => {
  const first = sysident.GetBiosId();
  assert.equal(sysident.GetBiosId('x', 1, {}), first);
  for (let i = 0; i < 10; i++) assert.equal(sysident.GetBiosId(), first);
});

// Runs `script` in a child node process whose /sys/class is a private tmpfs holding only the
// given product_serial, so that the firmware source can be set. Null when that cannot be made.
function inPrivateDmi(serialFile, script) {
  if (process.getuid?.() !== 0) return null;
  const { spawnSync } = require('node:child_process');
  const setup = 'mount -t tmpfs winsys-dmi /sys/class && mkdir -p /sys/class/dmi/id && ' +
    'printf %s "$SERIAL" > /sys/class/dmi/id/product_serial && ' +
    'chmod 0400 /sys/class/dmi/id/product_serial && exec "$NODE" -e "$SCRIPT"';
  const child = spawnSync('unshare', ['--mount', '--propagation', 'private', 'sh', '-c', setup], {
    cwd: __dirname,
    env: { ...process.env, SERIAL: serialFile, NODE: process.execPath, SCRIPT: script },
    encoding: 'utf8',
  });
  if (child.status !== 0) return null;
  return JSON.parse(child.stdout);
}

test('GetBiosId reads the DMI file, and gives empty text to a user who may not', (t) => {
  const script = 'const s = require("../../lib/sysident"); const asRoot = s.GetBiosId();' +
    'process.setuid("nobody"); console.log(JSON.stringify([asRoot, s.GetBiosId()]));';
  const answers = inPrivateDmi(' \tSN 42\r\n\t\n', script);
  if (answers === null) return t.skip('needs root and mount namespaces (unshare)');
  // The one trailing newline goes; the carriage return and the inner newline stay.
  assert.deepEqual(answers, ['SN 42\r\n', '']);
});
