'use strict';

// The Linux store under crashes, concurrent writers, damaged or forbidden files and a full disk.
// Every write that returned true must survive; a write that cannot be made must return false and
// leave the file as it was.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { isDeepStrictEqual } = require('node:util');

const packageRoot = path.join(__dirname, '..', '..');
const registryModule = path.join(packageRoot, 'lib', 'registry.js');
const key = 'HKEY_CURRENT_USER\\Software\\winsys durability';
const onLinux = { skip: process.platform !== 'linux' };

function freshConfigHome(t, prefix = 'winsys-durability-') {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

function hivePath(configHome) {
  return path.join(configHome, 'winsys', 'registry', 'HKEY_CURRENT_USER.reg');
}

// Runs `main(registry, ...args)` in a child Node.js; the function is sent as its source, so it
// must be self-contained.
function childArguments(main, ...args) {
  return childArgumentsLoading(registryModule, main, ...args);
}

// The same, with the registry loaded from `module`.
function childArgumentsLoading(module, main, ...args) {
  const source = `(${main})(require(${JSON.stringify(module)}), ...${JSON.stringify(args)})`;
  return ['-e', source];
}

function childEnvironment(configHome) {
  return { ...process.env, XDG_CONFIG_HOME: configHome };
}

// In the parent, the registry reads the store that `configHome` names.
function withConfigHome(configHome, body) {
  const saved = process.env.XDG_CONFIG_HOME;
  process.env.XDG_CONFIG_HOME = configHome;
  try {
    return body(require(registryModule));
  } finally {
    // Assigning undefined would store the text "undefined".
    if (saved === undefined) delete process.env.XDG_CONFIG_HOME;
    else process.env.XDG_CONFIG_HOME = saved;
  }
}

// ---- crashes ----

// Writes value i under the name n<i> for ever, and reports each write that returned true.
function writeForever(registry, target, first) {
  for (let i = first; ; i++) {
    if (registry.setUInt32(target, `n${i}`, i)) process.stdout.write(`${i}\n`);
  }
}

// Starts a writer and kills it with SIGKILL at a random moment after its first acknowledged
// write. Resolves with the indices that it acknowledged.
function runAndKill(configHome, first) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, childArguments(writeForever, key, first),
      { env: childEnvironment(configHome), stdio: ['ignore', 'pipe', 'inherit'] });
    const acknowledged = [];
    let pending = '';
    let timer = null;
    child.stdout.on('data', (chunk) => {
      pending += chunk;
      const lines = pending.split('\n');
      pending = lines.pop();
      for (const line of lines) acknowledged.push(Number(line));
      if (acknowledged.length > 0 && timer === null) {
        timer = setTimeout(() => child.kill('SIGKILL'), crypto.randomInt(0, 12));
      }
    });
    child.on('error', reject);
    child.on('close', (code, signal) => {
      if (signal === 'SIGKILL') resolve(acknowledged);
      else reject(new Error(`the writer ended by itself (${code}, ${signal})`));
    });
  });
}

test('every acknowledged write survives 200 kills at random moments', onLinux, async (t) => {
  const configHome = freshConfigHome(t);
  const survivors = new Set();
  let next = 0;
  for (let round = 0; round < 200; round++) {
    const acknowledged = await runAndKill(configHome, next);
    for (const index of acknowledged) survivors.add(index);
    next = Math.max(next, ...acknowledged) + 1;
    withConfigHome(configHome, (registry) => {
      // The file parses, the first write is still there, and so is everything of this round.
      assert.equal(registry.getUInt32(key, 'n0', -1), 0, `round ${round}: the hive is readable`);
      for (const index of acknowledged) {
        assert.equal(registry.getUInt32(key, `n${index}`, -1), index, `round ${round}: n${index}`);
      }
    });
  }
  withConfigHome(configHome, (registry) => {
    const [names] = registry.getKeyValues('Software\\winsys durability');
    const listed = new Set(names);
    for (const index of survivors) assert.ok(listed.has(`n${index}`), `n${index} is lost`);
  });
  t.diagnostic(`${survivors.size} acknowledged writes over 200 kills`);
});

// ---- concurrent writers ----

// Each writer has a key of its own in the one hive file, so every write still races with all the
// others for that file.
function writerKey(writer) {
  return `${key}\\writer ${writer}`;
}

// A write that gives false (the lock's 2 s wait ran out, as it can on a loaded machine) is tried
// again, as an application would; one that still fails after that fails the writer. What the test
// is for is a write that gave true and is not in the file.
function writeDistinct(registry, target, count) {
  let refused = 0;
  for (let i = 0; i < count; i++) {
    let tries = 0;
    while (!registry.setUInt32(target, `v${i}`, i) && ++tries < 5);
    if (tries === 5) refused++;
  }
  process.exitCode = refused === 0 ? 0 : 1;
}

