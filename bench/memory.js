'use strict';

// `npm run bench -- --memory` (node --expose-gc bench/memory.js): what the addons keep.
//  1. RSS growth over 10^6 calls of each function, after a warm-up and a full collection, so
//     that only memory that the calls keep is counted (target: at most 1 MiB).
//  2. valgrind --leak-check=full over bench/exercise.js (every function, its failure paths too)
//     and over each file of the JavaScript suite: the bytes definitely lost in blocks allocated
//     from winsys.node (target: 0).
//  3. The peak memory of one setString into a large hive, or of a large text, as a multiple of
//     the hive's size plus the text's (Linux: the peak RSS, reset through /proc/self/clear_refs).
//  4. The RSS that reads of a large hive leave, from the main thread and from 16 pool threads,
//     as a multiple of the hive's size (target: <= 3x above the RSS before the first read).
//
// Options: --calls N (default 1000000), --no-rss, --no-valgrind, --no-peak, --no-threads; --check exits 1 when
// valgrind finds a loss or an error in our code; --files FILE... runs only those test files under
// valgrind (scripts/valgrind-js.sh is that check over the JavaScript suite).
// The registry rows use a small hive on tmpfs when there is one: a leak does not depend on the
// hive's size or on the disk, and 10^6 durable writes of the 1,000-value hive would take an hour.

const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const { createRegistryFixture } = require('./fixture');

const MIB = 1024 * 1024;
const { suitesFor } = require('../test/js/run');

const OUR_ADDONS = /\b(winsys|node\.napi)\.node\b/;
const repoRoot = path.join(__dirname, '..');

const args = process.argv.slice(2);
const callsIndex = args.indexOf('--calls');
const CALLS = callsIndex >= 0 ? Number(args[callsIndex + 1]) : 1e6;

function collect() {
  if (!global.gc) return;
  for (let i = 0; i < 3; ++i) global.gc();
}

function memoryBase() {
  return fs.existsSync('/dev/shm') ? '/dev/shm' : os.tmpdir();
}

function rssRows(sysident, registry, fixture) {
  // Each write differs from the one before it.
  let flip = false;
  const alternate = () => { flip = !flip; return flip; };
  return [
    ['GetHddId()', () => sysident.GetHddId()],
    ['GetBiosId()', () => sysident.GetBiosId()],
    ['GetMacAddress()', () => sysident.GetMacAddress()],
    ['GetSerial()', () => sysident.GetSerial()],
    ['GetUuid()', () => sysident.GetUuid()],
    ['MacAddressExists(absent)', () => sysident.MacAddressExists('fe:ed:fa:ce:00:01')],
    ['getString', () => registry.getString(fixture.readKey, fixture.stringName, '')],
    ['getString (missing, default)', () => registry.getString(fixture.readKey, 'missing', 'd')],
    ['getUInt32', () => registry.getUInt32(fixture.readKey, fixture.dwordName, 0)],
    ['setString', () => registry.setString(fixture.writeKey, fixture.stringName,
      alternate() ? 'first text' : 'other text')],
    ['setUInt32', () => registry.setUInt32(fixture.writeKey, fixture.dwordName,
      alternate() ? 1 : 2)],
    ['getKeyValues', () => registry.getKeyValues(fixture.listKey)],
  ];
}

// One row, measured in this process (a child of the bench): the growth over CALLS calls after
// a warm-up of a tenth as many, with a full collection before each reading.
function measureRssRow(index) {
  const sysident = require('../lib/sysident');
  const fixture = createRegistryFixture({ keys: 1, valuesPerKey: 4, base: memoryBase() });
  const registry = require('../lib/registry');
  try {
    const [name, fn] = rssRows(sysident, registry, fixture)[index];
    for (let i = 0; i < warmUpCalls(); ++i) fn();
    collect();
    const before = process.memoryUsage.rss();
    const start = process.hrtime.bigint();
    const half = Math.floor(CALLS / 2);
    for (let i = 0; i < half; ++i) fn();
    collect();
    const middle = process.memoryUsage.rss();
    for (let i = half; i < CALLS; ++i) fn();
    const ns = Number(process.hrtime.bigint() - start) / CALLS;
    collect();
    const after = process.memoryUsage.rss();
    return { name, ns, growth: after - before, secondHalf: after - middle };
  } finally {
    fixture.remove();
  }
}

