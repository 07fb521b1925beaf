'use strict';

// The Promise forms: the same functions in the same order, each settling with exactly what the
// synchronous form returns or throws for the same arguments, in the main thread and in workers,
// with many calls at once; Promise constructors that a script swaps in change nothing.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const { loadBothForms, compareForms } = require('./support/both_forms');
const { useScratchRegistry } = require('./support/scratch_registry');

const scratchKey = 'Software\\winsys promise forms';
useScratchRegistry([`HKEY_CURRENT_USER\\${scratchKey}`]);

const { sync, promises } = loadBothForms();

test('each Promise entry has the functions of its synchronous entry, in their order', async () => {
  for (const addon of ['sysident', 'registry']) {
    assert.deepEqual(Object.keys(promises[addon]), Object.keys(sync[addon]), addon);
  }
  for (const specifier of ['../../lib/sysident_promises.mjs', '../../lib/registry_promises.mjs']) {
    const namespace = await import(specifier);
    const entry = require(specifier.replace('.mjs', '.js'));
    assert.equal(namespace.default, entry);
    for (const name of Object.keys(entry)) assert.equal(namespace[name], entry[name], name);
  }
});

test('every case gives the same result in both forms, in the main thread', async () => {
  assert.deepEqual(await compareForms(`${scratchKey}\\main`), []);
});

test('every case gives the same result in both forms, in a worker', async () => {
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    require(workerData.support).compareForms(workerData.scratchKey)
      .then((differences) => parentPort.postMessage(differences));`;
  const worker = new Worker(source, { eval: true, workerData: {
    support: require.resolve('./support/both_forms'), scratchKey: `${scratchKey}\\worker`,
  } });
  const differences = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  assert.deepEqual(differences, []);
});

test('a conversion that throws rejects with that very exception, and the next call answers',
  async () => {
    const failure = new Error('conversion refused');
    const hostile = { toString() { throw failure; } };
    await assert.rejects(promises.registry.setString(hostile, 'name', 'value'),
      (error) => error === failure);
    await assert.rejects(promises.sysident.MacAddressExists(hostile), (error) => error === failure);
    assert.equal(await promises.sysident.MacAddressExists('not an address'), false);
  });

test('many calls at once: every write lands and every read gets its own value', async () => {
  const where = `HKEY_CURRENT_USER\\${scratchKey}\\many`;
  const count = 200;
  const names = Array.from({ length: count }, (_, i) => `value ${i}`);
  const written = await Promise.all(names.map((name, i) =>
    (i % 2 ? promises.registry.setString(where, name, `text ${i}`)
      : promises.registry.setUInt32(where, name, i))));
  assert.deepEqual(written, names.map(() => true));
  // Five reads of each value, all in flight together.
  const reads = await Promise.all(Array.from({ length: 5 * count }, (_, k) => {
    const i = k % count;
    return i % 2 ? promises.registry.getString(where, names[i], 'missing')
      : promises.registry.getUInt32(where, names[i], -1);
  }));
  reads.forEach((value, k) => {
    const i = k % count;
    assert.equal(value, i % 2 ? `text ${i}` : i, names[i]);
  });
  const [listed] = await promises.registry.getKeyValues(`${scratchKey}\\many`);
  assert.deepEqual([...listed].sort(), [...names].sort());
});

test('Promise constructors that a script swaps in are never used, and their executors reach ' +
  'nothing', () => {
  // A fresh process, so that the swap is in place while the entries load.
  const child = spawnSync(process.execPath,
    [path.join(__dirname, 'support', 'promise_constructor_swaps.js'), '100'],
    { encoding: 'utf8', timeout: 120000 });
  assert.equal(child.error, undefined);
  assert.deepEqual({ status: child.status, signal: child.signal }, { status: 0, signal: null },
    child.stderr);
  assert.deepEqual(JSON.parse(child.stdout),
    { constructorCalls: 0, notIntrinsic: 0, wrongResults: 0 });
});