test('8 processes writing 500 distinct values each lose none', onLinux, async (t) => {
  const configHome = freshConfigHome(t);
  const writers = 8;
  const count = 500;
  const exits = await Promise.all(Array.from({ length: writers }, (_, writer) =>
    new Promise((resolve, reject) => {
      const child = spawn(process.execPath, childArguments(writeDistinct, writerKey(writer), count),
        { env: childEnvironment(configHome), stdio: ['ignore', 'ignore', 'inherit'] });
      child.on('error', reject);
      child.on('close', resolve);
    })));
  assert.deepEqual(exits, new Array(writers).fill(0), 'every write returned true, at the latest on its fifth try');
  withConfigHome(configHome, (registry) => {
    for (let writer = 0; writer < writers; writer++) {
      const [names] = registry.getKeyValues(`Software\\winsys durability\\writer ${writer}`);
      assert.equal(names.length, count, `writer ${writer}`);
      for (let i = 0; i < count; i++) {
        assert.equal(registry.getUInt32(writerKey(writer), `v${i}`, -1), i,
          `writer ${writer}: v${i}`);
      }
    }
  });
});

// ---- bad files ----

const validHive = 'Windows Registry Editor Version 5.00\n\n' +
  '[HKEY_CURRENT_USER\\Software\\winsys durability]\n' +
  '"kept"="a value someone may still want"\n"number"=dword:0000002a\n';

// Every read and write that a script can make, and what each gave.
function tryEverything(registry, target) {
  const result = {
    string: registry.getString(target, 'kept', 'default'),
    number: registry.getUInt32(target, 'number', 7),
    listing: registry.getKeyValues('Software\\winsys durability'),
    setString: registry.setString(target, 'kept', 'overwritten'),
    setUInt32: registry.setUInt32(target, 'new', 1),
  };
  process.stdout.write(JSON.stringify(result));
}

const defaultsAndRefusals = {
  string: 'default', number: 7, listing: [[], []], setString: false, setUInt32: false,
};

// What a folder tree holds, file by file: type, mode and content, so that any change shows. The
// writers' lock file holds nothing and may appear.
function snapshot(folder) {
  const entries = {};
  const walk = (current) => {
    for (const name of fs.readdirSync(current).sort()) {
      if (name.endsWith('.lock')) continue;
      const full = path.join(current, name);
      const info = fs.lstatSync(full);
      const relative = path.relative(folder, full);
      if (info.isDirectory()) {
        entries[relative] = { folder: true, mode: info.mode };
        walk(full);
      } else {
        const content = fs.readFileSync(full, 'base64');
        entries[relative] = { mode: info.mode, mtime: info.mtimeMs, content };
      }
    }
  };
  walk(folder);
  return entries;
}

// What runs a command as `user` instead of root.
function asUser(user) {
  return ['setpriv', '--reuid', user, '--regid', 'nogroup', '--clear-groups'];
}

// The command line of a child that runs `main` as `user` when given, loading the registry from
// where that user may read it.
function childCommand(user, main, ...args) {
  const module = user ? unprivileged.module : registryModule;
  return [...(user ? asUser(user) : []), process.execPath,
    ...childArgumentsLoading(module, main, ...args)];
}

// Runs tryEverything in a child, as `user` when given, and returns what it reported.
function runEverything(configHome, user) {
  const [command, ...rest] = childCommand(user, tryEverything, key);
  const result = spawnSync(command, rest, { env: childEnvironment(configHome), encoding: 'utf8' });
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

const isRoot = process.getuid?.() === 0;

function nobodyCanLoad(module) {
  const [command, ...rest] = [...asUser('nobody'), process.execPath, '-e',
    `require(${JSON.stringify(module)})`];
  const probe = spawnSync(command, rest);
  return !probe.error && probe.status === 0;
}

// What lib/registry.js loads (lib/, binding.js, package.json and the addons, no
// build files), copied into a folder of its own that anyone may read; removed when this process
// exits.
function readableCopyOfPackage() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-readable-'));
  process.on('exit', () => fs.rmSync(root, { recursive: true, force: true }));
  fs.chmodSync(root, 0o755);
  fs.cpSync(path.join(packageRoot, 'lib'), path.join(root, 'lib'), { recursive: true });
  fs.copyFileSync(path.join(packageRoot, 'package.json'), path.join(root, 'package.json'));
  fs.copyFileSync(path.join(packageRoot, 'binding.js'), path.join(root, 'binding.js'));
  const addonFolders = [path.join('prebuilds', `linux-${process.arch}`), path.join('build', 'Release')];
  for (const folder of addonFolders) {
    const from = path.join(packageRoot, folder);
    if (!fs.existsSync(from)) continue;
    fs.mkdirSync(path.join(root, folder), { recursive: true, mode: 0o755 });
    for (const name of fs.readdirSync(from).filter((file) => file.endsWith('.node'))) {
      fs.copyFileSync(path.join(from, name), path.join(root, folder, name));
    }
  }
  return path.join(root, 'lib', 'registry.js');
}

