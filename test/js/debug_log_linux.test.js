'use strict';

// NODE_DEBUG=winsys on Linux: the reasons that the stand-ins and the store give for a fallback,
// where they know more than a status: which serial source was missing, which file could not be
// read and why, which line of a hive does not parse.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { runInPrivateMounts } = require('./support/private_mounts');

const lib = (name) => JSON.stringify(path.join(__dirname, '..', '..', 'lib', name));

// The report lines of a child, each under the label of the step that printed it. A step writes
// "-- label" to stderr before its call; our lines go to the same descriptor, in order.
function reportsByStep(stderr) {
  const steps = {};
  let label = null;
  for (const line of stderr.split('\n')) {
    if (line.startsWith('-- ')) steps[(label = line.slice(3))] = [];
    else if (/^WINSYS \d+: /.test(line)) steps[label].push(line.replace(/^WINSYS \d+: /, ''));
  }
  return steps;
}

// A child script's prelude: `step(label, call)` marks the step on stderr, then records the
// call's result; `done()` writes the results to stdout.
const stepper = `
  const results = {};
  const step = (label, call) => { process.stderr.write('-- ' + label + '\\n');
    results[label] = call(); };
  const done = () => process.stdout.write(JSON.stringify(results));`;

const escape = (text) => text.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&');
const noEntry = 'errno 2 \\(No such file or directory\\)';

test('GetHddId names the missing block device, or each serial source that the disk lacks',
  (t) => {
    const dev = fs.statSync('/', { bigint: true }).dev;
    const major = Number(((dev >> 8n) & 0xfffn) | ((dev >> 32n) & ~0xfffn));
    const minor = Number((dev & 0xffn) | ((dev >> 12n) & ~0xffn));
    if (major === 0) return t.skip('the root\'s device number is anonymous (btrfs, overlay)');
    const numbers = `${major}:${minor}`;
    // /sys and /run are empty tmpfs mounts: first no block device at all, then a disk whose
    // sources are added one by one.
    const script = `${stepper}
      const fs = require('node:fs');
      const s = require(${lib('sysident')});
      const disk = '/sys/devices/virtual/block/winsys0';
      step('no block device', () => s.GetHddId());
      fs.mkdirSync(disk + '/device', { recursive: true });
      fs.mkdirSync('/sys/dev/block', { recursive: true });
      fs.symlinkSync(disk, '/sys/dev/block/${numbers}');
      fs.writeFileSync(disk + '/dev', '${numbers}\\n');
      fs.writeFileSync(disk + '/serial', '\\n');
      step('no serial', () => s.GetHddId());
      fs.writeFileSync(disk + '/device/serial', '\\x01\\x02\\n');
      step('unprintable serial', () => s.GetHddId());
      fs.writeFileSync(disk + '/device/serial', 'ABCD\\n');
      step('serial', () => s.GetHddId());
      done();`;
    const child = runInPrivateMounts(
      'mount -t tmpfs winsys-sys /sys && mount -t tmpfs winsys-run /run', script,
      { env: { NODE_DEBUG: 'winsys' } });
    if (child === null) return t.skip('needs root and mount namespaces (unshare)');
    assert.equal(child.status, 0, child.stderr);
    assert.deepEqual(JSON.parse(child.stdout),
      { 'no block device': '', 'no serial': '', 'unprintable serial': '', serial: 'BADC' });
    const steps = reportsByStep(child.stderr);
    const disk = '"/sys/devices/virtual/block/winsys0"';
    assert.deepEqual(Object.values(steps).map((lines) => lines.length), [1, 1, 1, 0]);
    assert.match(steps['no block device'][0], new RegExp(
      `^GetHddId: "/" is on device ${numbers}: "/sys/dev/block/${numbers}": ${noEntry}$`));
    assert.match(steps['no serial'][0], new RegExp(`^GetHddId: ${disk}: no serial in any ` +
      `source: udev "/run/udev/data/b${numbers}": open: ${noEntry}; serial: empty; ` +
      `device/serial: open: ${noEntry}; device/vpd_pg80: open: ${noEntry}: ` +
      'the device reports no serial \\(SerialNumberOffset 0\\)$'));
    assert.equal(steps['unprintable serial'][0],
      `GetHddId: ${disk}: device/serial: the serial at SerialNumberOffset 40 decodes to no text`);
  });