function warmUpCalls() {
  return Math.max(10000, Math.floor(CALLS / 10));
}

// Each row runs in a process of its own, so that one row's heap and allocator growth is not
// charged to the next; a few run at once.
async function measureRssGrowth() {
  const rowCount = rssRows({}, {}, {}).length;
  const results = new Array(rowCount);
  let next = 0;
  const worker = async () => {
    while (next < rowCount) {
      const index = next++;
      results[index] = await new Promise((resolve, reject) => {
        let output = '';
        const child = spawn(process.execPath,
          ['--expose-gc', __filename, '--rss-row', String(index), '--calls', String(CALLS)],
          { stdio: ['ignore', 'pipe', 'inherit'] });
        child.stdout.on('data', (chunk) => { output += chunk; });
        child.on('exit', (code) => (code === 0 ? resolve(JSON.parse(output))
          : reject(new Error(`RSS row ${index} failed with ${code}`))));
      });
      process.stderr.write(`${results[index].name}: ` +
        `${(results[index].growth / 1024).toFixed(0)} KiB\n`);
    }
  };
  const parallel = Math.max(1, Math.min(rowCount, Math.floor(os.cpus().length / 3)));
  await Promise.all(Array.from({ length: parallel }, worker));

  const lines = [
    `RSS growth over ${CALLS.toLocaleString('en-US')} calls each, one process per function ` +
      `(after ${warmUpCalls()} warm-up calls and global.gc(); hive of 4 values in ` +
      `${memoryBase()}); target: <= 1 MiB`,
    '',
    `${'function'.padEnd(30)}  ${'ns/call'.padStart(9)}  ${'RSS growth'.padStart(11)}  ` +
      `${'2nd half'.padStart(9)}  result`,
  ];
  const kib = (bytes) => `${(bytes / 1024).toFixed(0)} KiB`;
  for (const { name, ns, growth, secondHalf } of results) {
    lines.push(`${name.padEnd(30)}  ${ns.toFixed(0).padStart(9)}  ${kib(growth).padStart(11)}  ` +
      `${kib(secondHalf).padStart(9)}  ${growth <= MIB ? 'met' : 'missed'}`);
  }
  lines.push('', 'A leak grows with the calls, in both halves; a one-off step of the allocator or ' +
    'the JIT does not.');
  return lines.join('\n');
}

// One write's peak: [hive MiB, text MiB]. A fixture value line takes about 48 bytes.
const PEAK_ROWS = [[64, 0], [0, 64], [32, 32]];
const FIXTURE_LINE_BYTES = 48;

// One row, measured in this process: the hive is read once first, as a running application has
// it, and the text is flat already, so that only the write's own memory is counted.
function measurePeakRow(index) {
  const [hiveMiB, textMiB] = PEAK_ROWS[index];
  const valuesPerKey = Math.max(4, Math.round(hiveMiB * MIB / FIXTURE_LINE_BYTES / 100));
  const fixture = createRegistryFixture({ keys: hiveMiB > 0 ? 100 : 1,
    valuesPerKey: hiveMiB > 0 ? valuesPerKey : 4, base: memoryBase() });
  const registry = require('../lib/registry');
  const status = () => fs.readFileSync('/proc/self/status', 'utf8');
  const kibOf = (field) => Number(new RegExp(`${field}:\\s+(\\d+)`).exec(status())[1]) * 1024;
  try {
    const hiveBytes = fs.statSync(fixture.hivePath).size;
    const text = Buffer.alloc(Math.max(1, textMiB * MIB), 'y').toString('latin1');
    registry.getString(fixture.writeKey, fixture.stringName, '');
    collect();
    fs.writeFileSync('/proc/self/clear_refs', '5');
    const before = kibOf('VmRSS');
    const written = registry.setString(fixture.writeKey, 'large text', text);
    const peak = kibOf('VmHWM') - before;
    return { hiveBytes, textBytes: text.length, written, peak };
  } finally {
    fixture.remove();
  }
}

