import * as addon from './registry_ext_promises.js';

export * from './registry_ext_promises.js';
export default addon;
