'use strict';

// The package's folder, where lib/load.js looks for a local build and the prebuilds, and each
// shipped prebuild as a literal require of its own (the targets of lib/targets.js). A bundler
// follows each literal request and carries every binary, whatever the machine that bundles
// (webpack's asset relocator and node-loader, @vercel/nft, esbuild's copy loader), so that a
// bundle made on Linux or macOS runs on Windows. Nothing is loaded until the loader asks for the
// running target's binary.
module.exports = {
  // Undefined in an ES module bundle, which has no __dirname: only the bundled binaries serve.
  folder: typeof __dirname === 'string' ? __dirname : undefined,
  prebuilt: {
    'win32-x64': () => require('./prebuilds/win32-x64/node.napi.node'),
    'linux-x64': () => require('./prebuilds/linux-x64/node.napi.node'),
    'win32-ia32': () => require('./prebuilds/win32-ia32/node.napi.node'),
    'win32-arm64': () => require('./prebuilds/win32-arm64/node.napi.node'),
    'linux-arm64': () => require('./prebuilds/linux-arm64/node.napi.node'),
  },
};
