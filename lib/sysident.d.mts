import * as addon from './sysident.js';

export * from './sysident.js';
export default addon;
