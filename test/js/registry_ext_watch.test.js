'use strict';

// watchKey of winsys-native/registry/ext, against the Windows registry (under Wine too) and the
// Linux store alike: another process's change reaches the listener within a second, nothing
// comes after close(), and a worker that ends with a watcher open takes nothing with it.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { spawn } = require('node:child_process');
const { Worker } = require('node:worker_threads');

const ext = require('../../lib/registry_ext');
const { useScratchRegistry } = require('./support/scratch_registry');

const scratch = 'Software\\winsys ext watch suite';
useScratchRegistry([`HKEY_CURRENT_USER\\${scratch}`]);
const user = (subkey) => `HKCU\\${scratch}\\${subkey}`;
const extPath = path.join(__dirname, '..', '..', 'lib', 'registry_ext');

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Runs `source` in another node process with the entry as `ext`; resolves with its exit code.
function inAnotherProcess(source) {
  const child = spawn(process.execPath,
    ['-e', `const ext = require(${JSON.stringify(extPath)});\n${source}`],
    { stdio: 'ignore', env: process.env });
  return new Promise((resolve, reject) => {
    child.once('error', reject);
    child.once('exit', (code, signal) => resolve(code ?? signal));
  });
}

// Calls of a listener, with a wait for the next.
function recorder() {
  const calls = [];
  let wake = () => {};
  return {
    calls,
    listener: (...args) => {
      calls.push({ at: Date.now(), args });
      wake();
    },
    next(ms) {
      const seen = calls.length;
      return new Promise((resolve) => {
        const timer = setTimeout(() => resolve(false), ms);
        wake = () => {
          if (calls.length > seen) {
            clearTimeout(timer);
            resolve(true);
          }
        };
      });
    },
  };
}

test('another process\'s change reaches the listener within a second, until close()',
  async () => {
    const key = user('other process');
    ext.createKey(key);
    const changes = recorder();
    let latency;
    const watcher = ext.watchKey(key, {}, () => {
      const written = ext.getValue(key, 'written at');
      if (written && latency === undefined) latency = Date.now() - Number(written.data);
      changes.listener();
    });
    try {
      assert.ok(watcher instanceof ext.RegistryWatcher);
      const arrived = changes.next(30000);
      assert.equal(await inAnotherProcess(
        `ext.setValue(${JSON.stringify(key)}, 'written at', 'REG_SZ', String(Date.now()));`), 0);
      assert.ok(await arrived, 'the change arrived');
      assert.ok(latency < 1000, `${latency} ms from the write to the listener`);
      // Re-armed: a second change from this process arrives too.
      const again = changes.next(1000);
      ext.setValue(key, 'second', 'REG_DWORD', 2);
      assert.ok(await again, 'the second change arrived');
    } finally {
      watcher.close();
    }
    const closed = changes.calls.length;
    ext.setValue(key, 'after close', 'REG_DWORD', 3);
    assert.equal(await inAnotherProcess(
      `ext.setValue(${JSON.stringify(key)}, 'after close too', 'REG_DWORD', 4);`), 0);
    await delay(500);
    assert.equal(changes.calls.length, closed, 'nothing after close()');
    watcher.close();  // a second close is harmless
  });

test('subtree decides whether a change below the key counts', async () => {
  const key = user('subtree');
  ext.createKey(`${key}\\child`);
  const direct = recorder();
  const deep = recorder();
  const watchers = [ext.watchKey(key, {}, direct.listener),
    ext.watchKey(key, { subtree: true }, deep.listener)];
  try {
    const deepArrived = deep.next(1000);
    const directArrived = direct.next(500);
    ext.setValue(`${key}\\child`, 'v', 'REG_SZ', 'below');
    assert.ok(await deepArrived, 'the subtree watcher saw it');
    assert.equal(await directArrived, false, 'the key\'s own watcher did not');
    const bothArrived = Promise.all([direct.next(1000), deep.next(1000)]);
    ext.setValue(key, 'v', 'REG_SZ', 'on the key');
    assert.deepEqual(await bothArrived, [true, true]);
  } finally {
    for (const watcher of watchers) watcher.close();
  }
});

test('a watcher keeps the process alive unless unref()ed, as fs.watch does', async () => {
  const key = user('reference');
  ext.createKey(key);
  const started = Date.now();
  const watcher = ext.watchKey(key, {}, () => {});
  assert.equal(watcher.unref(), watcher);
  assert.equal(watcher.ref(), watcher);
  watcher.close();
  assert.equal(watcher.ref(), watcher, 'harmless after close()');
  // A process whose only watcher is unref()ed ends by itself; a ref()ed one is ended by close().
  assert.equal(await inAnotherProcess(
    `ext.watchKey(${JSON.stringify(key)}, {}, () => {}).unref();`), 0);
  assert.equal(await inAnotherProcess(
    `const w = ext.watchKey(${JSON.stringify(key)}, {}, () => {}); setTimeout(() => w.close(), 200);`),
  0);
  assert.ok(Date.now() - started < 60000);
});

test('the listener must be a function, and the path a full one', () => {
  assert.throws(() => ext.watchKey(user('x'), {}), TypeError);
  assert.throws(() => ext.watchKey(user('x'), { subtree: 'yes' }, () => {}), TypeError);
  assert.throws(() => ext.watchKey('Software\\x', {}, () => {}),
    { name: 'RegistryError', code: 'ERR_REG_INVALID_PATH', syscall: 'RegNotifyChangeKeyValue' });
});

test('a worker that ends with watchers open loses nothing and aborts nothing', async () => {
  const key = user('workers');
  ext.createKey(key);
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const ext = require(workerData.extPath);
    let changes = 0;
    for (let i = 0; i < 3; ++i) ext.watchKey(workerData.key, { subtree: i === 2 }, () => ++changes);
    for (let i = 0; ; ++i) {
      ext.setValue(workerData.key, workerData.name, 'REG_DWORD', i);
      parentPort.postMessage(i);
      if (workerData.exit && i === 20) process.exit(0);
      // Now and then, let the changes come in.
      if (i % 10 === 0) { const until = Date.now() + 2; while (Date.now() < until); }
    }
  `;
  for (let round = 0; round < 6; ++round) {
    const name = `worker ${round}`;
    const exit = round % 2 === 1;
    const worker = new Worker(source, { eval: true, workerData: { extPath, key, name, exit } });
    let acknowledged = -1;
    worker.on('message', (i) => { acknowledged = i; });
    await new Promise((resolve) => worker.once('online', resolve));
    if (!exit) {
      await delay(20 + 30 * round);
      await worker.terminate();
    } else {
      await new Promise((resolve) => worker.once('exit', resolve));
    }
    const stored = ext.getValue(key, name);
    if (acknowledged >= 0) {
      assert.equal(stored.type, 'REG_DWORD');
      // Whether it exited or was terminated, each write it saw return is stored.
      assert.ok(stored.data >= acknowledged, `round ${round}: ${stored.data} < ${acknowledged}`);
    }
  }
  // The main thread's own watcher still works.
  const changes = recorder();
  const watcher = ext.watchKey(key, {}, changes.listener);
  const arrived = changes.next(1000);
  ext.setValue(key, 'main', 'REG_DWORD', 1);
  assert.ok(await arrived);
  watcher.close();
});
