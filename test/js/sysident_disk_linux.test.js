'use strict';
// GetHddId against the disk beneath this machine's root filesystem, as util-linux finds it.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');

const sysident = require('../../lib/sysident');
const { runInPrivateMounts } = require('./support/private_mounts');

const readOrNull = (file) => {
  try { return fs.readFileSync(file, 'latin1'); } catch { return null; }
};

// Standard output of a command, or null when it is missing or fails.
function run(command, args) {
  const child = spawnSync(command, args, { encoding: 'utf8' });
  return child.status === 0 ? child.stdout : null;
}

// The disk beneath the root filesystem as util-linux finds it, not as the addon does: findmnt's
// source of "/", and lsblk's chain of what that device is made of, down to a disk. undefined
// without findmnt and lsblk; null where the root is on no block device; 'ambiguous' where the
// chain splits (a RAID, a volume over two disks), whose choice the native tests cover.
function rootDiskByUtilLinux() {
  const mount = run('findmnt', ['-n', '-o', 'SOURCE,MAJ:MIN', '--target', '/']);
  if (mount === null || run('lsblk', ['--version']) === null) return undefined;
  const [source, numbers] = mount.trim().split(/\s+/);
  // A btrfs subvolume is shown as /dev/sda2[/@].
  const device = source.replace(/\[.*\]$/, '');
  if (!device.startsWith('/dev/')) return null;
  const listing = run('lsblk', ['-J', '-s', '-o', 'NAME,TYPE,MAJ:MIN,SERIAL', device]);
  if (listing === null) return null;
  let node = JSON.parse(listing).blockdevices[0];
  while (node.children?.length) {
    if (node.children.length > 1) return 'ambiguous';
    [node] = node.children;
  }
  if (node.type !== 'disk') return null;
  return { rootNumbers: numbers, name: node.name, numbers: node['maj:min'], serial: node.serial };
}

// The disk's serial where every plain source that holds one agrees: udev's, as lsblk reports it,
// and sysfs' serial (virtio) and device/serial (NVMe). Which source wins when they differ is the
// addon's rule, which the native tests cover; null then, and when none holds one.
function agreedSerial(disk) {
  const sysfs = `/sys/dev/block/${disk.numbers}`;
  const found = [disk.serial, readOrNull(`${sysfs}/serial`), readOrNull(`${sysfs}/device/serial`)]
    .map((serial) => serial?.replace(/\n$/, '')).filter((serial) => serial);
  return new Set(found).size === 1 ? found[0] : null;
}

test('GetHddId reads the disk that util-linux finds beneath the root filesystem', (t) => {
  const id = sysident.GetHddId('ignored', 42);
  assert.equal(typeof id, 'string');
  assert.ok(Buffer.byteLength(id) <= 999);
  assert.match(id, /^[\x20-\x7e]*$/);
  assert.equal(sysident.GetHddId(), id, 'repeated calls agree');
  const disk = rootDiskByUtilLinux();
  if (disk === undefined) return t.skip('needs findmnt and lsblk (util-linux)');
  if (disk === null) {
    assert.equal(id, '', 'the root filesystem is on no block device');
    return;
  }
  if (disk === 'ambiguous') return t.skip(`the root filesystem lies on several devices`);
  const serial = agreedSerial(disk);
  if (serial === null) return t.skip(`the serial sources of ${disk.name} hold none, or differ`);
  if (disk.rootNumbers.startsWith('0:')) return t.skip('the root\'s device number is anonymous');
  // The same serial on a disk of its own, its only source, in a private /sys at the numbers that
  // findmnt gives: GetHddId decodes both alike (the native tests check the decoding), so a
  // difference is a disk or a source that the addon took wrongly on this machine. The planted
  // disk is seen at all only if another serial there gives another answer.
  const script = `
    const fs = require('node:fs');
    const disk = '/sys/devices/virtual/block/winsys0';
    fs.mkdirSync(disk + '/device', { recursive: true });
    fs.mkdirSync('/sys/dev/block', { recursive: true });
    fs.symlinkSync(disk, '/sys/dev/block/' + process.env.ROOT_NUMBERS);
    fs.writeFileSync(disk + '/dev', process.env.ROOT_NUMBERS + '\\n');
    const answers = [process.env.SERIAL, process.env.SERIAL + 'XY'].map((serial) => {
      fs.writeFileSync(disk + '/device/serial', serial + '\\n', 'latin1');
      return require('../../lib/sysident').GetHddId();
    });
    process.stdout.write(JSON.stringify(answers));`;
  const planted = runInPrivateMounts(
    'mount -t tmpfs winsys-sys /sys && mount -t tmpfs winsys-run /run', script,
    { env: { ROOT_NUMBERS: disk.rootNumbers, SERIAL: serial } });
  if (planted === null) return t.skip('needs root and mount namespaces (unshare)');
  assert.equal(planted.status, 0, planted.stderr);
  const [same, other] = JSON.parse(planted.stdout);
  assert.notEqual(same, other, 'the planted disk is not read');
  assert.equal(id, same, `${disk.name}: serial ${JSON.stringify(serial)}`);
});

test('GetHddId passes over a udev entry that is no regular file or fails to read', (t) => {
  const disk = rootDiskByUtilLinux();
  if (!disk?.numbers) return t.skip('no single disk beneath the root filesystem (or no lsblk)');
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
