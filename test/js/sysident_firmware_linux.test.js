'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');

const sysident = require('../../lib/sysident');
const { runInPrivateMounts } = require('./support/private_mounts');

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
// folder of product_serial, after `makeSerial` (a shell command) has put something at $SERIAL.
// Null when that cannot be made.
function inPrivateDmi(makeSerial, script, env = {}) {
  const setup = 'mount -t tmpfs winsys-dmi /sys/class && mkdir -p /sys/class/dmi/id && ' + makeSerial;
  return runInPrivateMounts(setup, script, { env: { ...env, SERIAL: PRODUCT_SERIAL } });
}

test('GetBiosId reads the DMI file, and gives empty text to a user who may not', (t) => {
  const script = 'const s = require("../../lib/sysident"); const asRoot = s.GetBiosId();' +
    'process.setuid("nobody"); console.log(JSON.stringify([asRoot, s.GetBiosId()]));';
  const child = inPrivateDmi('printf %s "$CONTENT" > "$SERIAL" && chmod 0400 "$SERIAL"', script,
    { CONTENT: ' \tSN 42\r\n\t\n' });
  if (child === null) return t.skip('needs root and mount namespaces (unshare)');
  assert.equal(child.status, 0, child.stderr);
  // The one trailing newline goes; the carriage return and the inner newline stay.
  assert.deepEqual(JSON.parse(child.stdout), ['SN 42\r\n', '']);
});

test('GetBiosId gives empty text, without waiting or throwing, for a DMI file that is no ' +
  'regular file or fails to read', (t) => {
  // Each case replaces the file and asks again; a FIFO would block an open without O_NONBLOCK,
  // /dev/zero never ends, and /proc/self/mem fails its first read with EIO.
  const script = `
    const fs = require('node:fs');
    const { execFileSync } = require('node:child_process');
    const s = require('../../lib/sysident');
    const file = process.env.SERIAL;
    const answers = { regular: s.GetBiosId() };
    const cases = {
      folder: () => fs.mkdirSync(file),
      readError: () => fs.symlinkSync('/proc/self/mem', file),
      fifo: () => execFileSync('mkfifo', [file]),
      device: () => fs.symlinkSync('/dev/zero', file),
    };
    for (const [name, make] of Object.entries(cases)) {
      fs.rmSync(file, { recursive: true, force: true });
      make();
      try { answers[name] = s.GetBiosId(); } catch (error) { answers[name] = 'threw ' + error; }
      // One line per case, so that a case that blocks shows which one it was.
      console.log(JSON.stringify(answers));
    }`;
  const child = inPrivateDmi('echo SN-42 > "$SERIAL"', script);
  if (child === null) return t.skip('needs root and mount namespaces (unshare)');
  assert.equal(child.signal, null, `GetBiosId blocked after ${child.stdout}`);
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(JSON.parse(child.stdout.trim().split('\n').pop()),
    { regular: 'SN-42', fifo: '', folder: '', readError: '', device: '' });
});
