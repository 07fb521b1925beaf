'use strict';

// A registry of the suite's own: a fresh store folder (XDG_CONFIG_HOME) for the Linux store, and
// on Windows, where the calls reach the real registry, the suite's scratch keys deleted before
// and after it. Call it at the top of a suite, before any registry call.

const { after } = require('node:test');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

function useScratchRegistry(scratchKeys) {
  const removeScratchKeys = () => {
    if (process.platform !== 'win32') return;
    for (const key of scratchKeys) spawnSync('reg', ['delete', key, '/f'], { stdio: 'ignore' });
  };
  const configHome = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-scratch-'));
  process.env.XDG_CONFIG_HOME = configHome;
  removeScratchKeys();
  after(() => {
    removeScratchKeys();
    fs.rmSync(configHome, { recursive: true, force: true });
  });
}

module.exports = { useScratchRegistry };
