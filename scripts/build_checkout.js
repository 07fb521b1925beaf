'use strict';

// npm's `dependencies` step, which npm runs after an `npm install` that changed node_modules, in
// this checkout only: never where the package is installed as a dependency, so no package
// manager counts it as an install script. It builds build/Release/winsys.node with node-gyp
// unless a binary already loads here (a prebuild, or an earlier build), so that `npm install`
// in a fresh clone leaves a binary for `npm start` and `node test/js/run.js`.
const { spawnSync } = require('child_process');
const path = require('path');

const { nodeGypCommand } = require('../lib/build_from_source');
const { binaryFile, isSupported } = require('../lib/load');

if (isSupported()) {
  const file = path.relative(process.cwd(), binaryFile());
  console.log(`winsys-native: ${file} loads; nothing to build`);
} else {
  const { command, args, shell } = nodeGypCommand(['rebuild']);
  const run = spawnSync(command, args,
    { cwd: path.join(__dirname, '..'), stdio: 'inherit', shell });
  if (run.error) throw run.error;
  process.exitCode = run.status ?? 1;
}
