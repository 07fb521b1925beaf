'use strict';

// The registry store's growth: warm reads, listings, first reads and writes at several sizes,
// each beside its floor, then the store's targets as ratios with their verdicts. Every
// measurement runs in a process of its own (scaling-worker.js) on a generated hive, and is
// bounded: calls of seconds are timed once, sampling stops after a few seconds, and a process
// that runs past its cap is stopped and reported as such.

const { execFileSync, spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const { createRegistryFixture } = require('./fixture');
const { formatNs, formatRatio, formatTable, judge } = require('./table');

const WORKER = path.join(__dirname, 'scaling-worker.js');
const REPOSITORY = path.join(__dirname, '..');
// The hive code that hive_phases.cc drives, built with it, as sources.gypi lists it.
const SOURCE_GROUPS = JSON.parse(fs.readFileSync(path.join(REPOSITORY, 'sources.gypi'), 'utf8')).variables;
const HIVE_SOURCES = [...SOURCE_GROUPS.registry_hive_sources, ...SOURCE_GROUPS.common_sources,
  ...SOURCE_GROUPS.common_linux_sources];
const HIVE_PHASE_ROUNDS = 5;
const ROUNDS = 5;
const TIMING = { batchMs: 10, batches: 9 };
const WRITE_ROUNDS = 3;
const WRITE_TIMING = { batchMs: 10, batches: 5 };
const FLOOR_TIMING = { batchMs: 10, batches: 3 };
const BOUNDS = { samples: 5, capMs: 3000 };
const PROCESS_CAP_MS = 60e3;

const WARM_SIZES = [10, 100, 1000, 10000, 100000];  // values in the key
const GET_SIZES = [10, 1000, 10000, 100000];
const LIST_SIZES = [100, 1000, 10000];
const [FLAT_SMALL, FLAT_LARGE] = [10, 100000];
const HIVE_MEGABYTES = [0.1, 1, 10];
const HIVE_VALUES_PER_KEY = 10;
const SIBLING_KEYS = 100000;
const LISTING_VALUES = 100000;
const RSS_HIVE_BYTES = 50e6;

function megabytes(bytes) {
  if (!Number.isFinite(bytes)) return '-';
  return `${(bytes / 1e6).toFixed(bytes < 1e6 ? 2 : 1)} MB`;
}

function count(n) {
  return n.toLocaleString('en-US');
}

// Runs one job of scaling-worker.js on `fixture`'s store. `onEvent(message, worker)` sees the
// events before the result. Resolves to the result; past the cap, to { stoppedAfterMs } with the
// figures that the events brought.
function runWorker(fixture, job, { onEvent, capMs = PROCESS_CAP_MS } = {}) {
  return new Promise((resolve, reject) => {
    const worker = spawn(process.execPath, [WORKER, JSON.stringify({
      hivePath: fixture.hivePath, readKey: fixture.readKey, stringName: fixture.stringName,
      listKey: fixture.listKey, writeKey: fixture.writeKey, ...job,
    })], {
      env: { ...process.env, XDG_CONFIG_HOME: fixture.configHome },
      stdio: ['pipe', 'pipe', 'inherit'],
    });
    let result;
    const partial = {};
    let stopped = false;
    let pending = '';
    const timer = setTimeout(() => {
      stopped = true;
      worker.kill('SIGKILL');
    }, capMs);
    worker.stdout.setEncoding('utf8');
    worker.stdout.on('data', (chunk) => {
      pending += chunk;
      for (let end; (end = pending.indexOf('\n')) >= 0; pending = pending.slice(end + 1)) {
        const message = JSON.parse(pending.slice(0, end));
        if (message.event) {
          Object.assign(partial, message.figures);
          onEvent?.(message, worker);
        } else {
          result = message.result;
        }
      }
    });
    worker.on('error', reject);
    worker.on('exit', (status, signal) => {
      clearTimeout(timer);
      if (stopped) resolve({ ...partial, stoppedAfterMs: capMs });
      else if (result) resolve(result);
      else reject(new Error(`scaling worker ${job.kind} failed (${signal ?? status})`));
    });
  });
}

// getKeyValues while a second worker writes to another key of the same root, as fast as it can:
// the writer starts once the listing's idle figure is taken, and is stopped by its process id
// when the listing is over.
async function measureListingUnderWrites(fixture) {
  let writer;
  let writerExited;
  try {
    return await runWorker(fixture, { kind: 'listing', bounds: BOUNDS }, {
      onEvent(message, lister) {
        if (message.event !== 'idle') return;
        writerExited = new Promise((resolve) => {
          writer = spawn(process.execPath, [WORKER, JSON.stringify({ kind: 'writer',
            writeKey: `HKEY_CURRENT_USER\\Software\\WinsysBenchWriter` })], {
            env: { ...process.env, XDG_CONFIG_HOME: fixture.configHome },
            stdio: ['ignore', 'pipe', 'inherit'],
          });
          writer.on('exit', resolve);
        });
        writer.stdout.once('data', () => lister.stdin.write('go\n'));
      },
    });
  } finally {
    if (writer) {
      writer.kill('SIGTERM');
      await writerExited;
    }
  }
}

// hive_phases.cc, built with the machine's c++ into build-bench/, optimised as the addons are.
function buildHivePhases() {
  const output = path.join(REPOSITORY, 'build-bench', 'hive_phases');
  fs.mkdirSync(path.dirname(output), { recursive: true });
  execFileSync('c++', ['-O3', '-std=c++17', '-Wall', '-Wextra', `-I${REPOSITORY}`, '-o', output,
    path.join(__dirname, 'hive_phases.cc'), ...HIVE_SOURCES.map((file) => path.join(REPOSITORY,
      file))], { stdio: ['ignore', 'inherit', 'inherit'] });
  return output;
}

// The parse, serialisation, tree copy and tree release of the fixture's hive, in ns, by the hive
// code alone.
function measureHivePhases(program, fixture) {
  const output = execFileSync(program, [String(HIVE_PHASE_ROUNDS), fixture.hivePath],
    { encoding: 'utf8' });
  const [parseNs, serializeNs, copyNs, freeNs, indexNs, checkNs, readNs] =
    output.trim().split(/\s+/).map(Number);
  return { parseNs, serializeNs, copyNs, freeNs, indexNs, checkNs, readNs };
}

// Each measurement with a fixture of its own, made here so that generating a hive counts in no
// worker's time or memory.
async function measureAll(floors, scratch, progress) {
  const withFixture = async (shape, measure) => {
    const fixture = createRegistryFixture({ base: scratch, ...shape });
    try {
      return await measure(fixture, fs.statSync(fixture.hivePath).size);
    } finally {
      fixture.remove();
    }
  };
  const hivePhases = buildHivePhases();
  const figures = { warm: new Map(), hives: [] };
  for (const values of WARM_SIZES) {
    progress(`warm reads, ${count(values)} values in the key`);
    figures.warm.set(values, await withFixture({ keys: 1, valuesPerKey: values }, (fixture) => {
      // The flatness target compares with a small key read in the same process.
      const other = values === FLAT_LARGE ? fixture.addHive(
        { root: 'HKEY_LOCAL_MACHINE', keys: 1, valuesPerKey: FLAT_SMALL }) : undefined;
      return runWorker(fixture, { kind: 'warm', list: LIST_SIZES.includes(values), rounds: ROUNDS,
        timing: TIMING, other });
    }));
  }
  for (const megabytesWanted of HIVE_MEGABYTES) {
    progress(`first read and setString, ${megabytesWanted} MB hive`);
    figures.hives.push(await withFixture(
      { bytes: megabytesWanted * 1e6, valuesPerKey: HIVE_VALUES_PER_KEY },
      async (fixture, size) => ({
        size, values: fixture.valueCount,
        firstRead: await runWorker(fixture, { kind: 'firstRead', bounds: BOUNDS,
          floorTiming: FLOOR_TIMING }),
        write: await runWorker(fixture, { kind: 'write', floors, rounds: WRITE_ROUNDS,
          timing: WRITE_TIMING }),
        phases: measureHivePhases(hivePhases, fixture),
      })));
  }
  progress(`first read, ${count(SIBLING_KEYS)} sibling keys`);
  figures.siblings = await withFixture({ siblingKeys: SIBLING_KEYS }, async (fixture, size) => ({
    size, ...await runWorker(fixture, { kind: 'firstRead', bounds: BOUNDS,
      floorTiming: FLOOR_TIMING }),
    phases: measureHivePhases(hivePhases, fixture),
  }));
  progress(`getKeyValues of ${count(LISTING_VALUES)} values, idle and under writes`);
  figures.listing = await withFixture({ keys: 1, valuesPerKey: LISTING_VALUES },
    (fixture) => measureListingUnderWrites(fixture));
  progress(`peak RSS, ${megabytes(RSS_HIVE_BYTES)} hive of blank lines`);
  figures.rss = await withFixture({ blankLineBytes: RSS_HIVE_BYTES },
    (fixture) => runWorker(fixture, { kind: 'peakRss' }));
  return figures;
}

// A row of `figure`, a worker's result. When the worker was stopped at its cap, ours is at least
// the cap where `capIsBound`, and otherwise unknown. A verdict is given only where the figures
// decide it: a bound that still meets the target decides nothing.
function row(name, label, figure, ours, reference, target, { capIsBound = true, ...texts } = {}) {
  const stopped = figure.stoppedAfterMs !== undefined;
  const capNs = figure.stoppedAfterMs * 1e6;
  const oursNs = stopped ? (capIsBound ? capNs : NaN) : ours;
  const result = { name, label, oursNs, referenceNs: reference, ...texts,
    ...judge(oursNs, reference, target) };
  if (stopped) {
    result.oursText = capIsBound ? `> ${formatNs(capNs)}` : '-';
    result.note = `stopped after ${formatNs(capNs)}`;
  }
  if (target && (!Number.isFinite(result.ratio) || (stopped && result.verdict === 'met'))) {
    result.verdict = 'unknown';
  }
  return result;
}

const DURABLE_REPLACE = 'C floor: durable replace + folder fsync';

function scalingRows(figures) {
  const rows = [];
  for (const values of GET_SIZES) {
    const warm = figures.warm.get(values);
    const name = `getString, warm, ${count(values)} values in the key`;
    rows.push(row(name, 'fs.statSync(hive)', warm, warm.getStringNs, warm.statSyncNs));
    if (warm.otherGetStringNs !== undefined) {
      rows.push(row(name, `getString, ${count(FLAT_SMALL)} values, HKLM hive`, warm,
        warm.getStringNs, warm.otherGetStringNs));
    }
  }
  for (const values of LIST_SIZES) {
    const warm = figures.warm.get(values);
    const name = `getKeyValues, ${count(values)} values`;
    rows.push(row(name, 'fs.statSync(hive)', warm, warm.getKeyValuesNs, warm.statSyncNs),
      row(name, 'one warm getString in the key', warm, warm.getKeyValuesNs, warm.getStringNs));
  }
  for (const { size, values, firstRead } of figures.hives) {
    rows.push(row(`first read, ${megabytes(size)} hive (${count(values)} values)`,
      `fs.readFileSync(hive)${firstRead.samples > 1 ? '' : ', one sample'}`, firstRead,
      firstRead.firstReadNs, firstRead.readFileSyncNs));
  }
  for (const { size, write } of figures.hives) {
    rows.push(row(`setString, ${megabytes(size)} hive`, DURABLE_REPLACE, write,
      write.setStringNs, write.durableReplaceNs));
  }
  return rows;
}

// The hive code alone on the largest hive and the sibling keys, beside the same floors as their
// first read and write: what the parse, the serialisation and the bare tree cost. A first read
// after another process's write also frees the parse it replaces.
function phaseRows(figures) {
  const largest = figures.hives[figures.hives.length - 1];
  const { siblings } = figures;
  const rows = [];
  for (const [what, { phases }, readFileSyncNs, write] of [
    [`${megabytes(largest.size)} hive`, largest, largest.firstRead.readFileSyncNs, largest.write],
    [`${count(SIBLING_KEYS)} sibling keys`, siblings, siblings.readFileSyncNs],
  ]) {
    rows.push(
      row(`parse, ${what}`, 'fs.readFileSync(hive)', {}, phases.parseNs, readFileSyncNs),
      row(`copy of the parsed tree, ${what}`, 'fs.readFileSync(hive)', {}, phases.copyNs,
        readFileSyncNs),
      row(`freeing the parsed tree, ${what}`, 'fs.readFileSync(hive)', {}, phases.freeNs,
        readFileSyncNs),
      row(`index of the text (no tree), ${what}`, 'fs.readFileSync(hive)', {}, phases.indexNs,
        readFileSyncNs),
      row(`the check alone (no tree), ${what}`, 'fs.readFileSync(hive)', {},
        phases.checkNs, readFileSyncNs),
      row(`the text checked and indexed (a first read's), ${what}`, 'fs.readFileSync(hive)', {},
        phases.readNs, readFileSyncNs));
    const serialize = `serialise, ${what}`;
    rows.push(write ? row(serialize, DURABLE_REPLACE, {}, phases.serializeNs,
      write.durableReplaceNs) : row(serialize, 'fs.readFileSync(hive)', {}, phases.serializeNs,
      readFileSyncNs));
  }
  return rows;
}

function targetRows(figures) {
  const warm = (values) => figures.warm.get(values);
  const largest = figures.hives[figures.hives.length - 1];
  const smallest = figures.hives[0];
  const firstReadRatio = ({ firstRead }) => firstRead.firstReadNs / firstRead.readFileSyncNs;
  const { siblings, listing, rss } = figures;
  // A warm getString against fs.statSync has its target in the function table (bench/run.js).
  return [
    row(`warm getString, ${count(FLAT_LARGE)} values`,
      `the same at ${count(FLAT_SMALL)} values (HKLM hive, same process)`, warm(FLAT_LARGE),
      warm(FLAT_LARGE).getStringNs, warm(FLAT_LARGE).otherGetStringNs, { atMost: 1.2 }),
    row('getKeyValues, 1,000 values', 'one warm getString in the key', warm(1000),
      warm(1000).getKeyValuesNs, warm(1000).getStringNs, { atMost: 100 }),
    row(`first read, ${megabytes(largest.size)} hive`, 'fs.readFileSync(hive)',
      largest.firstRead, largest.firstRead.firstReadNs, largest.firstRead.readFileSyncNs,
      { atMost: 10 }),
    row(`first read / readFileSync, ${megabytes(largest.size)}`,
      `the same at ${megabytes(smallest.size)}`,
      { stoppedAfterMs: largest.firstRead.stoppedAfterMs ?? smallest.firstRead.stoppedAfterMs },
      firstReadRatio(largest), firstReadRatio(smallest), { within: 1.5 },
      { capIsBound: false, oursText: formatRatio(firstReadRatio(largest)),
        referenceText: formatRatio(firstReadRatio(smallest)) }),
    row(`setString, ${megabytes(largest.size)} hive`, DURABLE_REPLACE, largest.write,
      largest.write.setStringNs, largest.write.durableReplaceNs, { atMost: 1.5 }),
    row(`first read, ${count(SIBLING_KEYS)} sibling keys (${megabytes(siblings.size)})`,
      'fs.readFileSync(hive)', siblings, siblings.firstReadNs, siblings.readFileSyncNs,
      { atMost: 10 }),
    row(`getKeyValues, ${count(LISTING_VALUES)} values, under writes`, 'the same idle', listing,
      listing.underWritesNs, listing.idleNs, { atMost: 2 }),
    row(`peak RSS, ${megabytes(RSS_HIVE_BYTES)} hive of blank lines`,
      `the file's size (RSS before: ${megabytes(rss.rssBeforeBytes)})`, rss, rss.peakRssBytes,
      rss.size, { atMost: 4 },
      { capIsBound: false, oursText: megabytes(rss.peakRssBytes),
        referenceText: megabytes(rss.size) }),
  ];
}

const TARGETS_HEADER = ['measure', 'ours', 'against', 'its figure', 'ratio', 'target', 'result'];

// Measures and prints both tables; returns the target rows.
async function runScaling({ floors, progress = (text) => process.stderr.write(`${text}\n`) }) {
  const started = Date.now();
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-bench-scaling-'));
  const configHome = process.env.XDG_CONFIG_HOME;
  let figures;
  try {
    figures = await measureAll(floors, scratch, (text) => progress(`measuring ${text}`));
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
    if (configHome === undefined) delete process.env.XDG_CONFIG_HOME;
    else process.env.XDG_CONFIG_HOME = configHome;
  }
  const targets = targetRows(figures);
  console.log('\nregistry store scaling: a process per measurement; median ns/call over ' +
    `${ROUNDS} interleaved rounds for warm calls, ${WRITE_ROUNDS} for writes, and of single ` +
    `calls (at most ${BOUNDS.samples}, ${BOUNDS.capMs / 1000} s) for first reads\n`);
  console.log(formatTable(scalingRows(figures)));
  console.log(`\nthe hive code alone (bench/hive_phases.cc, median of ${HIVE_PHASE_ROUNDS} rounds), ` +
    'beside the floors of the rows above\n');
  console.log(formatTable(phaseRows(figures)));
  console.log('\nregistry store targets: ratio = ours / its figure\n');
  console.log(formatTable(targets, TARGETS_HEADER));
  const verdicts = (verdict) => targets.filter((target) => target.verdict === verdict).length;
  console.log(`\n${verdicts('met')} store targets met, ${verdicts('missed')} missed, ` +
    `${verdicts('unknown')} unknown; ${((Date.now() - started) / 1000).toFixed(0)} s`);
  return targets;
}

module.exports = { runScaling };
