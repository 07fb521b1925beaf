'use strict';

// How the addons meet their host: the exports, ES module imports, reloading, and worker threads.

const test = require('node:test');
const assert = require('node:assert/strict');
const os = require('node:os');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const { useScratchRegistry } = require('./support/scratch_registry');

const { exportNames } = require('../../lib/export_names');
const sysident = require('../../lib/sysident');
const registry = require('../../lib/registry');

const sysidentNames = exportNames.sysident;
const registryNames = exportNames.registry;

const scratchPath = 'HKEY_CURRENT_USER\\Software\\winsys addon hosts';
useScratchRegistry([scratchPath]);

// The order in which scripts have always met the functions (Object.keys, for...in, a spread),
// written out here: lib/export_names.js is what the loader holds a binary to, so a change to it
// and to the binary together would pass any comparison with it.
const publishedOrder = {
  sysident: ['GetHddId', 'GetBiosId', 'GetMacAddress', 'GetSerial', 'GetUuid',
    'MacAddressExists'],
  registry: ['getString', 'getKeyValues', 'getUInt32', 'setUInt32', 'setString'],
};

test('the root entry says the addons run here, where its entries load', () => {
  // On each CPU's own Node.js (the emulated layers too), and in a renamed host.
  assert.equal(require('../../lib/index').isSupported(), true);
  assert.equal(typeof sysident.GetMacAddress(), 'string');
});

test('exports exactly their functions, in the order that scripts have always seen', async () => {
  const entries = { sysident, registry,
    'sysident/promises': require('../../lib/sysident_promises'),
    'registry/promises': require('../../lib/registry_promises') };
  for (const [entry, exportsObject] of Object.entries(entries)) {
    assert.deepEqual(Object.keys(exportsObject), publishedOrder[entry.split('/')[0]], entry);
    // The ES module's namespace lists its names sorted, so only the default export shows order.
    const namespace = await import(`winsys-native/${entry}`);
    assert.deepEqual(Object.keys(namespace.default), publishedOrder[entry.split('/')[0]], entry);
  }
  for (const fn of [...Object.values(sysident), ...Object.values(registry)]) {
    assert.equal(typeof fn, 'function');
  }
  assert.equal(require('winsys-native/sysident'), sysident);
  assert.equal(require('winsys-native/registry'), registry);
});

test('ES modules get every function as a named import and the exports object as default',
  async () => {
    for (const [specifier, exportsObject] of [['winsys-native/sysident', sysident],
      ['winsys-native/registry', registry]]) {
      const namespace = await import(specifier);
      assert.equal(namespace.default, exportsObject);
      assert.deepEqual(Object.keys(namespace).filter((key) => key !== 'default').sort(),
        Object.keys(exportsObject).sort());
      for (const name of Object.keys(exportsObject)) {
        assert.equal(namespace[name], exportsObject[name], `${specifier} ${name}`);
      }
    }
  });

test('GetSerial and GetUuid return undefined, with or without arguments', () => {
  for (const fn of [sysident.GetSerial, sysident.GetUuid]) {
    assert.equal(fn(), undefined);
    assert.equal(fn(1, 'x', {}), undefined);
  }
});

test('an argument whose conversion throws reaches the script as its own exception', () => {
  const failure = new Error('conversion refused');
  assert.throws(() => sysident.MacAddressExists({ toString() { throw failure; } }),
    (error) => error === failure);
  assert.throws(() => sysident.MacAddressExists(Symbol('address')), TypeError);
  // Nothing is left pending: the next call answers normally.
  assert.equal(sysident.MacAddressExists('not an address'), false);
});

// Addresses whose lookup each context must answer as the main thread does: libuv's own list, the
// first adapter's, and forms that must not match. A worker that loses the adapter list differs
// from the main thread wherever the host has an adapter with a hardware address; one that loses
// the disk's serial, only where the disk has one (not under Wine).
const probedAddresses = [...new Set([
  ...Object.values(os.networkInterfaces()).flat().map((entry) => entry.mac),
  sysident.GetMacAddress(),
])].flatMap((address) => [address, address.toUpperCase().replace(/:/g, '-')]);

// What one context sees of both addons; the same in every thread and after every reload.
function observe(sysidentExports, registryExports, valueName, addresses) {
  return {
    sysident: Object.keys(sysidentExports),
    registry: Object.keys(registryExports),
    hddId: sysidentExports.GetHddId(),
    biosId: sysidentExports.GetBiosId(),
    mac: sysidentExports.GetMacAddress(),
    macExists: addresses.map((address) => sysidentExports.MacAddressExists(address)),
    written: registryExports.setString(scratchPath, valueName, `value of ${valueName}`),
    read: registryExports.getString(scratchPath, valueName, 'missing'),
  };
}

// The main thread's own answers, taken once at load, so that a context is compared with them
// exactly and not with its own.
const mainThreadIdentifiers = {
  hddId: sysident.GetHddId(),
  biosId: sysident.GetBiosId(),
  mac: sysident.GetMacAddress(),
  macExists: probedAddresses.map((address) => sysident.MacAddressExists(address)),
};

function expectedObservation(valueName) {
  return {
    sysident: sysidentNames,
    registry: registryNames,
    ...mainThreadIdentifiers,
    written: true,
    read: `value of ${valueName}`,
  };
}

test('the addons load again after require.cache is cleared, and both loads keep working', () => {
  // One binary holds both addons.
  const addonFiles = Object.keys(require.cache).filter((file) => file.endsWith('.node'));
  assert.equal(addonFiles.length, 1, addonFiles.join(', '));
  // The loader is lib/ and binding.js, which finds the binary.
  const libFolder = path.join(__dirname, '..', '..', 'lib');
  const binding = require.resolve('../../binding');
  for (const file of Object.keys(require.cache)) {
    if (file.endsWith('.node') || file.startsWith(libFolder) || file === binding) {
      delete require.cache[file];
    }
  }
  const reloadedSysident = require('../../lib/sysident');
  const reloadedRegistry = require('../../lib/registry');
  assert.notEqual(reloadedSysident, sysident);
  assert.deepEqual(observe(reloadedSysident, reloadedRegistry, 'reloaded', probedAddresses),
    expectedObservation('reloaded'));
  assert.deepEqual(observe(sysident, registry, 'first load', probedAddresses),
    expectedObservation('first load'));
});

function runWorker(index) {
  const lib = path.join(__dirname, '..', '..', 'lib');
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const sysident = require(${JSON.stringify(path.join(lib, 'sysident'))});
    const registry = require(${JSON.stringify(path.join(lib, 'registry'))});
    const scratchPath = ${JSON.stringify(scratchPath)};
    parentPort.postMessage((${observe.toString()})(sysident, registry, workerData.valueName,
      workerData.addresses));`;
  return new Promise((resolve, reject) => {
    const worker = new Worker(source,
      { eval: true, workerData: { valueName: `worker ${index}`, addresses: probedAddresses } });
    worker.once('message', resolve);
    worker.once('error', reject);
  });
}

test('both addons load and answer in several workers at once, beside the main thread', async () => {
  const workerCount = 4;
  const results = await Promise.all(
    Array.from({ length: workerCount }, (_, index) => runWorker(index)));
  results.forEach((result, index) =>
    assert.deepEqual(result, expectedObservation(`worker ${index}`), `worker ${index}`));
  assert.deepEqual(observe(sysident, registry, 'main', probedAddresses),
    expectedObservation('main'));
});