// Root reads and writes whatever the modes say, so the permission cases run as `nobody` then.
// A clean clone often sits in a folder that only its owner may enter; `nobody` then loads a copy.
function findUnprivilegedUser() {
  if (!isRoot) return { user: null, module: registryModule };
  if (nobodyCanLoad(registryModule)) return { user: 'nobody', module: registryModule };
  const copy = readableCopyOfPackage();
  if (nobodyCanLoad(copy)) return { user: 'nobody', module: copy };
  return { skip: 'needs setpriv, and a Node.js that the user nobody may run' };
}
const unprivileged = onLinux.skip ? { skip: true } : findUnprivilegedUser();

function prepareStore(configHome, owner) {
  const folder = path.dirname(hivePath(configHome));
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  if (owner) {
    const { uid, gid } = owner;
    fs.chownSync(folder, uid, gid);
    fs.chownSync(path.dirname(folder), uid, gid);
  }
  return folder;
}

const damagedFiles = [
  // Cut inside a quoted text, so that what is left cannot parse.
  ['a truncated file',
    (file) => fs.writeFileSync(file, validHive.slice(0, validHive.indexOf('still')))],
  ['a file of random bytes', (file) => fs.writeFileSync(file, crypto.randomBytes(4096))],
  ['a folder in place of the file', (file) => fs.mkdirSync(file)],
];

for (const [label, damage] of damagedFiles) {
  test(`${label}: reads give defaults, writes give false, nothing changes`, onLinux, (t) => {
    const configHome = freshConfigHome(t);
    prepareStore(configHome);
    damage(hivePath(configHome));
    const before = snapshot(configHome);
    assert.deepEqual(runEverything(configHome, null), defaultsAndRefusals);
    assert.deepEqual(snapshot(configHome), before);
  });
}

test('an unreadable file: reads give defaults, writes give false, nothing changes',
  { skip: unprivileged.skip }, (t) => {
    const { user } = unprivileged;
    const configHome = freshConfigHome(t);
    fs.chmodSync(configHome, 0o755);
    const owner = user ? { uid: 65534, gid: 65534 } : null;
    prepareStore(configHome, owner);
    const file = hivePath(configHome);
    fs.writeFileSync(file, validHive, { mode: 0o600 });
    if (owner) fs.chownSync(file, owner.uid, owner.gid);
    fs.chmodSync(file, 0o000);
    const before = snapshot(configHome);
    assert.deepEqual(runEverything(configHome, user), defaultsAndRefusals);
    assert.deepEqual(snapshot(configHome), before);
  });

test('a read-only folder: the file reads, writes give false, nothing changes',
  { skip: unprivileged.skip }, (t) => {
    const { user } = unprivileged;
    const configHome = freshConfigHome(t);
    fs.chmodSync(configHome, 0o755);
    const owner = user ? { uid: 65534, gid: 65534 } : null;
    const folder = prepareStore(configHome, owner);
    const file = hivePath(configHome);
    fs.writeFileSync(file, validHive, { mode: 0o600 });
    if (owner) fs.chownSync(file, owner.uid, owner.gid);
    fs.chmodSync(folder, 0o500);
    try {
      const before = snapshot(configHome);
      assert.deepEqual(runEverything(configHome, user), {
        string: 'a value someone may still want', number: 42,
        listing: [['kept', 'number'], ['a value someone may still want', '*']],
        setString: false, setUInt32: false,
      });
      assert.deepEqual(snapshot(configHome), before);
    } finally {
      fs.chmodSync(folder, 0o700);
    }
  });

// ---- disk full ----

function mountSmallTmpfs(t) {
  if (!isRoot) return { skip: 'needs root to mount a small tmpfs' };
  const mountPoint = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-full-'));
  const mounted =
    spawnSync('mount', ['-t', 'tmpfs', '-o', 'size=256k,mode=0700', 'tmpfs', mountPoint]);
  if (mounted.error || mounted.status !== 0) {
    fs.rmdirSync(mountPoint);
    return { skip: `mounting a tmpfs failed: ${mounted.stderr || mounted.error}` };
  }
  t.after(() => {
    spawnSync('umount', [mountPoint]);
    fs.rmdirSync(mountPoint);
  });
  return { mountPoint };
}

