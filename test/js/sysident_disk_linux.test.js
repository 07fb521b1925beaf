'use strict';
// GetHddId against the disk beneath this machine's root filesystem, read independently.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const sysident = require('../../lib/sysident');

// The same sources, in the same order, that the Linux stand-in reads.
function rootDiskSerial() {
  const dev = fs.statSync('/', { bigint: true }).dev;
  const major = Number(((dev >> 8n) & 0xfffn) | ((dev >> 32n) & ~0xfffn));
  const minor = Number((dev & 0xffn) | ((dev >> 12n) & ~0xffn));
  let device;
  try {
    device = fs.realpathSync(`/sys/dev/block/${major}:${minor}`);
  } catch {
    return null;
  }
  if (fs.existsSync(path.join(device, 'partition'))) device = path.dirname(device);
  const disk = path.basename(device);
  const numbers = fs.readFileSync(path.join(device, 'dev'), 'latin1').trim();
  const read = (file) => { try { return fs.readFileSync(file, 'latin1'); } catch { return null; } };
  const udev = read(`/run/udev/data/b${numbers}`);
  const fromUdev = udev && /^E:ID_SERIAL_SHORT=(.*)$/m.exec(udev);
  if (fromUdev && fromUdev[1]) return fromUdev[1];
  for (const file of [`/sys/block/${disk}/serial`, `/sys/block/${disk}/device/serial`]) {
    const value = read(file)?.replace(/\n$/, '');
    if (value) return value;
  }
  const page = read(`/sys/block/${disk}/device/vpd_pg80`);
  return page && page.length >= 4 ? page.substr(4, page.charCodeAt(3)) : '';
}

// The driver-string decoding, written out independently of the native code.
function decodeDriverString(input) {
  const printable = (c) => c >= 0x20 && c <= 0x7e;
  const whitespace = (c) => c === 0x20 || (c >= 0x09 && c <= 0x0d);
  const bytes = [...Buffer.from(input.split('\0')[0], 'latin1')];
  const hexValue = (c) => (whitespace(c) ? 0 : /^[0-9a-f]$/i.test(String.fromCharCode(c))
    ? parseInt(String.fromCharCode(c), 16) : -1);
  let out = [];
  for (let i = 0; i < bytes.length; i++) {
    const value = hexValue(bytes[i]);
    if (value < 0) { out = null; break; }
    if (i % 2 === 0) continue;
    const byte = hexValue(bytes[i - 1]) * 16 + value;
    if (byte !== 0 && !printable(byte)) { out = null; break; }
    out.push(byte);
  }
  if (out === null) out = bytes.every(printable) ? bytes : [];
  out = out.slice(0, 999);
  for (let j = 0; j + 1 < out.length; j += 2) [out[j], out[j + 1]] = [out[j + 1], out[j]];
  if (out.length % 2) out.pop();
  let text = Buffer.from(out).toString('latin1').split('\0')[0];
  const content = [...text].map((ch) => !whitespace(ch.charCodeAt(0)));
  const first = content.indexOf(true);
  if (first >= 0) text = text.slice(first, content.lastIndexOf(true) + 1);
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;')
    .replace(/'/g, '&apos;').replace(/"/g, '&quot;').slice(0, 999);
}

test('GetHddId is the decoded serial of the root filesystem\'s disk', (t) => {
  const id = sysident.GetHddId('ignored', 42);
  assert.equal(typeof id, 'string');
  assert.ok(Buffer.byteLength(id) <= 999);
  assert.match(id, /^[\x20-\x7e]*$/);
  const serial = rootDiskSerial();
  if (serial === null) {
    assert.equal(id, '');
    t.diagnostic('the root filesystem is not on a block device');
    return;
  }
  assert.equal(id, decodeDriverString(serial));
  assert.equal(sysident.GetHddId(), id, 'repeated calls agree');
});
