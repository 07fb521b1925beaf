import * as addon from './registry_promises.js';

export * from './registry_promises.js';
export default addon;