test('GetBiosId names the DMI file and why it gave no instance', (t) => {
  const serial = '/sys/class/dmi/id/product_serial';
  const script = `${stepper}
    const fs = require('node:fs');
    const s = require(${lib('sysident')});
    step('missing', () => s.GetBiosId());
    fs.mkdirSync('/sys/class/dmi/id', { recursive: true });
    fs.writeFileSync('${serial}', ' \\t\\n', { mode: 0o400 });
    step('blank', () => s.GetBiosId());
    process.setuid('nobody');
    step('unreadable', () => s.GetBiosId());
    done();`;
  const child = runInPrivateMounts('mount -t tmpfs winsys-dmi /sys/class', script,
    { env: { NODE_DEBUG: 'winsys' } });
  if (child === null) return t.skip('needs root and mount namespaces (unshare)');
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(JSON.parse(child.stdout), { missing: '', blank: '', unreadable: '' });
  assert.deepEqual(reportsByStep(child.stderr), {
    missing: [`GetBiosId: no Win32_BIOS instance: "${serial}": open: errno 2 (No such file or ` +
      'directory)'],
    blank: ['GetBiosId: Win32_BIOS instances: 1, none with a serial'],
    unreadable: [`GetBiosId: no Win32_BIOS instance: "${serial}": open: errno 13 (Permission ` +
      'denied)'],
  });
});

test('GetMacAddress says that the first adapter has no address; MacAddressExists stays quiet',
  (t) => {
    // A network namespace of its own holds loopback alone, which the list places first.
    const child = spawnSync('unshare', ['--net', process.execPath, '-e', `
      const s = require(${lib('sysident')});
      process.stdout.write(JSON.stringify([s.GetMacAddress(), s.MacAddressExists('')]));`],
    { env: { ...process.env, NODE_DEBUG: 'winsys' }, encoding: 'utf8' });
    if (child.error || /^unshare: /m.test(child.stderr)) {
      return t.skip('needs root and network namespaces (unshare)');
    }
    assert.equal(child.status, 0, child.stderr);
    assert.deepEqual(JSON.parse(child.stdout), ['', false]);
    assert.equal(child.stderr, `WINSYS ${child.pid}: GetMacAddress: rtnetlink RTM_GETLINK dump: ` +
      'the first adapter\'s address has 0 bytes, not 6\n');
  });

test('getKeyValues names each value that it leaves out, in one line', () => {
  const configHome = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-debug-'));
  try {
    const folder = path.join(configHome, 'winsys', 'registry');
    fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
    const bytes = (count) => Array(count).fill('41').join(',');
    fs.writeFileSync(path.join(folder, 'HKEY_CURRENT_USER.reg'), [
      'Windows Registry Editor Version 5.00', '', '[HKEY_CURRENT_USER\\Software\\listed]',
      `"large"=hex:${bytes(8192)}`, '"kept"="yes"', `"long text"=hex(1):${bytes(2 * 8192)}`,
      `"${'n'.repeat(255)}"="name too long"`, ''].join('\n'));
    const child = spawnSync(process.execPath, ['-e', `
      const registry = require(${lib('registry')});
      process.stdout.write(JSON.stringify(registry.getKeyValues('Software\\\\listed')));`],
    { env: { ...process.env, NODE_DEBUG: 'winsys', XDG_CONFIG_HOME: configHome },
      encoding: 'utf8' });
    assert.equal(child.status, 0, child.stderr);
    assert.deepEqual(JSON.parse(child.stdout), [['kept'], ['yes']]);
    // The data that the enumeration cannot take at all, and the name, are its kMoreData; data
    // that it takes but a listing does not hold are the listing's own rule.
    const moreData = 'RegEnumValueW: error 234 (More data is available.) in ' +
      `"${path.join(folder, 'HKEY_CURRENT_USER.reg')}"`;
    assert.equal(child.stderr, `WINSYS ${child.pid}: getKeyValues: ` +
      `${JSON.stringify('HKEY_CURRENT_USER\\Software\\listed')}: 3 of 4 values left out: ` +
      'value 0: "large": REG_BINARY of 8192 bytes: more than the 8191 bytes that a listing ' +
      `holds; value 2: ${moreData}; value 3: ${moreData}\n`);
  } finally {
    fs.rmSync(configHome, { recursive: true, force: true });
  }
});