test('a full disk: the write gives false and the previous hive stays whole', onLinux, (t) => {
  const { skip, mountPoint } = mountSmallTmpfs(t);
  if (skip) {
    t.skip(skip);
    return;
  }
  withConfigHome(mountPoint, (registry) => {
    assert.equal(registry.setString(key, 'kept', 'before the disk filled'), true);
    const file = hivePath(mountPoint);
    const previous = fs.readFileSync(file);

    // Fill every remaining block.
    const filler = fs.openSync(path.join(mountPoint, 'filler'), 'w');
    const block = Buffer.alloc(4096);
    try {
      for (;;) fs.writeSync(filler, block);
    } catch (error) {
      assert.equal(error.code, 'ENOSPC');
    } finally {
      fs.closeSync(filler);
    }

    assert.equal(registry.setString(key, 'large', 'x'.repeat(2000)), false);
    assert.equal(registry.setUInt32(key, 'number', 1), false);
    assert.deepEqual(fs.readFileSync(file), previous);
    assert.deepEqual(fs.readdirSync(path.dirname(file)).filter((name) => !name.endsWith('.lock')),
      ['HKEY_CURRENT_USER.reg'], 'no temporary file is left behind');
    assert.equal(registry.getString(key, 'kept', 'default'), 'before the disk filled');

    // Once there is room again, writing works.
    fs.unlinkSync(path.join(mountPoint, 'filler'));
    assert.equal(registry.setUInt32(key, 'number', 1), true);
    assert.equal(registry.getUInt32(key, 'number', 0), 1);
  });
});

// ---- the lock and the temporary files under attack ----

function registryFolder(configHome) {
  return path.dirname(hivePath(configHome));
}

// Writes v0, v1, ... to its own key for `milliseconds`, and reports the writes that returned true.
function writeFor(registry, target, milliseconds) {
  const end = Date.now() + milliseconds;
  const acknowledged = [];
  for (let i = 0; Date.now() < end; i++) {
    if (registry.setUInt32(target, `v${i}`, i)) acknowledged.push(i);
  }
  process.stdout.write(JSON.stringify(acknowledged));
}

function runChild(configHome, main, ...args) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, childArguments(main, ...args),
      { env: childEnvironment(configHome), stdio: ['ignore', 'pipe', 'inherit'] });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.on('error', reject);
    child.on('close', (code) => (code === 0 ? resolve(output)
      : reject(new Error(`child exited with ${code}`))));
  });
}

// People remove a stale-looking lock or temporary file by hand; here everything in the folder
// but the hive itself goes every few milliseconds while 8 processes write.
test('8 writers lose no acknowledged write while the lock and temporary files are deleted',
  onLinux, async (t) => {
    const configHome = freshConfigHome(t);
    const folder = prepareStore(configHome);
    const writers = 8;
    let deletions = 0;
    const deleter = setInterval(() => {
      for (const name of fs.readdirSync(folder)) {
        if (name === 'HKEY_CURRENT_USER.reg') continue;
        try {
          fs.unlinkSync(path.join(folder, name));
          deletions++;
        } catch {
          // gone already
        }
      }
    }, 3);
    let reports;
    try {
      reports = await Promise.all(Array.from({ length: writers }, (_, writer) =>
        runChild(configHome, writeFor, writerKey(writer), 3000)));
    } finally {
      clearInterval(deleter);
    }
    let acknowledged = 0;
    withConfigHome(configHome, (registry) => {
      reports.forEach((report, writer) => {
        const indices = JSON.parse(report);
        acknowledged += indices.length;
        const lost = indices.filter((i) => registry.getUInt32(writerKey(writer), `v${i}`, -1) !== i);
        assert.deepEqual(lost, [], `writer ${writer}: acknowledged writes lost`);
      });
    });
    assert.ok(acknowledged > 0, 'some writes were acknowledged');
    t.diagnostic(`${acknowledged} acknowledged writes, ${deletions} files deleted meanwhile`);
  });

// The process that holds the writers' lock on the store: the flock entries of /proc/locks name
// their holder (waiters are marked "->").
function holdsAFlock(pid) {
  return fs.readFileSync('/proc/locks', 'utf8').split('\n')
    .some((line) => !line.includes('->') && /\bFLOCK\b/.test(line) &&
      line.trim().split(/\s+/)[4] === String(pid));
}

function isStopped(pid) {
  const stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
  return stat.slice(stat.lastIndexOf(')') + 2)[0] === 'T';
}

