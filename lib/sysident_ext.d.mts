import * as addon from './sysident_ext.js';

export * from './sysident_ext.js';
export default addon;