function runRowChild(flag, index, env = {}) {
  return new Promise((resolve, reject) => {
    let output = '';
    const child = spawn(process.execPath, ['--expose-gc', __filename, flag, String(index)],
      { stdio: ['ignore', 'pipe', 'inherit'], env: { ...process.env, ...env } });
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.on('exit', (code) => (code === 0 ? resolve(JSON.parse(output))
      : reject(new Error(`${flag} ${index} failed with ${code}`))));
  });
}

async function measureWritePeaks() {
  if (!fs.existsSync('/proc/self/clear_refs')) return 'write peaks: skipped, needs Linux /proc';
  const lines = [
    'Peak memory of one setString, one process per row (the hive read once before, in ' +
      `${memoryBase()}); the multiple is of the hive's size plus the text's`,
    '',
    `${'hive'.padStart(9)}  ${'text'.padStart(9)}  ${'written'.padStart(7)}  ` +
      `${'peak'.padStart(9)}  multiple`,
  ];
  const mib = (bytes) => `${(bytes / MIB).toFixed(1)} MiB`;
  for (let index = 0; index < PEAK_ROWS.length; ++index) {
    const { hiveBytes, textBytes, written, peak } = await runRowChild('--peak-row', index);
    lines.push(`${mib(hiveBytes).padStart(9)}  ${mib(textBytes).padStart(9)}  ` +
      `${String(written).padStart(7)}  ${mib(peak).padStart(9)}  ` +
      `${(peak / (hiveBytes + textBytes)).toFixed(1)}`);
  }
  lines.push('', 'A text of n characters is held as UTF-8 (n), as UTF-16 (2n), as the data bytes ' +
    'of the value (2n) and in the store\'s copy (2n), then written out (n); a hive is read ' +
    'once and written once.');
  return lines.join('\n');
}

// The reads of each row: by whom, and through which function (the whole-registry functions of
// registry/ext read through the same kept parse). The hive takes about 46 bytes a key.
const THREAD_ROWS = [
  { label: 'getString, the main thread', threads: 1, read: 'getString' },
  { label: 'getString, 16 pool threads', threads: 16, read: 'getString' },
  { label: 'listValues, 16 pool threads', threads: 16, read: 'listValues' },
  { label: 'watchKey after a change', threads: 1, read: 'watch' },
];
const THREAD_HIVE_KEYS = 1000000;

// One row, in this process (its thread pool of 16): a synchronous read, or Promise reads enough
// for each of 16 pool threads to read the hive at least once, then the RSS that they leave.
async function measureThreadRow(index) {
  const { threads, read } = THREAD_ROWS[index];
  const fixture = createRegistryFixture({ siblingKeys: THREAD_HIVE_KEYS, base: memoryBase() });
  const registry = require('../lib/registry');
  const promises = require('../lib/registry_promises');
  const extPromises = require('../lib/registry_ext_promises');
  const readOnce = read === 'getString'
    ? () => promises.getString(fixture.readKey, fixture.stringName, '')
    : () => extPromises.listValues(fixture.readKey);
  try {
    const hiveBytes = fs.statSync(fixture.hivePath).size;
    // The pool's threads start with the first tasks: reads of another root, which has no file,
    // start them all first.
    await Promise.all(Array.from({ length: 64 },
      () => promises.getString('HKEY_LOCAL_MACHINE\\Software\\None', 'v', '')));
    collect();
    const before = process.memoryUsage.rss();
    if (read === 'watch') {
      // The watch thread reads the hive again after another process's change, and so does the
      // main thread after it.
      registry.getString(fixture.readKey, fixture.stringName, '');
      const ext = require('../lib/registry_ext');
      let watcher;
      await new Promise((resolve) => {
        watcher = ext.watchKey(fixture.readKey, {}, resolve);
        spawnSync(process.execPath, ['-e', `require(${JSON.stringify(require.resolve(
          '../lib/registry'))}).setString(${JSON.stringify(fixture.readKey)}, 'w', 'changed')`]);
      });
      watcher.close();
      registry.getString(fixture.readKey, fixture.stringName, '');
    } else if (threads === 1) {
      registry.getString(fixture.readKey, fixture.stringName, '');
    } else {
      // Several rounds: the pool hands tasks to whichever thread is free.
      for (let round = 0; round < 4; ++round) {
        await Promise.all(Array.from({ length: threads * 2 }, readOnce));
      }
    }
    collect();
    return { hiveBytes, growth: process.memoryUsage.rss() - before };
  } finally {
    fixture.remove();
  }
}