const sleep = (milliseconds) => new Promise((resolve) => { setTimeout(resolve, milliseconds); });

// While `holder` is stopped with the lock: two writes and a read, each with the time it took.
// Then the holder is killed, and a write must find the lock free again.
function writeAndRead(registry, target, holder) {
  const timed = (call) => {
    const start = process.hrtime.bigint();
    const value = call();
    return { value, ms: Number(process.hrtime.bigint() - start) / 1e6 };
  };
  const writes = [1, 2].map((n) => timed(() => registry.setUInt32(target, 'while stopped', n)));
  const read = timed(() => registry.getString(target, 'kept', 'default'));
  process.kill(holder, 'SIGKILL');
  const afterwards = registry.setUInt32(target, 'after the holder', 3);
  process.stdout.write(JSON.stringify({ writes, read, afterwards }));
}

test('a writer stopped while it holds the lock: another write gives false, a read works',
  onLinux, async (t) => {
    const configHome = freshConfigHome(t);
    prepareStore(configHome);
    // Enough values that a write holds the lock for a while, so that a stop lands inside one.
    const bulk = Array.from({ length: 20000 }, (_, i) => `"bulk${i}"=dword:${'0'.repeat(8)}`);
    fs.writeFileSync(hivePath(configHome), `${validHive}${bulk.join('\n')}\n`);
    const holder = spawn(process.execPath,
      childArguments(writeForever, `${key}\\holder`, 0),
      { env: childEnvironment(configHome), stdio: 'ignore' });
    t.after(() => holder.kill('SIGKILL'));
    await new Promise((resolve) => { holder.on('spawn', resolve); });

    let stoppedWithLock = false;
    for (let attempt = 0; attempt < 500 && !stoppedWithLock; attempt++) {
      await sleep(crypto.randomInt(5, 30));
      holder.kill('SIGSTOP');
      while (!isStopped(holder.pid)) await sleep(1);
      stoppedWithLock = holdsAFlock(holder.pid);
      if (!stoppedWithLock) holder.kill('SIGCONT');
    }
    assert.ok(stoppedWithLock, 'the writer was stopped while it held the lock');

    // Without a bound the write would wait for good; the child is killed long before that.
    const result = spawnSync(process.execPath, childArguments(writeAndRead, key, holder.pid),
      { env: childEnvironment(configHome), encoding: 'utf8', timeout: 30000,
        killSignal: 'SIGKILL' });
    assert.equal(result.signal, null, 'the writes returned');
    const { writes, read, afterwards } = JSON.parse(result.stdout);
    assert.deepEqual(writes.map(({ value }) => value), [false, false]);
    assert.equal(read.value, 'a value someone may still want');
    assert.equal(afterwards, true, 'a write after the holder is gone');
    withConfigHome(configHome, (registry) => {
      assert.equal(registry.getUInt32(key, 'after the holder', 0), 3);
      assert.equal(registry.getUInt32(key, 'while stopped', 0), 0, 'a refused write changes nothing');
    });
    t.diagnostic(`the writes gave up after ${writes.map(({ ms }) => ms.toFixed(0)).join(' and ')} ` +
      `ms; the read took ${read.ms.toFixed(1)} ms`);
  });

// ---- special files ----

// Makes a special file of `kind` at `file`; a device needs root (elsewhere a symlink to one
// stands in).
async function makeSpecialFile(t, kind, file) {
  if (kind === 'FIFO') {
    assert.equal(spawnSync('mkfifo', [file]).status, 0);
  } else if (kind === 'device') {
    if (!isRoot || spawnSync('mknod', [file, 'c', '1', '5']).status !== 0) {
      fs.symlinkSync('/dev/zero', file);
    }
  } else {
    const server = require('node:net').createServer();
    await new Promise((resolve, reject) => {
      server.on('error', reject);
      server.listen(file, resolve);
    });
    t.after(() => server.close());
  }
}

// Like runEverything, but a child that hangs is killed and reported as such, and one that reads
// without end (a device) runs out of address space long before it exhausts the machine.
const addressSpaceLimit = fs.existsSync('/usr/bin/prlimit') ? ['/usr/bin/prlimit', '--as=4294967296']
  : [];
