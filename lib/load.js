'use strict';

const path = require('path');

const packageRoot = path.join(__dirname, '..');

// Loads a built addon by name: the Release build, then the Debug build. One build folder holds
// both addons, so the file is found by its name rather than by being the only one there.
function loadAddon(name) {
  const candidates = ['Release', 'Debug'].map((configuration) =>
    path.join(packageRoot, 'build', configuration, `${name}.node`));
  for (const candidate of candidates) {
    try {
      return require(candidate);
    } catch (error) {
      // A file that exists but cannot be loaded is a real fault: report it as it is.
      if (error.code !== 'MODULE_NOT_FOUND') throw error;
    }
  }
  throw new Error(
    `winsys: the ${name} addon is not built. Tried:\n  ${candidates.join('\n  ')}\n` +
    'Build it with "npm install" (or "npm run install" in a checkout).');
}

module.exports = { loadAddon };
