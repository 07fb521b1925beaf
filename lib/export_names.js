'use strict';

// The functions of each part of the native binary, in the order in which scripts see them: each
// entry of the package is one part. The loader refuses a binary whose part differs, and the tests
// read the same lists.
const sysident = ['GetHddId', 'GetBiosId', 'GetMacAddress', 'GetSerial', 'GetUuid',
  'MacAddressExists'];
const registry = ['getString', 'getKeyValues', 'getUInt32', 'setUInt32', 'setString'];
// registry/ext: every function in both forms but watchKey, which is synchronous only.
const registryExtPromises = ['getValue', 'setValue', 'deleteValue', 'createKey', 'deleteKey',
  'listKeys', 'listValues', 'keyInfo'];
const registryExt = [...registryExtPromises, 'watchKey'];
const sysidentExt = ['machineId', 'systemUuid', 'adapters'];
const exportNames = {
  sysident,
  registry,
  // The same functions as Promises.
  sysidentPromises: sysident,
  registryPromises: registry,
  // winsys-native/sysident/ext and its Promise forms.
  sysidentExt,
  sysidentExtPromises: sysidentExt,
  registryExt,
  registryExtPromises,
  // `winsys check`: the store of .reg files exists only where there is no registry.
  storecheck: ['checkStore'],
};

// The parts that the binary of a platform holds.
function partsOf(platform) {
  return Object.keys(exportNames).filter((part) => part !== 'storecheck' || platform === 'linux');
}

module.exports = { exportNames, partsOf };