function runEverythingBounded(configHome) {
  const [command, ...rest] = [...addressSpaceLimit, process.execPath,
    ...childArguments(tryEverything, key)];
  const result = spawnSync(command, rest,
    { env: childEnvironment(configHome), encoding: 'utf8', timeout: 10000, killSignal: 'SIGKILL' });
  assert.equal(result.signal, null, 'the calls return');
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

const readsAndWrites = {
  string: 'a value someone may still want', number: 42,
  listing: [['kept', 'number'], ['a value someone may still want', '*']],
  setString: true, setUInt32: true,
};

// The hive path makes the root a bad file. The names beside it (the lock and temporary files of
// earlier versions of the store) are not the store's to open: what is there stays, unused.
for (const kind of ['FIFO', 'device', 'socket']) {
  test(`a ${kind} at the hive path: defaults and false, at once`, onLinux, async (t) => {
    const configHome = freshConfigHome(t);
    prepareStore(configHome);
    await makeSpecialFile(t, kind, hivePath(configHome));
    const before = fs.lstatSync(hivePath(configHome));
    assert.deepEqual(runEverythingBounded(configHome), defaultsAndRefusals);
    const after = fs.lstatSync(hivePath(configHome));
    assert.deepEqual([after.ino, after.mode], [before.ino, before.mode], 'left as it was');
  });

  for (const suffix of ['.lock', '.tmp']) {
    test(`a ${kind} at the hive's name + "${suffix}": the hive reads and writes`, onLinux,
      async (t) => {
        const configHome = freshConfigHome(t);
        prepareStore(configHome);
        fs.writeFileSync(hivePath(configHome), validHive);
        const special = hivePath(configHome) + suffix;
        await makeSpecialFile(t, kind, special);
        const before = fs.lstatSync(special);
        assert.deepEqual(runEverythingBounded(configHome), readsAndWrites);
        const after = fs.lstatSync(special);
        assert.deepEqual([after.ino, after.mode], [before.ino, before.mode], 'left as it was');
        assert.equal(fs.lstatSync(hivePath(configHome)).isFile(), true);
      });
  }
}

// Another file of the user's, linked to where a temporary file might go.
test('a hard link or a symlink at the temporary path: the write works, the other file is kept',
  onLinux, (t) => {
    for (const link of [fs.linkSync, fs.symlinkSync]) {
      const configHome = freshConfigHome(t);
      prepareStore(configHome);
      fs.writeFileSync(hivePath(configHome), validHive);
      const precious = path.join(configHome, 'precious.txt');
      fs.writeFileSync(precious, 'not a hive', { mode: 0o644 });
      link(precious, `${hivePath(configHome)}.tmp`);
      assert.deepEqual(runEverythingBounded(configHome), readsAndWrites, link.name);
      assert.equal(fs.readFileSync(precious, 'utf8'), 'not a hive', link.name);
      assert.equal(fs.statSync(precious).mode & 0o777, 0o644, link.name);
    }
  });

// A writer killed between creating its temporary file and renaming it leaves the file behind;
// the next write removes it, whatever it is, without touching what a link points to.
test('the temporary files of dead writers go with the next write', onLinux, (t) => {
  const configHome = freshConfigHome(t);
  const folder = prepareStore(configHome);
  fs.writeFileSync(hivePath(configHome), validHive);
  const precious = path.join(configHome, 'precious.txt');
  fs.writeFileSync(precious, 'not a hive');
  const stale = (tag) => path.join(folder, `HKEY_CURRENT_USER.reg.winsys-${tag}.tmp`);
  fs.writeFileSync(stale('0123456789abcdef'), 'half a hive');
  fs.linkSync(precious, stale('fedcba9876543210'));
  fs.symlinkSync(precious, stale('00000000ffffffff'));
  assert.deepEqual(runEverythingBounded(configHome), readsAndWrites);
  assert.deepEqual(fs.readdirSync(folder), ['HKEY_CURRENT_USER.reg']);
  assert.equal(fs.readFileSync(precious, 'utf8'), 'not a hive');
});

// ---- owners and symlinks ----

function setStringAs(configHome, user, name, text) {
  const write = (registry, target, valueName, value) =>
    process.stdout.write(String(registry.setString(target, valueName, value)));
  const read = (registry, target, valueName) =>
    process.stdout.write(registry.getString(target, valueName, 'default'));
  const run = (main, ...args) => {
    const [command, ...rest] = childCommand(user, main, ...args);
    const result = spawnSync(command, rest, { env: childEnvironment(configHome), encoding: 'utf8' });
    assert.equal(result.status, 0, result.stderr);
    return result.stdout;
  };
  return text === undefined ? run(read, key, name) : run(write, key, name, text);
}

// sudo -E keeps HOME and XDG_CONFIG_HOME, so root then writes the user's own hive.
test('root writing a user\'s hive keeps the user\'s owner and group', { skip: unprivileged.skip ||
  (!isRoot && 'needs root') }, (t) => {
  const { user } = unprivileged;
  const configHome = freshConfigHome(t);
  fs.chmodSync(configHome, 0o755);
  prepareStore(configHome, { uid: 65534, gid: 65534 });
  assert.equal(setStringAs(configHome, user, 'by the user', 'first'), 'true');
  assert.equal(setStringAs(configHome, null, 'by root', 'second'), 'true');
  const info = fs.statSync(hivePath(configHome));
  assert.deepEqual([info.uid, info.gid, info.mode & 0o777], [65534, 65534, 0o600]);
  assert.equal(setStringAs(configHome, user, 'by root'), 'second');
  assert.equal(setStringAs(configHome, user, 'by the user'), 'first');
});

// Dotfile set-ups keep the real file elsewhere and link it into place.
test('a symlinked hive is written through to its target, which is replaced whole', onLinux,
  (t) => {
    const configHome = freshConfigHome(t);
    const folder = prepareStore(configHome);
    const dotfiles = path.join(configHome, 'dotfiles');
    fs.mkdirSync(dotfiles);
    const target = path.join(dotfiles, 'hkcu.reg');
    fs.writeFileSync(target, validHive, { mode: 0o640 });
    fs.symlinkSync(path.relative(folder, target), hivePath(configHome));
    // Held open, the old file keeps its inode number, and shows whether it was written in place.
    const old = fs.openSync(target, 'r');
    t.after(() => fs.closeSync(old));

    assert.deepEqual(runEverythingBounded(configHome), readsAndWrites);
    assert.equal(fs.lstatSync(hivePath(configHome)).isSymbolicLink(), true, 'still a symlink');
    const after = fs.statSync(target);
    assert.notEqual(after.ino, fs.fstatSync(old).ino, 'replaced, not rewritten in place');
    assert.equal(fs.readFileSync(old, 'utf8'), validHive, 'the old file is whole');
    assert.equal(after.mode & 0o777, 0o640);
    assert.match(fs.readFileSync(target, 'utf8'), /"kept"="overwritten"/);
    assert.deepEqual(fs.readdirSync(dotfiles), ['hkcu.reg'], 'no temporary file is left');
    withConfigHome(configHome, (registry) => {
      assert.equal(registry.getString(key, 'kept', 'default'), 'overwritten');
    });
  });

const badSymlinks = [
  ['a dangling symlink', (file) => fs.symlinkSync('nowhere.reg', file)],
  ['a looping symlink', (file) => fs.symlinkSync(path.basename(file), file)],
  ['a symlink to /dev/zero', (file) => fs.symlinkSync('/dev/zero', file)],
];

for (const [label, make] of badSymlinks) {
  test(`${label} at the hive path: defaults and false, nothing made`, onLinux, (t) => {
    const configHome = freshConfigHome(t);
    const folder = prepareStore(configHome);
    make(hivePath(configHome));
    const link = fs.readlinkSync(hivePath(configHome));
    assert.deepEqual(runEverythingBounded(configHome), defaultsAndRefusals);
    assert.equal(fs.readlinkSync(hivePath(configHome)), link);
    assert.deepEqual(fs.readdirSync(folder).filter((name) => !name.endsWith('.lock')),
      ['HKEY_CURRENT_USER.reg']);
  });
}

// ---- root and a user's links (sudo -E keeps the user's HOME and XDG_CONFIG_HOME) ----

const rootAndUser = { skip: unprivileged.skip || (!isRoot && 'needs root and another user') };

// A store of the user's (nobody) whose hive or folder root is then led to write through.
function usersStore(t) {
  const configHome = freshConfigHome(t);
  fs.chmodSync(configHome, 0o755);
  prepareStore(configHome, { uid: 65534, gid: 65534 });
  return configHome;
}

function linkAsUser(target, link) {
  fs.symlinkSync(target, link);
  fs.lchownSync(link, 65534, 65534);
}

test('root does not write through a user\'s link to what the user may not write', rootAndUser,
  (t) => {
    const rootsFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-roots-'));
    t.after(() => fs.rmSync(rootsFolder, { recursive: true, force: true }));
    const plants = [
      ['the hive, to an empty file of root\'s', (configHome) => {
        const target = path.join(rootsFolder, 'environment');
        fs.writeFileSync(target, '');
        fs.writeFileSync(`${target}.winsys-0123456789abcdef.tmp`, 'root\'s own');
        linkAsUser(target, hivePath(configHome));
      }],
      ['registry/, to a folder of root\'s', (configHome) => {
        fs.rmSync(registryFolder(configHome), { recursive: true });
        linkAsUser(rootsFolder, registryFolder(configHome));
      }],
    ];
    for (const [label, plant] of plants) {
      const configHome = usersStore(t);
      plant(configHome);
      const before = snapshot(rootsFolder);
      assert.equal(setStringAs(configHome, null, 'by root', 'caller\'s'), 'false', label);
      assert.deepEqual(snapshot(rootsFolder), before, label);
    }
  });

test('a user\'s dotfile link to the user\'s own file is written through by root and the user',
  rootAndUser, (t) => {
    const configHome = usersStore(t);
    const dotfiles = path.join(configHome, 'dotfiles');
    fs.mkdirSync(dotfiles);
    fs.chownSync(dotfiles, 65534, 65534);
    const target = path.join(dotfiles, 'hkcu.reg');
    fs.writeFileSync(target, validHive, { mode: 0o600 });
    fs.chownSync(target, 65534, 65534);
    linkAsUser(target, hivePath(configHome));
    assert.equal(setStringAs(configHome, null, 'by root', 'first'), 'true');
    assert.equal(setStringAs(configHome, unprivileged.user, 'by the user', 'second'), 'true');
    assert.equal(fs.lstatSync(hivePath(configHome)).isSymbolicLink(), true);
    assert.equal(fs.statSync(target).uid, 65534);
    assert.match(fs.readFileSync(target, 'utf8'), /"by root"="first"\n"by the user"="second"/);
  });

// A home folder of the user's, which names the store alone (sudo -E, XDG_CONFIG_HOME unset).
function usersHome(t) {
  const home = freshConfigHome(t, 'winsys-home-');
  fs.chmodSync(home, 0o755);
  fs.chownSync(home, 65534, 65534);
  return home;
}

// setUInt32 of `key` by `user` (null: this process's, root) with HOME alone naming the store.
function writeWithHome(home, user) {
  const environment = { ...process.env, HOME: home };
  delete environment.XDG_CONFIG_HOME;
  const write = (registry, target) => process.stdout.write(String(registry.setUInt32(target, 'n', 1)));
  const [command, ...rest] = childCommand(user, write, key);
  const result = spawnSync(command, rest, { env: environment, encoding: 'utf8' });
  assert.equal(result.status, 0, result.stderr);
  return result.stdout;
}

test('root\'s first write leaves the user\'s ~/.config and store the user\'s', rootAndUser,
  (t) => {
    const home = usersHome(t);
    assert.equal(writeWithHome(home, null), 'true');
    const config = path.join(home, '.config');
    for (const made of [config, path.join(config, 'winsys'), path.join(config, 'winsys', 'registry'),
      path.join(config, 'winsys', 'registry', 'HKEY_CURRENT_USER.reg')]) {
      const info = fs.lstatSync(made);
      assert.deepEqual([info.uid, info.gid], [65534, 65534], made);
    }
    assert.equal(writeWithHome(home, unprivileged.user), 'true', 'the user still writes');
  });

test('root with the user\'s HOME changes nothing where the user\'s links lead and the user ' +
  'could not write', rootAndUser, (t) => {
  const elsewhere = freshConfigHome(t, 'winsys-elsewhere-');
  const rootsFolder = path.join(elsewhere, 'root\'s');
  fs.mkdirSync(rootsFolder, { mode: 0o700 });
  const othersConfig = path.join(elsewhere, 'other user\'s config');
  prepareStore(othersConfig, { uid: 4242, gid: 4242 });
  fs.chownSync(othersConfig, 4242, 4242);
  const spool = path.join(elsewhere, 'spool');
  fs.mkdirSync(spool);
  fs.chmodSync(spool, 0o1730);
  const usersSpoolFile = path.join(spool, 'nobody');
  fs.writeFileSync(usersSpoolFile, validHive, { mode: 0o600 });
  fs.chownSync(usersSpoolFile, 65534, 65534);
  const plants = [
    ['~/.config, to a folder of root\'s', (home) => linkAsUser(rootsFolder, path.join(home, '.config'))],
    ['~/.config, to another user\'s config home',
      (home) => linkAsUser(othersConfig, path.join(home, '.config'))],
    ['the hive, to a file of the user\'s in a folder of root\'s that the user may not change',
      (home) => {
        const configHome = path.join(home, '.config');
        fs.mkdirSync(configHome);
        fs.chownSync(configHome, 65534, 65534);
        prepareStore(configHome, { uid: 65534, gid: 65534 });
        linkAsUser(usersSpoolFile, hivePath(configHome));
      }],
  ];
  const outcomes = plants.map(([label, plant]) => {
    const home = usersHome(t);
    plant(home);
    const before = snapshot(elsewhere);
    const written = writeWithHome(home, null);
    return `${label}: ${written}, ${isDeepStrictEqual(snapshot(elsewhere), before) ? 'un' : ''}changed`;
  });
  assert.deepEqual(outcomes, plants.map(([label]) => `${label}: false, unchanged`));
});
