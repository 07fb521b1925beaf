'use strict';

const fs = require('fs');
const path = require('path');

const packageRoot = path.join(__dirname, '..');
const platformTag = `${process.platform}-${process.arch}`;

// The parts of the one binary, each an object of functions: the addons, their Promise forms, and
// the store's checker, which exists only where the store does.
function addonNames(platform = process.platform) {
  const parts = ['sysident', 'registry', 'sysidentPromises', 'registryPromises'];
  return platform === 'win32' ? parts : [...parts, 'storecheck'];
}

// Where the binary may be, in the order tried: the one shipped for this platform, then a local
// build.
function candidatePaths(root = packageRoot) {
  return [
    path.join(root, 'prebuilds', platformTag, 'node.napi.node'),
    path.join(root, 'build', 'Release', 'winsys.node'),
    path.join(root, 'build', 'Debug', 'winsys.node'),
  ];
}

// Loads the binary, or throws an error that names every path tried and what happened there.
function loadBinary(root = packageRoot) {
  const tried = [];
  for (const candidate of candidatePaths(root)) {
    if (!fs.existsSync(candidate)) {
      tried.push(`${candidate}: not found`);
      continue;
    }
    try {
      return require(candidate);
    } catch (error) {
      // A binary for another C library or system release fails to load; a local build may not.
      tried.push(`${candidate}: ${error.message.split('\n')[0]}`);
    }
  }
  const advice = fs.existsSync(path.join(root, 'prebuilds', platformTag))
    ? ''
    : `winsys ships no prebuilt binary for ${platformTag}, and there is no local build. `;
  throw new Error(
    `winsys: the binary could not be loaded. ${advice}Tried:\n  ${tried.join('\n  ')}\n` +
    'Build it with "npm rebuild winsys" (node-gyp with a C++ compiler; on Windows, MSVC).');
}

// One part of the binary by name.
function loadAddon(name) {
  const part = loadBinary()[name];
  if (part === undefined) throw new Error(`winsys: the binary has no ${name} addon`);
  return part;
}

module.exports = { loadAddon, loadBinary, candidatePaths, addonNames };
