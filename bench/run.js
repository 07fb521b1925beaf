'use strict';

// `npm run bench`: every exported function of both addons against its floor and against what a
// user would pick instead, all measured in this run, with the figures to reach printed beside
// them. Absolute times drift on shared machines; the ratios are what to read.
//
//   npm run bench                 the table (about 30 s), the Wine registry row last, then the
//                                 registry store's scaling and targets (bench/scaling.js; about
//                                 2 minutes today, since calls that take seconds are measured)
//   npm run bench -- --no-wine    the same without the Wine row
//   npm run bench -- --scaling    the registry store's scaling and targets alone
//   npm run bench -- --promises   the rows of the Promise forms alone
//   npm run bench -- --ext        the rows of sysident/ext alone, with machineId() under Wine
//   npm run bench -- --registry-ext the registry/ext rows alone, here and under Wine
//                                 (bench/registry_ext.js)
//   npm run bench -- --memory     RSS growth over 10^6 calls and the valgrind leak check instead
//                                 (bench/memory.js)
//   npm run bench -- --emulated   one row for each prebuild that runs here under emulation only,
//                                 for information (bench/emulated.js; about a minute)

const { spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const { measureSync, measureAsync, measureAsyncSerial, median } = require('./measure');
const { buildFloors, runFloor } = require('./floors');
const { createRegistryFixture } = require('./fixture');
const { measureWineRegistryRead } = require('./wine');
const { formatTable, judge } = require('./table');
const { runScaling } = require('./scaling');
const { defineExtRows, measureMachineIdUnderWine } = require('./sysident_ext');

// Rounds interleave a function with its references, so that a drift of the machine during the
// run touches both sides of a ratio alike.
const ROUNDS = 7;
const TIMING = { batchMs: 10, batches: 9 };
const PEER_CALLS_PER_ROUND = 4;

const args = process.argv.slice(2);

if (args.includes('--memory')) {
  const memory = spawnSync(
    process.execPath,
    ['--expose-gc', path.join(__dirname, 'memory.js'), ...args.filter((a) => a !== '--memory')],
    { stdio: 'inherit' });
  process.exit(memory.status ?? 1);
}

if (args.includes('--registry-ext')) {
  const registryExt = spawnSync(process.execPath,
    [path.join(__dirname, 'registry_ext.js'), ...args.filter((a) => a !== '--registry-ext')],
    { stdio: 'inherit' });
  process.exit(registryExt.status ?? 1);
}

if (args.includes('--emulated')) {
  const emulated = spawnSync(process.execPath, [path.join(__dirname, 'emulated.js')],
    { stdio: 'inherit' });
  process.exit(emulated.status ?? 1);
}

// The Promise forms beside the floor of one thread-pool round trip: Node's own fs.promises.stat
// of the hive, one call at a time and 1,000 at once. A row with `runAsync` is timed by awaited
// calls; `perRun` says how many calls one run makes, so that the figures are per call.
const CONCURRENT_READS = 1000;
function definePromiseRows({ registry, registryPromises, fixture }) {
  const read = () => registryPromises.getString(fixture.readKey, fixture.stringName, '');
  const stat = () => fs.promises.stat(fixture.hivePath);
  const atOnce = (call) => () => Promise.all(Array.from({ length: CONCURRENT_READS }, call));
  return [
    {
      name: 'getString, Promise form (warm)',
      runAsync: read,
      references: [
        { label: 'fs.promises.stat(hive)', async: stat, target: { atMost: 1.5 } },
        { label: 'getString, synchronous',
          sync: () => registry.getString(fixture.readKey, fixture.stringName, '') },
      ],
    },
    {
      name: `getString, Promise form, ${CONCURRENT_READS.toLocaleString('en-US')} at once`,
      runAsync: atOnce(read),
      perRun: CONCURRENT_READS,
      references: [{
        label: `${CONCURRENT_READS.toLocaleString('en-US')} fs.promises.stat(hive) at once`,
        async: atOnce(stat), target: { atMost: 1.5 },
      }],
    },
  ];
}

// Rows of the table: the function as a script calls it, and what it is held against.
// A reference is a C floor (`floor`), a synchronous Node.js call (`sync`) or an asynchronous peer
// (`peer`). A target is `atMost` (ours / reference) or `fasterBy` (reference / ours).
function defineRows({ sysident, registry, si, fixture, durableReplaceSize }) {
  const absentAddress = 'fe:ed:fa:ce:00:01';
  // Each write differs from the one before it.
  let flip = false;
  const alternate = () => { flip = !flip; return flip; };
  const original = registry.getString(fixture.writeKey, fixture.stringName, '');
  const alternateTexts = ['A', 'B'].map((letter) => letter.repeat(original.length));
  // Beside the hive, so that the floor writes to the same file system.
  const floorTarget = path.join(fixture.folder, 'floor-target.reg');
  return [
    {
      name: 'GetMacAddress()',
      run: () => sysident.GetMacAddress(),
      references: [
        { label: 'C floor: rtnetlink link dump', floor: 'netlink_links', target: { atMost: 1.3 } },
        { label: 'os.networkInterfaces()', sync: () => os.networkInterfaces(),
          target: { atMost: 1.0 } },
        { label: 'systeminformation networkInterfaces()', peer: () => si.networkInterfaces() },
      ],
    },
    {
      name: 'MacAddressExists(absent)',
      run: () => sysident.MacAddressExists(absentAddress),
      references: [
        { label: 'C floor: rtnetlink link dump', floor: 'netlink_links', target: { atMost: 1.3 } },
        { label: 'os.networkInterfaces()', sync: () => os.networkInterfaces(),
          target: { atMost: 1.0 } },
        { label: 'systeminformation networkInterfaces()', peer: () => si.networkInterfaces() },
      ],
    },
    {
      name: 'GetHddId()',
      run: () => sysident.GetHddId(),
      references: [
        { label: 'C floor: sysfs and udev reads', floor: 'disk_serial', target: { atMost: 1.5 } },
        { label: 'systeminformation diskLayout() serial',
          peer: async () => (await si.diskLayout()).map((disk) => disk.serialNum),
          target: { fasterBy: 1000 } },
      ],
    },
    {
      name: 'GetBiosId()',
      run: () => sysident.GetBiosId(),
      references: [
        { label: 'C floor: DMI product_serial read', floor: 'dmi_serial' },
        { label: 'systeminformation bios()', peer: () => si.bios(), target: { fasterBy: 1000 } },
      ],
    },
    ...['GetSerial', 'GetUuid'].map((name) => ({
      name: `${name}()`,
      run: () => sysident[name](),
      references: [{ label: 'an empty JS function', sync: () => undefined }],
    })),
    {
      name: 'getString (warm, 1,000 values)',
      run: () => registry.getString(fixture.readKey, fixture.stringName, ''),
      references: [{ label: 'fs.statSync(hive)', sync: () => fs.statSync(fixture.hivePath),
        target: { atMost: 2 } }],
    },
    {
      name: 'getUInt32 (warm, 1,000 values)',
      run: () => registry.getUInt32(fixture.readKey, fixture.dwordName, 0),
      references: [{ label: 'fs.statSync(hive)', sync: () => fs.statSync(fixture.hivePath),
        target: { atMost: 2 } }],
    },
    {
      name: 'setString',
      run: () => registry.setString(fixture.writeKey, fixture.stringName,
        alternateTexts[alternate() ? 1 : 0]),
      references: [
        { label: 'C floor: durable replace', floor: 'durable_replace',
          floorArgs: [floorTarget, durableReplaceSize], target: { atMost: 1.5 } },
        { label: 'C floor: the same + folder fsync', floor: 'durable_replace',
          floorArgs: [floorTarget, durableReplaceSize, 'sync-folder'] },
      ],
    },
    {
      name: 'setUInt32',
      run: () => registry.setUInt32(fixture.writeKey, fixture.dwordName, alternate() ? 1 : 2),
      references: [{ label: 'C floor: durable replace', floor: 'durable_replace',
        floorArgs: [floorTarget, durableReplaceSize] }],
    },
    {
      name: 'getKeyValues (100 values)',
      run: () => registry.getKeyValues(fixture.listKey),
      references: [{ label: 'C floor: one warm read of the hive', floor: 'read_file',
        floorArgs: [fixture.hivePath] }],
    },
  ];
}

async function measureRow(row, floors) {
  const ours = [];
  const theirs = row.references.map(() => []);
  const perRun = row.perRun ?? 1;
  for (let round = 0; round < ROUNDS; ++round) {
    ours.push(...(row.runAsync ? await measureAsyncSerial(row.runAsync, TIMING)
      : measureSync(row.run, TIMING)).map((ns) => ns / perRun));
    for (const [index, reference] of row.references.entries()) {
      if (reference.floor) {
        theirs[index].push(...runFloor(floors, reference.floor, reference.floorArgs ?? [], TIMING));
      } else if (reference.sync) {
        theirs[index].push(...measureSync(reference.sync, TIMING));
      } else if (reference.async) {
        theirs[index].push(...(await measureAsyncSerial(reference.async, TIMING))
          .map((ns) => ns / perRun));
      } else {
        theirs[index].push(...await measureAsync(reference.peer, { calls: PEER_CALLS_PER_ROUND }));
      }
    }
  }
  const oursNs = median(ours);
  return row.references.map((reference, index) => {
    const referenceNs = median(theirs[index]);
    return { name: row.name, oursNs, label: reference.label, referenceNs,
      ...judge(oursNs, referenceNs, reference.target) };
  });
}

// The row of machineId() in node.exe under Wine, or none when it cannot be measured here.
function machineIdUnderWine() {
  process.stderr.write('measuring machineId() in node.exe under Wine\n');
  const wine = measureMachineIdUnderWine({ rounds: ROUNDS, ...TIMING });
  if (wine.skipped) {
    process.stderr.write(`machineId() Wine row skipped: ${wine.skipped}\n`);
    return [];
  }
  return [{ name: 'machineId(), node.exe, Wine', oursNs: wine.oursNs,
    label: 'node-machine-id (REG.exe per call)', referenceNs: wine.referenceNs,
    ...judge(wine.oursNs, wine.referenceNs, { fasterBy: 100 }) }];
}

function machineLabel() {
  const cpus = os.cpus();
  return `${new Date().toISOString().slice(0, 10)}, ${os.type()} ${os.release()} ${os.arch()}, ` +
    `${cpus.length} cores (${cpus[0]?.model.trim() ?? 'unknown CPU'}), Node.js ${process.version}`;
}

async function main() {
  const started = Date.now();
  const floors = buildFloors();
  if (args.includes('--scaling')) {
    console.log(`winsys bench: ${machineLabel()}`);
    await runScaling({ floors });
    return;
  }
  const sysident = require('../lib/sysident');
  const extRows = () => defineExtRows({ ext: require('../lib/sysident_ext'),
    nodeMachineId: require('node-machine-id') });
  if (args.includes('--ext')) {
    const results = [];
    for (const row of extRows()) results.push(...await measureRow(row, floors));
    if (!args.includes('--no-wine')) results.push(...machineIdUnderWine());
    console.log(`winsys bench: ${machineLabel()}`);
    console.log(`median ns/call over ${ROUNDS} interleaved rounds; ratio = ours / reference\n`);
    console.log(formatTable(results));
    return;
  }
  const fixture = createRegistryFixture();
  const registry = require('../lib/registry');
  const registryPromises = require('../lib/registry_promises');
  if (args.includes('--promises')) {
    try {
      const results = [];
      for (const row of definePromiseRows({ registry, registryPromises, fixture })) {
        results.push(...await measureRow(row, floors));
      }
      console.log(`winsys bench: ${machineLabel()}`);
      console.log(`median ns/call over ${ROUNDS} interleaved rounds; ratio = ours / reference\n`);
      console.log(formatTable(results));
    } finally {
      fixture.remove();
    }
    return;
  }
  // systeminformation is a devDependency: present in a checkout, absent from an installed copy.
  const si = require('systeminformation');
  try {
    // Write once, so that the hive has the size that every later write gives it.
    registry.setString(fixture.writeKey, fixture.stringName,
      registry.getString(fixture.writeKey, fixture.stringName, ''));
    const durableReplaceSize = fs.statSync(fixture.hivePath).size;
    const results = [];
    const rows = [...defineRows({ sysident, registry, si, fixture, durableReplaceSize }),
      ...extRows(), ...definePromiseRows({ registry, registryPromises, fixture })];
    for (const row of rows) {
      process.stderr.write(`measuring ${row.name}\n`);
      results.push(...await measureRow(row, floors));
    }
    if (!args.includes('--no-wine')) {
      process.stderr.write('measuring the registry read under Wine\n');
      const wine = measureWineRegistryRead({ rounds: ROUNDS, ...TIMING });
      if (wine.skipped) {
        process.stderr.write(`Wine row skipped: ${wine.skipped}\n`);
      } else {
        results.push({ name: 'readStringValue, Wine', oursNs: wine.oursNs,
          label: 'wine reg query (a spawn per read)', referenceNs: wine.referenceNs,
          ...judge(wine.oursNs, wine.referenceNs, { fasterBy: 1000 }) });
      }
      results.push(...machineIdUnderWine());
    }
    console.log(`winsys bench: ${machineLabel()}`);
    console.log(`hive: ${fixture.hivePath} (${durableReplaceSize} bytes, 1,000 values)`);
    console.log(`median ns/call over ${ROUNDS} interleaved rounds; ratio = ours / reference\n`);
    console.log(formatTable(results));
    const missed = results.filter((result) => result.verdict === 'missed');
    console.log(`\n${results.filter((r) => r.verdict === 'met').length} targets met, ` +
      `${missed.length} missed; ${((Date.now() - started) / 1000).toFixed(0)} s`);
  } finally {
    fixture.remove();
  }
  await runScaling({ floors });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
