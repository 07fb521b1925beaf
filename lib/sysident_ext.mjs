// Named imports for ES modules: the same exports object that require() returns.
import addon from './sysident_ext.js';

export default addon;
export const { machineId, systemUuid, adapters } = addon;
