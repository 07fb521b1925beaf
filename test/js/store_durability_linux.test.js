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

const registryModule = path.join(__dirname, '..', '..', 'lib', 'registry.js');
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
  const source = `(${main})(require(${JSON.stringify(registryModule)}), ` +
    `...${JSON.stringify(args)})`;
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
    process.env.XDG_CONFIG_HOME = saved;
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

function writeDistinct(registry, target, count) {
  let refused = 0;
  for (let i = 0; i < count; i++) {
    if (!registry.setUInt32(target, `v${i}`, i)) refused++;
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
  assert.deepEqual(exits, new Array(writers).fill(0), 'every write returned true');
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

// Runs tryEverything in a child, as `user` when given, and returns what it reported.
function runEverything(configHome, user) {
  const command = user
    ? ['setpriv', ['--reuid', user, '--regid', 'nogroup', '--clear-groups', process.execPath]]
    : [process.execPath, []];
  const result = spawnSync(command[0], [...command[1], ...childArguments(tryEverything, key)],
    { env: childEnvironment(configHome), encoding: 'utf8' });
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

const isRoot = process.getuid?.() === 0;

// Root reads and writes whatever the modes say, so the permission cases run as `nobody` then.
function findUnprivilegedUser() {
  if (!isRoot) return { user: null };
  const probe = spawnSync('setpriv', ['--reuid', 'nobody', '--regid', 'nogroup', '--clear-groups',
    process.execPath, '-e', `require(${JSON.stringify(registryModule)})`]);
  if (probe.error || probe.status !== 0) {
    return { skip: 'needs setpriv and a package that the user nobody may read' };
  }
  return { user: 'nobody' };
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
