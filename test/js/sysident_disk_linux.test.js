'use strict';
// GetHddId against the disk beneath this machine's root filesystem, read independently.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const sysident = require('../../lib/sysident');
const { runInPrivateMounts } = require('./support/private_mounts');

const readOrNull = (file, encoding = 'latin1') => {
  try { return fs.readFileSync(file, encoding); } catch { return null; }
};
const readdirOrEmpty = (folder) => { try { return fs.readdirSync(folder); } catch { return []; } };
const firstByName = (folder) => readdirOrEmpty(folder).sort()[0];

// The sysfs folder of the root filesystem's block device, found as the Linux stand-in finds it,
// or null.
function rootBlockDevice() {
  const dev = fs.statSync('/', { bigint: true }).dev;
  const major = Number(((dev >> 8n) & 0xfffn) | ((dev >> 32n) & ~0xfffn));
  const minor = Number((dev & 0xffn) | ((dev >> 12n) & ~0xffn));
  try {
    if (major !== 0) return fs.realpathSync(`/sys/dev/block/${major}:${minor}`);
    // An anonymous device number (btrfs): the source of the last mount at "/".
    const unescape = (field) => field.replace(/\\([0-7]{3})/g, (_, octal) =>
      String.fromCharCode(parseInt(octal, 8)));
    const root = (readOrNull('/proc/self/mountinfo') ?? '').split('\n')
      .map((line) => line.split(' ')).filter((fields) => unescape(fields[4] ?? '') === '/')
      .map((fields) => fields.slice(fields.indexOf('-', 6) + 1)).pop();
    if (!root || !root[1]?.startsWith('/dev/')) return null;
    let name = root[1].slice('/dev/'.length);
    try { name = path.relative('/dev', fs.realpathSync(root[1])); } catch { /* unresolvable: the name that mountinfo gives */ }
    const device = fs.realpathSync(`/sys/class/block/${name.replaceAll('/', '!')}`);
    if (unescape(root[0]) !== 'btrfs') return device;
    for (const filesystem of readdirOrEmpty('/sys/fs/btrfs')) {
      const members = `/sys/fs/btrfs/${filesystem}/devices`;
      if (fs.existsSync(path.join(members, path.basename(device)))) {
        return fs.realpathSync(path.join(members, firstByName(members)));
      }
    }
    return device;
  } catch {
    return null;
  }
}

// The physical disk beneath the root filesystem: partitions to their disk, device-mapper and md
// devices through the first of their slaves by name. Null where the root is on no block device.
function rootDisk() {
  let device = rootBlockDevice();
  if (device === null) return null;
  for (let depth = 0; depth < 16; depth++) {
    if (fs.existsSync(path.join(device, 'partition'))) {
      device = path.dirname(device);
      continue;
    }
    const slave = firstByName(path.join(device, 'slaves'));
    if (slave === undefined) break;
    device = fs.realpathSync(path.join(device, 'slaves', slave));
  }
  return { device, numbers: readOrNull(path.join(device, 'dev'))?.trim() };
}

// The same sources, in the same order, that the Linux stand-in reads.
function rootDiskSerial() {
  const disk = rootDisk();
  if (disk === null) return null;
  const udev = disk.numbers && readOrNull(`/run/udev/data/b${disk.numbers}`);
  const fromUdev = udev && /^E:ID_SERIAL_SHORT=(.*)$/m.exec(udev);
  if (fromUdev && fromUdev[1]) return fromUdev[1];
  for (const file of ['serial', 'device/serial']) {
    const value = readOrNull(path.join(disk.device, file))?.replace(/\n$/, '');
    if (value) return value;
  }
  // The unit serial page: a 4-byte header whose bytes 2 and 3 are the serial's length.
  const page = readOrNull(path.join(disk.device, 'device/vpd_pg80'), null);
  if (!page || page.length < 4 || page[1] !== 0x80) return '';
  const length = page.readUInt16BE(2);
  return page.length - 4 < length ? '' : page.subarray(4, 4 + length).toString('latin1');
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

test('GetHddId passes over a udev entry that is no regular file or fails to read', (t) => {
  const disk = rootDisk();
  if (disk === null || !disk.numbers) return t.skip('the root filesystem is not on a block device');
  // A private /run holds the disk's udev entry; each case replaces it and asks again. A FIFO
  // would block an open without O_NONBLOCK, and a folder or /proc/self/mem (EIO at its first
  // read) made the read throw.
  const script = `
    const fs = require('node:fs');
    const { execFileSync } = require('node:child_process');
    const s = require('../../lib/sysident');
    const entry = '/run/udev/data/b' + process.env.DISK_NUMBERS;
    const answers = { none: s.GetHddId() };
    const cases = {
      udev: () => fs.writeFileSync(entry, 'E:ID_SERIAL=x\\nE:ID_SERIAL_SHORT=WINSYS\\n'),
      folder: () => fs.mkdirSync(entry),
      readError: () => fs.symlinkSync('/proc/self/mem', entry),
      fifo: () => execFileSync('mkfifo', [entry]),
      device: () => fs.symlinkSync('/dev/zero', entry),
    };
    for (const [name, make] of Object.entries(cases)) {
      fs.rmSync(entry, { recursive: true, force: true });
      make();
      try { answers[name] = s.GetHddId(); } catch (error) { answers[name] = 'threw ' + error; }
      // One line per case, so that a case that blocks shows which one it was.
      console.log(JSON.stringify(answers));
    }`;
  const child = runInPrivateMounts('mount -t tmpfs winsys-run /run && mkdir -p /run/udev/data',
    script, { env: { DISK_NUMBERS: disk.numbers } });
  if (child === null) return t.skip('needs root and mount namespaces (unshare)');
  assert.equal(child.signal, null, `GetHddId blocked after ${child.stdout}`);
  assert.equal(child.status, 0, child.stderr);
  const answers = JSON.parse(child.stdout.trim().split('\n').pop());
  // Without the entry the next source answers, and so it does past each bad entry.
  const fallback = answers.none;
  assert.deepEqual(answers, { none: fallback, udev: 'IWSNSY', fifo: fallback, folder: fallback,
    readError: fallback, device: fallback });
});