// A store of its own that the user nobody may reach, holding one hive file; the child loads the
// addon as root and then becomes nobody where `asNobody` says so.
function storeReport(t,
  { hive, fileMode = 0o644, folderMode = 0o755, asNobody = false, prepare = () => {}, calls }) {
  const configHome = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-debug-'));
  t.after(() => fs.rmSync(configHome, { recursive: true, force: true }));
  const folder = path.join(configHome, 'winsys', 'registry');
  fs.mkdirSync(folder, { recursive: true });
  for (const each of [configHome, path.dirname(folder)]) fs.chmodSync(each, 0o755);
  const file = path.join(folder, 'HKEY_CURRENT_USER.reg');
  fs.writeFileSync(file, hive);
  fs.chmodSync(file, fileMode);
  prepare(file);
  fs.chmodSync(folder, folderMode);
  const child = spawnSync(process.execPath, ['-e', `
    const registry = require(${lib('registry')});
    ${asNobody ? 'process.setuid("nobody");' : ''}
    process.stdout.write(JSON.stringify([${calls}]));`],
  { env: { ...process.env, NODE_DEBUG: 'winsys', XDG_CONFIG_HOME: configHome },
    encoding: 'utf8' });
  const before = fs.readFileSync(file);
  fs.chmodSync(folder, 0o700);
  return { child, folder, file, unchanged: () => assert.deepEqual(fs.readFileSync(file), before) };
}

const hiveText = (...lines) => ['Windows Registry Editor Version 5.00', '',
  '[HKEY_CURRENT_USER\\Software\\kept]', ...lines, ''].join('\n');
const key = 'HKEY_CURRENT_USER\\\\Software\\\\kept';
const linesOf = (child) => child.stderr.split('\n').filter((line) => line !== '')
  .map((line) => line.replace(/^WINSYS \d+: /, ''));

test('a hive that does not parse: the line names the file and the fault\'s line', (t) => {
  const { child, file, unchanged } = storeReport(t, {
    hive: hiveText('"text"="fine"', '"broken"=nonsense'),
    calls: `registry.getString('${key}', 'text', 'default'), ` +
      `registry.setString('${key}', 'text', 'new')`,
  });
  assert.equal(child.status, 0, child.stderr);
  assert.deepEqual(JSON.parse(child.stdout), ['default', false]);
  const reason = `error 1009 \\(The configuration registry database is corrupt\\.\\) in ` +
    `"${escape(file)}": line 5: .+`;
  const lines = linesOf(child);
  assert.equal(lines.length, 2, child.stderr);
  assert.match(lines[0], new RegExp(`^getString: "${escape(key)}" ` +
    `value "text": RegOpenKeyExW: ${reason}$`));
  assert.match(lines[1], new RegExp(`^setString: .* value "text": RegCreateKeyExW: ${reason}$`));
  unchanged();
});

test('a file that nobody may read, a folder that nobody may write: the lines say which, and why',
  (t) => {
    if (process.getuid?.() !== 0) return t.skip('needs root, to become the user nobody');
    const unreadable = storeReport(t, {
      hive: hiveText('"text"="fine"'), fileMode: 0o000, asNobody: true,
      calls: `registry.getString('${key}', 'text', 'default')`,
    });
    assert.equal(unreadable.child.status, 0, unreadable.child.stderr);
    assert.deepEqual(JSON.parse(unreadable.child.stdout), ['default']);
    assert.deepEqual(linesOf(unreadable.child), [
      `getString: "${key}" value "text": RegOpenKeyExW: error 5 ` +
      `(Access is denied.) in "${unreadable.file}": the file cannot be read: Permission denied`]);

    const readOnly = storeReport(t, {
      hive: hiveText('"text"="fine"'), fileMode: 0o666, folderMode: 0o555, asNobody: true,
      calls: `registry.getString('${key}', 'text', 'default'), ` +
        `registry.setString('${key}', 'text', 'new')`,
    });
    assert.equal(readOnly.child.status, 0, readOnly.child.stderr);
    assert.deepEqual(JSON.parse(readOnly.child.stdout), ['fine', false]);
    assert.deepEqual(linesOf(readOnly.child), [
      `setString: "${key}" value "text": RegCreateKeyExW: error 5 ` +
      `(Access is denied.) in "${readOnly.file}": "${readOnly.folder}" may not be written: ` +
      'errno 13 (Permission denied)']);
    readOnly.unchanged();
  });

