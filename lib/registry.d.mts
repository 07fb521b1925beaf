import * as addon from './registry.js';

export * from './registry.js';
export default addon;
