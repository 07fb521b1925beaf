'use strict';

// npm's `prepare` step, which runs in this checkout only (`npm install` here, `npm pack`), never
// where the package is installed from the registry: builds build/Release/winsys.node with node-gyp
// unless a binary already loads here (a prebuild, or an earlier build), so that `npm install &&
// npm start` works in a fresh clone.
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
