import * as addon from './sysident_promises.js';

export * from './sysident_promises.js';
export default addon;
