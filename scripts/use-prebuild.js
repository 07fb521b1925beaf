'use strict';

// The install step's first choice: exits 0 when the prebuilt binaries of this platform load here,
// so that nothing is compiled; otherwise 1, and the install builds with node-gyp instead.
const fs = require('fs');
const { addonNames, candidatePaths } = require('../lib/load');

for (const name of addonNames()) {
  const [prebuilt] = candidatePaths(name);
  try {
    if (!fs.existsSync(prebuilt)) throw new Error('not found');
    require(prebuilt);
  } catch (error) {
    console.log(`winsys: no usable prebuilt ${name} addon (${error.message.split('\n')[0]}); building it`);
    process.exit(1);
  }
}
console.log('winsys: using the prebuilt binaries');
