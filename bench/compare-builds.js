'use strict';

// node bench/compare-builds.js FOLDER [FOLDER...]: every exported function of the addons in each
// FOLDER (holding winsys.node, or the older sysident.node and registry.node, such as another
// checkout's build/Release)
// against this checkout's own, in one process and in interleaved rounds, so that a change of the
// glue or the core shows as a ratio that the machine's drift does not blur.

const path = require('path');

const { measureSync, median } = require('./measure');
const { createRegistryFixture } = require('./fixture');

const ROUNDS = 7;
const TIMING = { batchMs: 10, batches: 5 };

// The calls of each function that the table times, on the same fixture for every build.
function calls(sysident, registry, fixture) {
  return [
    ['GetSerial()', () => sysident.GetSerial()],
    ['GetUuid()', () => sysident.GetUuid()],
    ['GetBiosId()', () => sysident.GetBiosId()],
    ['GetMacAddress()', () => sysident.GetMacAddress()],
    ['MacAddressExists(absent)', () => sysident.MacAddressExists('fe:ed:fa:ce:00:01')],
    ['GetHddId()', () => sysident.GetHddId()],
    ['getString (warm)', () => registry.getString(fixture.readKey, fixture.stringName, '')],
    ['getUInt32 (warm)', () => registry.getUInt32(fixture.readKey, fixture.dwordName, 0)],
    ['getKeyValues (100 values)', () => registry.getKeyValues(fixture.listKey)],
  ];
}

function loadBuild(folder) {
  const binary = path.resolve(folder, 'winsys.node');
  if (require('fs').existsSync(binary)) {
    const { sysident, registry } = require(binary);
    return { sysident, registry };
  }
  return {
    sysident: require(path.resolve(folder, 'sysident.node')),
    registry: require(path.resolve(folder, 'registry.node')),
  };
}

function main() {
  const others = process.argv.slice(2);
  if (others.length === 0) {
    console.error('usage: node bench/compare-builds.js FOLDER [FOLDER...]');
    process.exit(2);
  }
  const fixture = createRegistryFixture();
  try {
    // The binary that this checkout's entries load.
    const own = require('../lib/load').binaryFile();
    const builds = [{ folder: path.dirname(own), ...require(own) }, ...others.map((folder) =>
      ({ folder, ...loadBuild(folder) }))];
    const rows = builds.map((build) => calls(build.sysident, build.registry, fixture));
    const samples = rows.map((row) => row.map(() => []));
    for (let round = 0; round < ROUNDS; ++round) {
      for (let call = 0; call < rows[0].length; ++call) {
        rows.forEach((row, build) => samples[build][call].push(...measureSync(row[call][1], TIMING)));
      }
    }
    const header = ['function'.padEnd(28), ...builds.map((build, index) =>
      (index === 0 ? 'this checkout' : path.relative(process.cwd(), build.folder)).padStart(24))];
    console.log(header.join(''));
    rows[0].forEach(([label], call) => {
      const own = median(samples[0][call]);
      const cells = builds.map((_, build) => {
        const ns = median(samples[build][call]);
        const ratio = build === 0 ? '' : ` (${(own / ns).toFixed(2)}x)`;
        return `${ns.toFixed(0)} ns${ratio}`.padStart(24);
      });
      console.log(`${label.padEnd(28)}${cells.join('')}`);
    });
    console.log('(x) = this checkout\'s ns/call divided by that build\'s');
  } finally {
    fixture.remove();
  }
}

main();
