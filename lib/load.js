'use strict';

const fs = require('fs');
const path = require('path');

const packageRoot = path.join(__dirname, '..');
const platformTag = `${process.platform}-${process.arch}`;

// The addons built for a platform: the store's checker exists only where the store does.
function addonNames(platform = process.platform) {
  return platform === 'win32' ? ['sysident', 'registry'] : ['sysident', 'registry', 'storecheck'];
}

// Where an addon may be, in the order tried: the binary shipped for this platform, then a local
// build. One folder holds both addons, so each is found by its own name.
function candidatePaths(name) {
  return [
    path.join(packageRoot, 'prebuilds', platformTag, `${name}.node`),
    path.join(packageRoot, 'build', 'Release', `${name}.node`),
    path.join(packageRoot, 'build', 'Debug', `${name}.node`),
  ];
}

// Loads an addon by name, or throws an error that names every path tried and what happened there.
function loadAddon(name) {
  const tried = [];
  for (const candidate of candidatePaths(name)) {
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
  const advice = fs.existsSync(path.join(packageRoot, 'prebuilds', platformTag))
    ? ''
    : `winsys ships no prebuilt binary for ${platformTag}, and there is no local build. `;
  throw new Error(
    `winsys: the ${name} addon could not be loaded. ${advice}Tried:\n  ${tried.join('\n  ')}\n` +
    'Build it with "npm rebuild winsys" (node-gyp with a C++ compiler; on Windows, MSVC).');
}

module.exports = { loadAddon, candidatePaths, addonNames };
