'use strict';

// The one native binary, found as node-gyp-build finds it: a local build (build/Release, then
// build/Debug) before prebuilds/<platform>-<arch>/node.napi.node. Bundlers' asset tracers
// (webpack's asset relocator, @vercel/nft) recognise exactly this call in the package's own
// folder and copy the binary it names, so it stays literal, here. lib/load.js checks what it gives.
module.exports = require('node-gyp-build')(__dirname);
