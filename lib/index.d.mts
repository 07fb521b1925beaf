import * as root from './index.js';

export * from './index.js';
export default root;
