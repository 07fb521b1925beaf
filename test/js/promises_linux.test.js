'use strict';

// The Promise forms on the Linux store: a write that waits for another writer's lock does not
// block its thread, concurrent async writers in several processes lose nothing, and a process
// that exits with calls pending neither crashes nor leaves a torn hive.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const lib = path.join(__dirname, '..', '..', 'lib');
const registry = require(path.join(lib, 'registry'));
const registryPromises = require(path.join(lib, 'registry_promises'));
const registryExtPromises = require(path.join(lib, 'registry_ext_promises'));
const key = 'HKEY_CURRENT_USER\\Software\\winsys promises';
const onLinux = { skip: process.platform !== 'linux' };

// A store of the test's own, for this process and its children.
function useFreshStore(t) {
  const configHome = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-promises-'));
  const saved = process.env.XDG_CONFIG_HOME;
  process.env.XDG_CONFIG_HOME = configHome;
  t.after(() => {
    process.env.XDG_CONFIG_HOME = saved;
    fs.rmSync(configHome, { recursive: true, force: true });
  });
  const folder = path.join(configHome, 'winsys', 'registry');
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  return { configHome, folder, hive: path.join(folder, 'HKEY_CURRENT_USER.reg') };
}

// The writers' lock is an flock on the store's folder; /proc/locks names its holder.
function holdsAFlock(pid) {
  return fs.readFileSync('/proc/locks', 'utf8').split('\n')
    .some((line) => !line.includes('->') && /\bFLOCK\b/.test(line) &&
      line.trim().split(/\s+/)[4] === String(pid));
}

const sleep = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

// A process that takes the lock and is then stopped, as a writer stopped mid-write would be.
async function stoppedLockHolder(t, folder) {
  const holder = spawn('flock', ['--exclusive', '--no-fork', folder, 'sleep', '600'],
    { stdio: 'ignore' });
  t.after(() => holder.kill('SIGKILL'));
  await new Promise((resolve, reject) => {
    holder.once('spawn', resolve);
    holder.once('error', reject);
  });
  while (!holdsAFlock(holder.pid)) await sleep(5);
  holder.kill('SIGSTOP');
  return holder;
}

// The longest pause between the ticks of a 1 ms interval timer while `body` runs, and its result.
async function timerGapsDuring(body) {
  let last = performance.now();
  let longest = 0;
  const timer = setInterval(() => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
  }, 1);
  const start = performance.now();
  try {
    const result = await body();
    longest = Math.max(longest, performance.now() - last);
    return { result, longest, took: performance.now() - start };
  } finally {
    clearInterval(timer);
  }
}

test('a write that waits for a stopped writer\'s lock keeps the thread free; the sync one blocks it',
  { ...onLinux, timeout: 60000 }, async (t) => {
    const { folder } = useFreshStore(t);
    assert.equal(registry.setString(key, 'kept', 'before'), true);
    const holder = await stoppedLockHolder(t, folder);

    const promised = await timerGapsDuring(() => registryPromises.setString(key, 'kept', 'async'));
    const blocking = await timerGapsDuring(() => registry.setString(key, 'kept', 'sync'));
    t.diagnostic(`Promise form: ${promised.result} after ${promised.took.toFixed(0)} ms, ` +
      `longest timer gap ${promised.longest.toFixed(1)} ms`);
    t.diagnostic(`synchronous form: ${blocking.result} after ${blocking.took.toFixed(0)} ms, ` +
      `longest timer gap ${blocking.longest.toFixed(1)} ms`);

    assert.equal(promised.result, false);
    assert.ok(promised.took >= 1900, 'the Promise form waited for the lock');
    assert.ok(promised.longest < 100, 'the timer kept running meanwhile');
    assert.equal(blocking.result, false);
    assert.ok(blocking.longest >= 1900, 'the synchronous form held the thread for its wait');

    holder.kill('SIGKILL');
    await new Promise((resolve) => holder.once('exit', resolve));
    assert.equal(await registryPromises.getString(key, 'kept', 'missing'), 'before');
    assert.equal(await registryPromises.setString(key, 'kept', 'after'), true);
    assert.equal(registry.getString(key, 'kept', 'missing'), 'after');
  });

test('writes that wait for a stopped writer\'s lock leave Node\'s pool to the process, and ' +
  'each gives up 2 s after its call', { ...onLinux, timeout: 60000 }, async (t) => {
  const { folder } = useFreshStore(t);
  await stoppedLockHolder(t, folder);
  // Node's pool has 4 threads: 16 writes waiting there would hold it for 8 s. Half of them are
  // registry/ext's, which rejects where the specified functions give false.
  const called = performance.now();
  const writes = Array.from({ length: 16 }, (_, i) =>
    (i % 2 ? registryPromises.setString(key, `waiting ${i}`, 'value')
      : registryExtPromises.setValue(key, `waiting ${i}`, 'REG_SZ', 'value'))
      .then((written) => written, (error) => error.code)
      .then((written) => ({ written, expected: i % 2 ? false : 'ERR_REG_BUSY',
        after: performance.now() - called })));
  let firstWriteSettled = null;
  Promise.race(writes).then(() => { firstWriteSettled = performance.now(); });
  await sleep(50);
  const asked = performance.now();
  await fs.promises.stat(__filename);
  const answered = performance.now();
  const settled = await Promise.all(writes);
  t.diagnostic(`fs.promises.stat answered after ${(answered - asked).toFixed(1)} ms; the writes ` +
    `settled after ${settled.map(({ after }) => after.toFixed(0)).join(', ')} ms`);
  assert.ok(firstWriteSettled === null || answered < firstWriteSettled,
    'the stat answered while the writes still waited');
  assert.ok(answered - asked < 1000, 'the stat answered within a fraction of a lock wait');
  for (const { written, expected, after } of settled) {
    assert.equal(written, expected);
    assert.ok(after >= 1900 && after < 3000, `gave up ${after.toFixed(0)} ms after its call`);
  }
});

