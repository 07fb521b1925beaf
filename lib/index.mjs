// Named imports for ES modules: the same exports object that require() returns.
import root from './index.js';

export default root;
export const { isSupported } = root;
