'use strict';

// Runs the JavaScript suites that apply to this platform with `node --test`, naming each file
// (Windows' node.exe under Wine does not expand a folder). This is the one place that says
// which suites need which platform:
//   *_linux.test.js  needs the Linux registry store or the Linux stand-ins;
//   *_win.test.js    needs Windows: the real registry, WMI, storage and IP helper;
//   any other        is platform-neutral and runs everywhere.
// Extra arguments go to the test runner before the files.

const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const platformSuffixes = { linux: '_linux.test.js', win32: '_win.test.js' };

function suitesFor(platform) {
  const own = platformSuffixes[platform];
  const foreign = Object.values(platformSuffixes).filter((suffix) => suffix !== own);
  return fs.readdirSync(__dirname)
    .filter((file) => file.endsWith('.test.js'))
    .filter((file) => !foreign.some((suffix) => file.endsWith(suffix)))
    .sort()
    .map((file) => path.join(path.relative(process.cwd(), __dirname), file));
}

if (require.main === module) {
  const files = suitesFor(process.platform);
  const result = spawnSync(process.execPath, ['--test', ...process.argv.slice(2), ...files],
    { stdio: 'inherit' });
  if (result.error) throw result.error;
  process.exit(result.status ?? 1);
}

module.exports = { suitesFor };