async function measureThreadReads() {
  const lines = [
    `RSS after reads of a hive of ${THREAD_HIVE_KEYS.toLocaleString('en-US')} sibling keys ` +
      `(in ${memoryBase()}), one process per row with UV_THREADPOOL_SIZE=16, above the RSS ` +
      'before the first read; target: <= 3x the file',
    '',
    `${'reads'.padEnd(28)}  ${'hive'.padStart(9)}  ${'RSS growth'.padStart(10)}  ` +
      `${'multiple'.padStart(8)}  result`,
  ];
  const mib = (bytes) => `${(bytes / MIB).toFixed(1)} MiB`;
  for (let index = 0; index < THREAD_ROWS.length; ++index) {
    const { hiveBytes, growth } = await runRowChild('--thread-row', index,
      { UV_THREADPOOL_SIZE: '16' });
    const multiple = growth / hiveBytes;
    lines.push(`${THREAD_ROWS[index].label.padEnd(28)}  ${mib(hiveBytes).padStart(9)}  ` +
      `${mib(growth).padStart(10)}  ${multiple.toFixed(2).padStart(7)}x  ` +
      `${multiple <= 3 ? 'met' : 'missed'}`);
  }
  return lines.join('\n');
}

function valgrindAvailable() {
  return (process.env.PATH || '').split(path.delimiter)
    .some((folder) => fs.existsSync(path.join(folder, 'valgrind')));
}

// valgrind runs that are still going; ended with this process, so that none outlives a failure.
const runningChildren = new Set();
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => process.exit(1));
process.on('exit', () => {
  for (const child of runningChildren) {
    try {
      process.kill(-child.pid, 'SIGKILL');  // its process group: the traced children too
    } catch {
      // already gone
    }
  }
});

// Runs `command` under valgrind with one log file per process in `logFolder`.
function runUnderValgrind(command, logFolder, env) {
  fs.mkdirSync(logFolder, { recursive: true });
  const valgrindArgs = ['--leak-check=full',
    `--log-file=${path.join(logFolder, 'valgrind.%p.log')}`, ...command];
  return new Promise((resolve) => {
    const child = spawn('valgrind', valgrindArgs,
      { cwd: repoRoot, env, stdio: 'ignore', detached: true });
    runningChildren.add(child);
    child.on('exit', (code) => {
      runningChildren.delete(child);
      resolve(code);
    });
  });
}

// The loss records of one valgrind log: { bytes, ours } for each definitely lost record, and the
// error contexts whose stack runs through our addons.
function parseValgrindLog(text) {
  const losses = [];
  let ourErrors = 0;
  const blocks = text.split(/\n==\d+== \n/);
  for (const block of blocks) {
    const lost = block.match(
      /==\d+== ([\d,]+) (?:\(([\d,]+) direct, [\d,]+ indirect\) )?bytes in [\d,]+ blocks are definitely lost/);
    if (lost) {
      const bytes = Number((lost[2] ?? lost[1]).replace(/,/g, ''));
      losses.push({ bytes, ours: OUR_ADDONS.test(block) });
    } else if (/==\d+== (Invalid|Conditional|Use of uninitialised|Mismatched)/.test(block) &&
      OUR_ADDONS.test(block)) {
      ++ourErrors;
    }
  }
  return { losses, ourErrors };
}

