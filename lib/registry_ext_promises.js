'use strict';

// The Promise forms of winsys-native/registry/ext, every function but watchKey: each resolves
// with what the synchronous form returns and rejects with what it throws. The arguments are read
// at the call; the work runs off the calling thread.
const native = require('./load').loadAddon('registryExtPromises');
const { exportNames } = require('./export_names');
const { RegistryError, withRegistryErrors } = require('./registry_ext_error');

const functions = Object.fromEntries(exportNames.registryExtPromises.map((name) =>
  [name, withRegistryErrors(native, name, true)]));

module.exports = { ...functions, RegistryError };