// Long reports from several workers at once, read by Node through a pipe: each line arrives
// whole (one write of at most PIPE_BUF bytes is never mixed with another's) and escaped.
test('long, forged reports from several workers reach a pipe whole, one to a line', async () => {
  const workers = 8;
  const callsEach = 40;
  // Each worker's key and name: its number, a forgery, and 20,000 characters of filler.
  const script = `
    const { Worker } = require('node:worker_threads');
    const body = 'const registry = require(' + JSON.stringify(${lib('registry')}) + ');' +
      'const { workerData: n } = require("node:worker_threads");' +
      'const forged = n + "\\\\" \\\\n\\\\u2028WINSYS 1: x\\\\u0085" + "é".repeat(20000);' +
      'for (let i = 0; i < ${callsEach}; i++) ' +
      '  registry.getString("HKEY_CURRENT_USER\\\\\\\\missing\\\\\\\\" + forged, forged + i, "d");';
    for (let n = 0; n < ${workers}; n++) new Worker(body, { eval: true, workerData: n });`;
  const child = await new Promise((resolve, reject) => {
    const spawned = require('node:child_process').spawn(process.execPath, ['-e', script], {
      env: { ...process.env, NODE_DEBUG: 'winsys' }, stdio: ['ignore', 'ignore', 'pipe'] });
    const chunks = [];
    spawned.stderr.on('data', (chunk) => chunks.push(chunk));
    spawned.on('error', reject);
    spawned.on('close', (code) => resolve({ code, stderr: Buffer.concat(chunks) }));
  });
  assert.equal(child.code, 0);
  const lines = child.stderr.toString('utf8').split('\n');
  assert.equal(lines.pop(), '');
  assert.equal(lines.length, workers * callsEach);
  const seen = Array.from({ length: workers }, () => []);
  // The key and the name are cut to the same kept text; each says from what length it was cut.
  const forged = (n) => `${n}" \n\u2028WINSYS 1: x\u0085${'é'.repeat(20000)}`;
  const kept = `${escape(String.raw`\" \n\u2028WINSYS 1: x\u0085`)}é+`;
  const line = new RegExp(String.raw`^WINSYS \d+: getString: "HKEY_CURRENT_USER\\\\missing` +
    String.raw`\\\\(\d)${kept}" \(cut from (\d+) bytes\) value "(\d)${kept}" ` +
    String.raw`\(cut from (\d+) bytes\): .+$`, 'u');
  for (const each of lines) {
    assert.ok(Buffer.byteLength(each) < 4096);
    const match = line.exec(each);
    assert.notEqual(match, null, each.slice(0, 400));
    const [, n, keyBytes, sameN, nameBytes] = match;
    assert.equal(sameN, n);
    assert.equal(Number(keyBytes), Buffer.byteLength(`HKEY_CURRENT_USER\\missing\\${forged(n)}`));
    assert.ok([0, 1].map((digits) => Buffer.byteLength(forged(n)) + 1 + digits)
      .includes(Number(nameBytes)), nameBytes);
    seen[Number(n)].push(each);
  }
  for (const each of seen) assert.equal(each.length, callsEach);
});

// Refusals that access checks cannot see, for root above all: the line gives the store's own
// reason, from the same checks that refused the write.
test('a write refused by the link or the owner rule says which rule, for root too', (t) => {
  if (process.getuid?.() !== 0) return t.skip('needs root, to plant files of another user');
  const nobody = 65534;
  const elsewhere = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-debug-root-'));
  t.after(() => fs.rmSync(elsewhere, { recursive: true, force: true }));
  const rootsFile = path.join(elsewhere, 'root.reg');
  fs.writeFileSync(rootsFile, hiveText('"text"="root\'s"'));
  // The user nobody's link at root's hive, naming a file of root's that nobody could not write.
  const linked = storeReport(t, {
    hive: '', calls: `registry.setString('${key}', 'text', 'new')`,
    prepare: (file) => {
      fs.rmSync(file);
      fs.symlinkSync(rootsFile, file);
      fs.lchownSync(file, nobody, nobody);
    },
  });
  assert.equal(linked.child.status, 0, linked.child.stderr);
  assert.deepEqual(JSON.parse(linked.child.stdout), [false]);
  assert.deepEqual(linesOf(linked.child), [
    `setString: "${key}" value "text": RegCreateKeyExW: error 5 (Access is denied.) in ` +
    `"${linked.file}": "${linked.file}" is a symlink of uid ${nobody} to a file of uid 0, which ` +
    'the link\'s owner could not have written']);
  assert.equal(fs.readFileSync(rootsFile, 'utf8'), hiveText('"text"="root\'s"'));

  // nobody may write root's file and its folder, but could not give a new file root's owner.
  const owned = storeReport(t, {
    hive: hiveText('"text"="fine"'), fileMode: 0o666, folderMode: 0o777, asNobody: true,
    calls: `registry.setString('${key}', 'text', 'new')`,
  });
  assert.equal(owned.child.status, 0, owned.child.stderr);
  assert.deepEqual(JSON.parse(owned.child.stdout), [false]);
  assert.deepEqual(linesOf(owned.child), [
    `setString: "${key}" value "text": RegCreateKeyExW: error 5 (Access is denied.) in ` +
    `"${owned.file}": "${owned.file}" belongs to uid 0 and gid 0, which this writer cannot ` +
    'give its replacement']);
  owned.unchanged();
});
