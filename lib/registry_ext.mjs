// Named imports for ES modules: the same exports object that require() returns.
import addon from './registry_ext.js';

export default addon;
export const {
  getValue, setValue, deleteValue, createKey, deleteKey, listKeys, listValues, keyInfo, watchKey,
} = addon;
export const { RegistryError, RegistryWatcher } = addon;
