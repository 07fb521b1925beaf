'use strict';

// registry/ext reads the store named by process.env as the calling thread sees it, at the call:
// a Promise call keeps the store of its call, a worker its own copy of process.env, and an
// expansion the caller's variables.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const ext = require('../../lib/registry_ext');
const extPromises = require('../../lib/registry_ext_promises');
const { useScratchRegistry } = require('./support/scratch_registry');

useScratchRegistry([]);
const key = 'HKCU\\Software\\winsys ext environment';
const folder = (name) => fs.mkdtempSync(path.join(os.tmpdir(), `winsys-ext-${name}-`));

test('a Promise call writes to the store of its call, whatever process.env says later',
  async () => {
    const [first, second] = [folder('first'), folder('second')];
    const original = process.env.XDG_CONFIG_HOME;
    try {
      process.env.XDG_CONFIG_HOME = first;
      const written = extPromises.setValue(key, 'v', 'REG_SZ', 'in the first');
      process.env.XDG_CONFIG_HOME = second;
      await written;
      assert.equal(ext.getValue(key, 'v'), undefined, 'not in the second store');
      process.env.XDG_CONFIG_HOME = first;
      assert.deepEqual(ext.getValue(key, 'v'), { type: 'REG_SZ', data: 'in the first' });
      assert.ok(fs.existsSync(path.join(first, 'winsys', 'registry', 'HKEY_CURRENT_USER.reg')));
    } finally {
      process.env.XDG_CONFIG_HOME = original;
      for (const made of [first, second]) fs.rmSync(made, { recursive: true, force: true });
    }
  });

test('a worker reads its own process.env: its store, its variables for an expansion',
  async () => {
    const own = folder('worker');
    try {
      const source = `
        const { parentPort, workerData } = require('node:worker_threads');
        const ext = require(workerData.ext);
        process.env.WINSYS_EXT_WORKER_VAR = 'the worker\\'s';
        ext.setValue(workerData.key, 'x', 'REG_EXPAND_SZ', '%WINSYS_EXT_WORKER_VAR%');
        const watcher = ext.watchKey(workerData.key, {}, () => {});
        watcher.close();
        parentPort.postMessage(ext.getValue(workerData.key, 'x', { expand: true }).data);
      `;
      const worker = new Worker(source, { eval: true,
        env: { ...process.env, XDG_CONFIG_HOME: own },
        workerData: { ext: path.join(__dirname, '..', '..', 'lib', 'registry_ext'), key } });
      const [expanded] = await Promise.all([
        new Promise((resolve) => worker.once('message', resolve)),
        new Promise((resolve) => worker.once('exit', resolve))]);
      assert.equal(expanded, 'the worker\'s');
      assert.ok(fs.existsSync(path.join(own, 'winsys', 'registry', 'HKEY_CURRENT_USER.reg')));
      assert.equal(ext.getValue(key, 'x'), undefined, 'the main thread\'s store is another');
      assert.equal(process.env.WINSYS_EXT_WORKER_VAR, undefined);
    } finally {
      fs.rmSync(own, { recursive: true, force: true });
    }
  });
