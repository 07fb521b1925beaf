// Named imports for ES modules: the same exports object that require() returns.
import addon from './registry_promises.js';

export default addon;
export const { getString, getKeyValues, getUInt32, setUInt32, setString } = addon;
