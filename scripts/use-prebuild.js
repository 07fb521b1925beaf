'use strict';

// The install step's first choice: exits 0 when the prebuilt binary of this platform loads here
// with every addon in it, so that nothing is compiled; otherwise 1, and the install builds with
// node-gyp instead.
const fs = require('fs');
const { addonNames, candidatePaths } = require('../lib/load');

const [prebuilt] = candidatePaths();
try {
  if (!fs.existsSync(prebuilt)) throw new Error('not found');
  const binary = require(prebuilt);
  const missing = addonNames().filter((name) => typeof binary[name] !== 'object');
  if (missing.length > 0) throw new Error(`it has no ${missing.join(', ')}`);
} catch (error) {
  console.log(`winsys: no usable prebuilt binary (${error.message.split('\n')[0]}); building it`);
  process.exit(1);
}
console.log('winsys: using the prebuilt binary');
