import * as addon from './sysident_ext_promises.js';

export * from './sysident_ext_promises.js';
export default addon;
