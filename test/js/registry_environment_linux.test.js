'use strict';

// The store reads process.env as the calling thread sees it, at the call: the main thread's
// writes to process.env crash nothing that runs in workers or on the thread pool, a Promise call
// lands in the store that was named when it was made, and a worker's own process.env (a copy)
// names its store and expands its values (the Promise form expands on the calling thread when it
// settles: the names are known only once the value is read).

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const lib = path.join(__dirname, '..', '..', 'lib');
const registry = require(path.join(lib, 'registry'));
const registryPromises = require(path.join(lib, 'registry_promises'));
const key = 'HKEY_CURRENT_USER\\Software\\winsys environment';

function freshConfigHome(t) {
  const configHome = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-environment-'));
  t.after(() => fs.rmSync(configHome, { recursive: true, force: true }));
  return configHome;
}

// Sets process.env[name] for the rest of the test.
function setVariable(t, name, value) {
  const saved = process.env[name];
  process.env[name] = value;
  t.after(() => {
    if (saved === undefined) delete process.env[name];
    else process.env[name] = saved;
  });
}

// A REG_SZ (1) or REG_EXPAND_SZ (2) value line of the .reg form.
function valueLine(name, type, text) {
  const bytes = [...Buffer.from(`${text}\0`, 'utf16le')].map((b) => b.toString(16).padStart(2, '0'));
  return `"${name}"=hex(${type}):${bytes.join(',')}`;
}

function writeHive(configHome, lines) {
  const folder = path.join(configHome, 'winsys', 'registry');
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(folder, 'HKEY_CURRENT_USER.reg'),
    `Windows Registry Editor Version 5.00\n\n[${key}]\n${lines.join('\n')}\n`);
}

// Runs `source` in a worker with `workerData`, and gives what it posts.
function inWorker(source, workerData) {
  return new Promise((resolve, reject) => {
    const worker = new Worker(source, { eval: true, workerData });
    worker.once('message', resolve);
    worker.once('error', reject);
    worker.once('exit', (code) => reject(new Error(`the worker exited with ${code}`)));
  });
}

// The main thread adds variables (Node's setenv moves the environment) while 8 workers read the
// store in one form, without XDG_CONFIG_HOME so that HOME is looked up too. Reading the
// environment off the calling thread crashed this within about a second.
const crashScript = `
const path = require('node:path');
const { Worker, isMainThread, workerData } = require('node:worker_threads');
if (isMainThread) {
  const [lib, form, milliseconds] = process.argv.slice(2);
  delete process.env.XDG_CONFIG_HOME;
  const workers = Array.from({ length: 8 }, () =>
    new Worker(__filename, { workerData: { lib, form } }));
  const end = Date.now() + Number(milliseconds);
  let added = 0;
  const grow = () => {
    for (let i = 0; i < 200; ++i) process.env['WINSYS_GROWTH_' + added++] = 'x'.repeat(added % 64);
    if (Date.now() < end) return setImmediate(grow);
    Promise.all(workers.map((worker) => worker.terminate())).then(() => console.log('clean'));
  };
  grow();
} else {
  const { lib, form } = workerData;
  const args = ['HKEY_CURRENT_USER\\\\Software\\\\winsys environment', 'v', 'd'];
  if (form === 'sync') {
    const registry = require(path.join(lib, 'registry'));
    const loop = () => { for (let i = 0; i < 200; ++i) registry.getString(...args); setImmediate(loop); };
    loop();
  } else {
    const registry = require(path.join(lib, 'registry_promises'));
    const loop = () => Promise.all(Array.from({ length: 16 }, () => registry.getString(...args)))
      .then(loop);
    loop();
  }
}
`;

test('writes to process.env on the main thread crash no reader in workers or the pool', (t) => {
  const home = freshConfigHome(t);
  const script = path.join(home, 'crash.js');
  fs.writeFileSync(script, crashScript);
  const outcomes = ['sync', 'promises'].map((form) => {
    const run = spawnSync(process.execPath, [script, lib, form, '1500'],
      { encoding: 'utf8', env: { ...process.env, HOME: home }, timeout: 60000 });
    return `${form}: ${run.signal ?? run.status} ${run.stdout.trim()}${run.stderr}`;
  });
  assert.deepEqual(outcomes, ['sync: 0 clean', 'promises: 0 clean']);
});

