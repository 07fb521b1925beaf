'use strict';

// The package as npm installed it into an application (test/js/support/installed_app.js, which
// the Windows layers of npm test run first): both entries and both Promise entries load in this
// node.exe from the installed copy's own prebuild and answer as the checkout's binary does.

const test = require('node:test');
const assert = require('node:assert/strict');
const { createRequire } = require('node:module');
const path = require('node:path');

const { useScratchRegistry } = require('./support/scratch_registry');
const { exportNames } = require('../../lib/export_names');

const scratchPath = 'HKEY_CURRENT_USER\\Software\\winsys installed package';
useScratchRegistry([scratchPath]);

const app = process.env.WINSYS_INSTALLED_APP;
const skip = app ? false : 'WINSYS_INSTALLED_APP names no installed application ' +
  '(npm test sets it: node test/js/support/installed_app.js FOLDER)';

// Resolved as the application's own code resolves it: from inside this checkout, the package's
// name would resolve to the checkout itself.
function installed(entry) {
  const file = createRequire(path.join(path.resolve(app), 'package.json'))
    .resolve(`winsys-native/${entry}`);
  return { file, exports: require(file) };
}

test('every entry loads from the installed package, through its own prebuild', { skip }, () => {
  const packageFolder = path.join(path.resolve(app), 'node_modules', 'winsys-native');
  for (const entry of ['sysident', 'registry', 'sysident/promises', 'registry/promises',
    'sysident/ext', 'sysident/ext/promises']) {
    const { file, exports } = installed(entry);
    assert.ok(file.startsWith(packageFolder + path.sep), file);
    // sysident/ext/promises is the part sysidentExtPromises.
    const part = entry.replace(/\/([a-z])/g, (_, letter) => letter.toUpperCase());
    assert.deepEqual(Object.keys(exports), exportNames[part], entry);
  }
  // registry/ext's entries have their classes beside the functions.
  for (const [entry, part, classes] of [
    ['registry/ext', 'registryExt', ['RegistryError', 'RegistryWatcher']],
    ['registry/ext/promises', 'registryExtPromises', ['RegistryError']]]) {
    const { file, exports } = installed(entry);
    assert.ok(file.startsWith(packageFolder + path.sep), file);
    assert.deepEqual(Object.keys(exports), [...exportNames[part], ...classes], entry);
  }
  // The loader that the installed package itself uses, wherever npm placed it.
  const binary = createRequire(path.join(packageFolder, 'package.json'))('./lib/load.js')
    .binaryFile();
  assert.equal(binary, path.join(packageFolder, 'prebuilds', `${process.platform}-${process.arch}`,
    'node.napi.node'));
});

test('the installed package answers as the checkout\'s binary does', { skip }, async () => {
  const sysident = installed('sysident').exports;
  const registry = installed('registry').exports;
  const checkoutSysident = require('../../lib/sysident');
  const checkoutRegistry = require('../../lib/registry');
  const address = checkoutSysident.GetMacAddress();
  for (const name of ['GetHddId', 'GetBiosId', 'GetMacAddress', 'GetSerial', 'GetUuid']) {
    assert.equal(sysident[name](), checkoutSysident[name](), name);
  }
  assert.equal(sysident.MacAddressExists(address), checkoutSysident.MacAddressExists(address));

  // Written by one copy, read by the other: both reach the same registry.
  assert.equal(registry.setString(scratchPath, 'text', 'installed \u00e9'), true);
  assert.equal(checkoutRegistry.getString(scratchPath, 'text', 'none'), 'installed \u00e9');
  assert.equal(registry.setUInt32(scratchPath, 'number', -2), true);
  assert.equal(checkoutRegistry.getUInt32(scratchPath, 'number', 0), -2);
  const key = scratchPath.slice('HKEY_CURRENT_USER\\'.length);
  assert.deepEqual(registry.getKeyValues(key), checkoutRegistry.getKeyValues(key));

  const registryPromises = installed('registry/promises').exports;
  const sysidentPromises = installed('sysident/promises').exports;
  assert.equal(await registryPromises.getString(scratchPath, 'text', 'none'), 'installed \u00e9');
  assert.equal(await sysidentPromises.GetBiosId(), checkoutSysident.GetBiosId());
});