// Writers in `count` workers each give up on the stopped writer's lock, with the synchronous form
// or the Promise form; prints the threads and descriptors of the process before and after.
async function giveUpInWorkers(_registryPromises, lib, where, count, form) {
  const { readdirSync } = require('node:fs');
  const { Worker } = require('node:worker_threads');
  const held = () => ({ threads: readdirSync('/proc/self/task').length,
    descriptors: readdirSync('/proc/self/fd').length });
  const runWorkers = (workerCount, write) => Promise.all(Array.from({ length: workerCount },
    () => new Promise((resolve, reject) => {
      const worker = new Worker(`
        const { workerData: { lib, where, form, write } } = require('node:worker_threads');
        const registry = require(lib + (form === 'sync' ? '/registry' : '/registry_promises'));
        if (write) {
          Promise.resolve(registry.setString(where, 'given up', 'value')).then((written) => {
            if (written) throw new Error('a write went ahead under a held lock');
          });
        }`, { eval: true, workerData: { lib, where, form, write } });
      worker.once('error', reject);
      worker.once('exit', resolve);
    })));
  // What the process makes once, for its first worker, is there before the count.
  await runWorkers(1, false);
  const before = held();
  await runWorkers(count, true);
  process.stdout.write(JSON.stringify({ before, after: held() }));
}

test('writers that give up on a stuck lock leave one thread and one descriptor behind',
  { ...onLinux, timeout: 60000 }, async (t) => {
    const { folder } = useFreshStore(t);
    await stoppedLockHolder(t, folder);
    const count = 40;
    for (const form of ['sync', 'promises']) {
      const child = spawnSync(process.execPath,
        childArguments(giveUpInWorkers, lib, key, count, form),
        { encoding: 'utf8', timeout: 30000 });
      assert.deepEqual({ status: child.status, signal: child.signal }, { status: 0, signal: null },
        child.stderr);
      const { before, after } = JSON.parse(child.stdout);
      t.diagnostic(`${form}, ${count} workers: threads ${before.threads} -> ${after.threads}, ` +
        `descriptors ${before.descriptors} -> ${after.descriptors}`);
      // The one blocked flock, and for the Promise form the package's own threads.
      assert.ok(after.threads - before.threads <= 1 + 4, `${form}: threads`);
      assert.ok(after.descriptors - before.descriptors <= 1, `${form}: descriptors`);
    }
  });

// Runs `main(registryPromises, ...args)` in a child Node.js with the test's store.
function childArguments(main, ...args) {
  const entry = JSON.stringify(path.join(lib, 'registry_promises'));
  return ['-e', `(${main})(require(${entry}), ...${JSON.stringify(args)})`];
}

async function writeConcurrently(registryPromises, where, prefix, count) {
  const results = await Promise.all(Array.from({ length: count },
    (_, i) => registryPromises.setString(where, `${prefix} ${i}`, `${prefix} value ${i}`)));
  process.stdout.write(JSON.stringify(results));
}

test('async writers in several processes at once lose no write', onLinux, async (t) => {
  useFreshStore(t);
  const processes = 4;
  const count = 50;
  const children = Array.from({ length: processes }, (_, p) => spawn(process.execPath,
    childArguments(writeConcurrently, key, `writer ${p}`, count), { stdio: ['ignore', 'pipe', 'inherit'] }));
  const outputs = await Promise.all(children.map((child) => new Promise((resolve) => {
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.on('exit', (status) => resolve({ status, output }));
  })));
  for (const { status, output } of outputs) {
    assert.equal(status, 0);
    assert.deepEqual(JSON.parse(output), Array(count).fill(true));
  }
  for (let p = 0; p < processes; p++) {
    for (let i = 0; i < count; i++) {
      assert.equal(registry.getString(key, `writer ${p} ${i}`, 'lost'), `writer ${p} value ${i}`);
    }
  }
});

// Starts `count` writes of long texts and leaves the process after `delayMs`, with most of them
// still pending.
function exitWithWritesPending(registryPromises, where, count, delayMs) {
  for (let i = 0; i < count; i++) {
    registryPromises.setString(where, `pending ${i}`, `${i} `.repeat(200));
  }
  setTimeout(() => process.exit(0), delayMs);
}

test('a process that exits with writes pending exits cleanly and leaves a whole hive',
  onLinux, (t) => {
    const { hive } = useFreshStore(t);
    assert.equal(registry.setString(key, 'kept', 'before'), true);
    const { checkStore } = require(path.join(lib, 'load')).loadAddon('storecheck');
    const count = 100;
    for (const delayMs of [0, 1, 3, 10, 30, 100]) {
      const subkey = `Software\\winsys promises\\exit after ${delayMs} ms`;
      const child = spawnSync(process.execPath,
        childArguments(exitWithWritesPending, `HKEY_CURRENT_USER\\${subkey}`, count, delayMs),
        { encoding: 'utf8', timeout: 30000 });
      assert.deepEqual({ status: child.status, signal: child.signal }, { status: 0, signal: null },
        child.stderr);
      const [current] = checkStore();
      assert.equal(current.path, hive);
      assert.ok(current.ok, current.reason);
      // Every write that landed is whole.
      const [names, data] = registry.getKeyValues(subkey);
      names.forEach((name, index) => {
        const i = Number(name.slice('pending '.length));
        assert.equal(data[index], `${i} `.repeat(200), name);
      });
      t.diagnostic(`exit after ${delayMs} ms: ${names.length} of ${count} writes had landed`);
    }
  });