test('a Promise call lands in the store that process.env named at the call', async (t) => {
  const before = freshConfigHome(t);
  const after = freshConfigHome(t);
  writeHive(before, [valueLine('where', 1, 'before')]);
  writeHive(after, [valueLine('where', 1, 'after')]);
  setVariable(t, 'XDG_CONFIG_HOME', before);
  // The reads queue behind the writes, so that the pool runs most of both after the switch.
  const writes = Array.from({ length: 20 }, (_, i) =>
    registryPromises.setString(key, `written ${i}`, 'x'));
  const reads = Array.from({ length: 50 }, () => registryPromises.getString(key, 'where', 'none'));
  process.env.XDG_CONFIG_HOME = after;
  assert.deepEqual(await Promise.all(reads), Array(50).fill('before'));
  assert.deepEqual(await Promise.all(writes), Array(20).fill(true));
  process.env.XDG_CONFIG_HOME = before;
  for (let i = 0; i < 20; ++i) assert.equal(registry.getString(key, `written ${i}`, 'none'), 'x');
  process.env.XDG_CONFIG_HOME = after;
  assert.equal(registry.getString(key, 'written 0', 'none'), 'none');
});

test('a worker\'s own process.env names its store and expands its values',
  async (t) => {
    const main = freshConfigHome(t);
    const own = freshConfigHome(t);
    const lines = [valueLine('expand', 2, '<%WINSYS_WORKER_VARIABLE%>')];
    writeHive(main, [...lines, valueLine('where', 1, 'main')]);
    writeHive(own, [...lines, valueLine('where', 1, 'own')]);
    setVariable(t, 'XDG_CONFIG_HOME', main);
    setVariable(t, 'WINSYS_WORKER_VARIABLE', 'main');
    const seen = await inWorker(`
      const path = require('node:path');
      const { parentPort, workerData: { lib, own, key } } = require('node:worker_threads');
      const registry = require(path.join(lib, 'registry'));
      const registryPromises = require(path.join(lib, 'registry_promises'));
      process.env.XDG_CONFIG_HOME = own;
      process.env.WINSYS_WORKER_VARIABLE = 'the worker';
      const pending = [registryPromises.getString(key, 'where', 'none'),
        registryPromises.getString(key, 'expand', 'none')];
      Promise.all(pending).then((promised) => parentPort.postMessage({
        where: registry.getString(key, 'where', 'none'),
        expand: registry.getString(key, 'expand', 'none'),
        promised,
      }));
    `, { lib, own, key });
    assert.deepEqual(seen, { where: 'own', expand: '<the worker>',
      promised: ['own', '<the worker>'] });
    assert.equal(registry.getString(key, 'where', 'none'), 'main');
    assert.equal(registry.getString(key, 'expand', 'none'), '<main>');
  });

// process.env is the script's to replace: what its getters give or throw is what a call sees.
test('a replaced process.env names the store, and what its getter throws reaches the script',
  async (t) => {
    const replacement = freshConfigHome(t);
    writeHive(replacement, [valueLine('where', 1, 'replacement'), valueLine('expand', 2, '%X%')]);
    const saved = Object.getOwnPropertyDescriptor(process, 'env');
    t.after(() => Object.defineProperty(process, 'env', saved));
    process.env = { XDG_CONFIG_HOME: replacement, X: 'from the replacement' };
    assert.equal(registry.getString(key, 'where', 'none'), 'replacement');
    assert.equal(await registryPromises.getString(key, 'where', 'none'), 'replacement');
    assert.equal(registry.getString(key, 'expand', 'none'), 'from the replacement');
    assert.equal(await registryPromises.getString(key, 'expand', 'none'), 'from the replacement');
    // A call whose environment cannot be read writes nowhere, not even below the home folder.
    const home = freshConfigHome(t);
    const thrown = new Error('the getter threw');
    process.env = { HOME: home, get XDG_CONFIG_HOME() { throw thrown; } };
    assert.throws(() => registry.getString(key, 'where', 'none'), thrown);
    assert.throws(() => registry.setString(key, 'where', 'x'), thrown);
    await assert.rejects(registryPromises.setString(key, 'where', 'x'), thrown);
    assert.deepEqual(fs.readdirSync(home), []);
  });
