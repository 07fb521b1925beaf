'use strict';

// The Win32 registry read through our layer under Wine (bench/wine/registry_read_bench.exe, a
// MinGW build of registry/values.cc over registry/platform_win.cc) against what the most used
// registry package does for each read: spawn `reg query` under the same Wine.

const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const { median } = require('./measure');

const repoRoot = path.join(__dirname, '..');
const BUILD_FOLDER = path.join(repoRoot, 'build-bench', 'windows-wine');
const WINE_PREFIX = path.join(repoRoot, 'build-bench', 'wineprefix');
const TOOLS = ['wine', 'wineserver', 'cmake', 'x86_64-w64-mingw32-g++-posix'];

function have(tool) {
  return (process.env.PATH || '').split(path.delimiter)
    .some((folder) => fs.existsSync(path.join(folder, tool)));
}

// Runs a command to its end and gives its standard output. The output goes through a file, not
// a pipe: the Wine services that a program starts stay with the server and would hold a pipe
// open for as long as it runs.
function run(command, args, { env = process.env } = {}) {
  const outputFolder = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-wine-'));
  const outputPath = path.join(outputFolder, 'output');
  const output = fs.openSync(outputPath, 'w');
  try {
    const result = spawnSync(command, args, { env, stdio: ['ignore', output, output] });
    const text = fs.readFileSync(outputPath, 'utf8');
    if (result.status !== 0) {
      throw new Error(`${command} ${args.join(' ')} failed (${result.status}):\n${text.trim()}`);
    }
    return text;
  } finally {
    fs.closeSync(output);
    fs.rmSync(outputFolder, { recursive: true, force: true });
  }
}

function buildBenchmark() {
  if (!fs.existsSync(path.join(BUILD_FOLDER, 'CMakeCache.txt'))) {
    run('cmake', ['-S', path.join(__dirname, 'wine'), '-B', BUILD_FOLDER,
      `-DCMAKE_TOOLCHAIN_FILE=${path.join(repoRoot, 'cmake', 'mingw-w64.cmake')}`,
      '-DCMAKE_BUILD_TYPE=Release']);
  }
  run('cmake', ['--build', BUILD_FOLDER, '-j', '8', '--target', 'registry_read_bench']);
  return path.join(BUILD_FOLDER, 'registry_read_bench.exe');
}

// { oursNs, referenceNs } as medians over `rounds` rounds, or { skipped: reason }.
function measureWineRegistryRead({ rounds, batchMs, batches, spawnsPerRound = 3 }) {
  const missing = TOOLS.filter((tool) => !have(tool));
  if (missing.length) {
    return { skipped: `needs ${missing.join(', ')} (apt-get install wine64 g++-mingw-w64-x86-64)` };
  }
  const executable = buildBenchmark();
  fs.mkdirSync(WINE_PREFIX, { recursive: true });
  const env = { ...process.env, WINEPREFIX: WINE_PREFIX, WINEDEBUG: '-all' };
  const options = { env };
  try {
    // Keeps one server for the whole measurement, so that no spawn pays for starting it.
    run('wineserver', ['-p'], { env });
    // The first run may create the prefix; it also stores the value that both sides read.
    run('wine', [executable, '1', '1'], options);
    const ours = [];
    const theirs = [];
    for (let round = 0; round < rounds; ++round) {
      ours.push(...run('wine', [executable, String(batchMs), String(batches)], options)
        .trim().split(/\s+/).map(Number));
      for (let i = 0; i < spawnsPerRound; ++i) {
        const start = process.hrtime.bigint();
        const output = run('wine', ['reg', 'query', 'HKCU\\Software\\WinsysBench', '/v', 'name'],
          options);
        theirs.push(Number(process.hrtime.bigint() - start));
        if (!output.includes('text of the benchmark value')) {
          throw new Error(`reg query did not find the value:\n${output}`);
        }
      }
    }
    return { oursNs: median(ours), referenceNs: median(theirs) };
  } finally {
    spawnSync('wineserver', ['-k'], { env });
  }
}

module.exports = { measureWineRegistryRead };
