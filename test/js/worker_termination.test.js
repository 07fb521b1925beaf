'use strict';

// A worker's termination, at any point in a call, ends that worker and never the process, and a
// call cut short changes nothing.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const registry = require('../../lib/registry');
const { useScratchRegistry } = require('./support/scratch_registry');

const scratchKey = 'HKEY_CURRENT_USER\\Software\\winsys terminations';
useScratchRegistry([scratchKey]);

test('terminating workers during calls and during conversions never ends the process', () => {
  const rounds = 25;
  const child = spawnSync(process.execPath,
    [path.join(__dirname, 'support', 'terminate_workers.js'), String(rounds)],
    { encoding: 'utf8', timeout: 240000 });
  assert.equal(child.error, undefined);
  assert.deepEqual({ status: child.status, signal: child.signal }, { status: 0, signal: null },
    child.stderr);
  assert.equal(child.stdout.trim(), `survived ${rounds}`);
});

// A write whose argument the worker was still converting when it was terminated: [function,
// position of the argument, its conversion method].
const cutShortWrites = [
  ['setUInt32', 2, 'valueOf'],
  ['setUInt32', 1, 'toString'],
  ['setString', 2, 'toString'],
  ['setString', 0, 'toString'],
];

const where = `${scratchKey}\\cut short`;
function storePreviousValues() {
  assert.equal(registry.setUInt32(where, 'number', 1234), true);
  assert.equal(registry.setString(where, 'text', 'previous'), true);
}
function assertPreviousValues(label) {
  assert.equal(registry.getUInt32(where, 'number', 0), 1234, label);
  assert.equal(registry.getString(where, 'text', 'missing'), 'previous', label);
}
// The arguments of a write that would replace the previous value, one of them `conversion`.
function writeArguments(fn, position, conversion) {
  const args = fn === 'setUInt32' ? [where, 'number', 99] : [where, 'text', 'overwritten'];
  args[position] = conversion;
  return args;
}

// How the worker ends while the conversion runs: terminated by the test, or by its own
// process.exit().
const endings = ['terminate', 'exit'];

test('a write whose conversion the worker\'s end cuts short leaves the stored value', async () => {
  storePreviousValues();
  const source = `
    const { parentPort, workerData: { registryEntry, fn, args, position, method, ending } } =
      require('node:worker_threads');
    const registry = require(registryEntry);
    args[position] = { [method]() {
      if (ending === 'exit') process.exit(0);
      // Tells the test that the conversion runs, then runs until the worker is terminated.
      parentPort.postMessage('converting');
      for (;;);
    } };
    registry[fn](...args);
    parentPort.postMessage('the call went on');`;
  for (const ending of endings) {
    for (const [fn, position, method] of cutShortWrites) {
      const label = `${fn}, argument ${position}, ${method}, ${ending}`;
      const worker = new Worker(source, { eval: true, workerData: {
        registryEntry: require.resolve('../../lib/registry'), fn, position, method, ending,
        args: writeArguments(fn, position, null),
      } });
      const exited = new Promise((resolve) => worker.once('exit', resolve));
      const message = await new Promise((resolve, reject) => {
        worker.once('message', resolve);
        worker.once('error', reject);
        exited.then(() => resolve('exited'));
      });
      if (ending === 'terminate') {
        assert.equal(message, 'converting', label);
        await worker.terminate();
      } else {
        assert.equal(message, 'exited', label);
      }
      await exited;
      assertPreviousValues(label);
    }
  }
});

// registry/ext's setValue returns nothing when it is done, and throws when it is not. In a worker
// that terminate() is stopping, the engine may still run a few statements after a call that it
// let neither return nor throw (seen on Node 26): the script must not take that for a write done.
test('no write of a worker being terminated is taken for done unless it is stored', async () => {
  const ext = require('../../lib/registry_ext');
  const key = `${scratchKey}\\acknowledged`;
  ext.createKey(key);
  const source = `
    const { parentPort, workerData: { extEntry, key, name } } = require('node:worker_threads');
    const ext = require(extEntry);
    for (let i = 0; ; ++i) {
      ext.setValue(key, name, 'REG_DWORD', i);
      parentPort.postMessage(i);
      // Now and then a stretch of script without calls, which the stop can also land in.
      if (i % 10 === 0) { const until = Date.now() + 2; while (Date.now() < until); }
    }`;
  const lost = [];
  for (let round = 0; round < 40; ++round) {
    const name = `round ${round}`;
    const worker = new Worker(source, { eval: true,
      workerData: { extEntry: require.resolve('../../lib/registry_ext'), key, name } });
    let acknowledged = -1;
    worker.on('message', (i) => { acknowledged = i; });
    await new Promise((resolve) => worker.once('online', resolve));
    await new Promise((resolve) => setTimeout(resolve, 10 + (round % 8) * 10));
    await worker.terminate();
    const stored = ext.getValue(key, name)?.data ?? -1;
    if (stored < acknowledged) lost.push(`${name}: ${acknowledged} acknowledged, ${stored} stored`);
  }
  assert.deepEqual(lost, []);
});