function summariseValgrind(label, logFolder, exitCode) {
  let processes = 0;
  let ourBytes = 0;
  let allBytes = 0;
  let ourErrors = 0;
  for (const file of fs.readdirSync(logFolder)) {
    const text = fs.readFileSync(path.join(logFolder, file), 'utf8');
    // A process forked by a test gets a log too; only those that ran to the end under valgrind
    // with a heap summary count as processes.
    if (/HEAP SUMMARY/.test(text)) ++processes;
    const parsed = parseValgrindLog(text);
    ourErrors += parsed.ourErrors;
    for (const { bytes, ours } of parsed.losses) {
      allBytes += bytes;
      if (ours) ourBytes += bytes;
    }
  }
  return `${label.padEnd(52)}  ${String(processes).padStart(9)}  ` +
    `${String(ourBytes).padStart(13)}  ${String(ourErrors).padStart(10)}  ` +
    `${String(allBytes).padStart(15)}  ${ourBytes === 0 && ourErrors === 0 ? 'met' : 'missed'}` +
    `${exitCode === 0 ? '' : ` (exit code ${exitCode})`}`;
}

let leaksMissed = false;

async function measureLeaks() {
  if (!valgrindAvailable()) return 'valgrind: skipped, not installed (apt-get install valgrind)';
  const logRoot = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-valgrind-'));
  const fixture = createRegistryFixture({ keys: 1, valuesPerKey: 4 });
  try {
    const env = { ...process.env, XDG_CONFIG_HOME: fixture.configHome };
    // A test file run by node itself runs its tests in that process, which valgrind watches;
    // the processes that the tests start themselves (killed writers, other users) are not traced.
    const chosenFiles = args.includes('--files') ? args.slice(args.indexOf('--files') + 1) : null;
    const testFiles = chosenFiles ?? suitesFor('linux');
    const runs = [
      ...(chosenFiles ? [] : [{ label: 'bench/exercise.js (every function, 200 times)',
        commands: [[process.execPath, 'bench/exercise.js']] }]),
      { label: `test/js suites (${testFiles.length} files)`,
        commands: testFiles.map((file) => [process.execPath, file]) },
    ];
    process.stderr.write('running valgrind (a few minutes)\n');
    const codes = await Promise.all(runs.map(({ commands }, index) =>
      Promise.all(commands.map((command) =>
        runUnderValgrind(command, path.join(logRoot, String(index)), env)))));
    const rows = runs.map(({ label }, index) => summariseValgrind(label,
      path.join(logRoot, String(index)), codes[index].find((code) => code !== 0) ?? 0));
    if (rows.some((row) => !/ met$/.test(row))) leaksMissed = true;
    return [
      'valgrind --leak-check=full, one process per script; "ours" = loss records and errors ' +
        'whose stack runs through winsys.node; target: 0 bytes definitely lost',
      '',
      `${'run'.padEnd(52)}  processes  definitely lost: ours  our errors  all of node's  result`,
      ...rows,
    ].join('\n');
  } finally {
    fixture.remove();
    fs.rmSync(logRoot, { recursive: true, force: true });
  }
}

async function main() {
  const sections = [];
  // valgrind runs in its own processes while this one counts RSS.
  const leaks = args.includes('--no-valgrind') ? null : measureLeaks();
  if (!args.includes('--no-rss')) sections.push(await measureRssGrowth());
  if (!args.includes('--no-peak')) sections.push(await measureWritePeaks());
  if (!args.includes('--no-threads')) sections.push(await measureThreadReads());
  if (leaks) sections.push(await leaks);
  console.log(sections.join('\n\n'));
  if (args.includes('--check') && leaksMissed) process.exit(1);
}

if (require.main === module && args.includes('--peak-row')) {
  const row = measurePeakRow(Number(args[args.indexOf('--peak-row') + 1]));
  process.stdout.write(`${JSON.stringify(row)}\n`);
} else if (require.main === module && args.includes('--thread-row')) {
  measureThreadRow(Number(args[args.indexOf('--thread-row') + 1])).then((row) => {
    process.stdout.write(`${JSON.stringify(row)}\n`);
  });
} else if (require.main === module && args.includes('--rss-row')) {
  const row = measureRssRow(Number(args[args.indexOf('--rss-row') + 1]));
  process.stdout.write(`${JSON.stringify(row)}\n`);
} else if (require.main === module) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}
