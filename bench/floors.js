'use strict';

// The C floors: compiled from floors/*.c with the machine's cc into build-bench/floors at bench
// time, run once per measurement round, each printing the ns/call of its own batches.

const { execFileSync, spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const SOURCE_FOLDER = path.join(__dirname, 'floors');
const BUILD_FOLDER = path.join(__dirname, '..', 'build-bench', 'floors');

function buildFloors() {
  fs.mkdirSync(BUILD_FOLDER, { recursive: true });
  const built = {};
  for (const file of fs.readdirSync(SOURCE_FOLDER).filter((name) => name.endsWith('.c'))) {
    const name = path.basename(file, '.c');
    const output = path.join(BUILD_FOLDER, name);
    execFileSync('cc', ['-O2', '-Wall', '-o', output, path.join(SOURCE_FOLDER, file)], {
      stdio: ['ignore', 'inherit', 'inherit'],
    });
    built[name] = output;
  }
  return built;
}

// ns/call samples of floor `name`, with `args` after the batch size and count.
function runFloor(built, name, args, { batchMs, batches }) {
  const result = spawnSync(built[name], [String(batchMs), String(batches), ...args.map(String)], {
    encoding: 'utf8',
  });
  if (result.status !== 0) {
    throw new Error(`floor ${name} failed (${result.status}): ${result.stderr.trim()}`);
  }
  return result.stdout.trim().split(/\s+/).map(Number);
}

module.exports = { buildFloors, runFloor };
