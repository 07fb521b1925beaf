import * as addon from './registry_ext.js';

export * from './registry_ext.js';
export default addon;
