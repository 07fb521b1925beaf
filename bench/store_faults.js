'use strict';

// `node bench/store_faults.js [--addon PATH]`: the Linux store under the faults that people and
// programs inflict on it, as figures: acknowledged writes lost, how long a call waits, what a
// write does to files that are not its own, memory. PATH (default build/Release/winsys.node, or
// an older build's registry.node) lets another build be measured the same way. Each case runs in
// child processes with a fresh XDG_CONFIG_HOME, each call under a time limit and an address-space
// limit, so that a build that hangs or reads without end is measured rather than waited for.

const { spawn, spawnSync } = require('child_process');
const fs = require('fs');
const net = require('net');
const os = require('os');
const path = require('path');

const args = process.argv.slice(2);
const addonIndex = args.indexOf('--addon');
const ADDON = path.resolve(addonIndex >= 0 ? args[addonIndex + 1]
  : path.join(__dirname, '..', 'build', 'Release', 'winsys.node'));
const KEY = 'HKEY_CURRENT_USER\\Software\\winsys faults';
const CALL_LIMIT_MS = 10000;
const WAITING_WRITES = 16;
const ADDRESS_SPACE = ['/usr/bin/prlimit', '--as=4294967296'];
const HIVE = 'HKEY_CURRENT_USER.reg';
const VALID_HIVE = 'Windows Registry Editor Version 5.00\n\n' +
  '[HKEY_CURRENT_USER\\Software\\winsys faults]\n"kept"="a value"\n';

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-faults-'));
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));
let nextHome = 0;

function freshStore() {
  const home = path.join(scratch, String(nextHome++));
  const folder = path.join(home, 'winsys', 'registry');
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  return { home, folder, hive: path.join(folder, HIVE) };
}

function childSource(main, ...rest) {
  const addon = `require(${JSON.stringify(ADDON)})`;
  return `(${main})(${addon}.registry ?? ${addon}, ...${JSON.stringify(rest)})`;
}

// Runs `main(registry, ...rest)` in a child; { result, ms } or { failed: why, ms }.
function runBounded(store, main, rest = [], prefix = []) {
  const command = [...(fs.existsSync(ADDRESS_SPACE[0]) ? ADDRESS_SPACE : []), ...prefix,
    process.execPath, '-e', childSource(main, ...rest)];
  const start = process.hrtime.bigint();
  const child = spawnSync(command[0], command.slice(1), {
    env: { ...process.env, XDG_CONFIG_HOME: store.home }, encoding: 'utf8',
    timeout: CALL_LIMIT_MS, killSignal: 'SIGKILL',
  });
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (child.signal) return { failed: `killed by ${child.signal} after ${ms.toFixed(0)} ms`, ms };
  if (child.status !== 0) return { failed: `exit ${child.status}: ${child.stderr.trim().split('\n').pop()}`, ms };
  return { result: JSON.parse(child.stdout), ms };
}

function timedCalls(registry, key) {
  const timed = (fn) => {
    const start = process.hrtime.bigint();
    const value = fn();
    return { value, ms: Number(process.hrtime.bigint() - start) / 1e6 };
  };
  process.stdout.write(JSON.stringify({
    getString: timed(() => registry.getString(key, 'kept', 'default')),
    setString: timed(() => registry.setString(key, 'new', 'text')),
  }));
}

function describeCalls(run) {
  if (run.failed) return run.failed;
  const { getString, setString } = run.result;
  return `getString ${JSON.stringify(getString.value)} in ${getString.ms.toFixed(1)} ms, ` +
    `setString ${setString.value} in ${setString.ms.toFixed(1)} ms`;
}

const report = [];
function line(fault, figure) {
  report.push([fault, figure]);
  process.stderr.write(`${fault}: ${figure}\n`);
}

// 1. The lock file (and anything else beside the hive) deleted every 10 ms under 8 writers.
async function lockDeleted() {
  const store = freshStore();
  const writer = (registry, key, ms) => {
    const acknowledged = [];
    for (let i = 0, end = Date.now() + ms; Date.now() < end; i++) {
      if (registry.setUInt32(key, `v${i}`, i)) acknowledged.push(i);
    }
    process.stdout.write(JSON.stringify(acknowledged));
  };
  let deletions = 0;
  const deleter = setInterval(() => {
    for (const name of fs.readdirSync(store.folder)) {
      if (name === HIVE) continue;
      try {
        fs.unlinkSync(path.join(store.folder, name));
        deletions++;
      } catch {
        // gone already
      }
    }
  }, 10);
  const reports = await Promise.all(Array.from({ length: 8 }, (_, w) => new Promise((resolve) => {
    const child = spawn(process.execPath, ['-e', childSource(writer, `${KEY}\\w${w}`, 4000)],
      { env: { ...process.env, XDG_CONFIG_HOME: store.home }, stdio: ['ignore', 'pipe', 'ignore'] });
    let out = '';
    child.stdout.on('data', (chunk) => { out += chunk; });
    child.on('close', () => resolve(JSON.parse(out || '[]')));
  })));
  clearInterval(deleter);
  const check = runBounded(store, (registry, key, lists) => {
    let lost = 0;
    lists.forEach((list, w) => {
      for (const i of list) if (registry.getUInt32(`${key}\\w${w}`, `v${i}`, -1) !== i) lost++;
    });
    process.stdout.write(JSON.stringify(lost));
  }, [KEY, reports]);
  const acknowledged = reports.reduce((sum, list) => sum + list.length, 0);
  line('lock deleted every 10 ms, 8 writers, 4 s',
    `${acknowledged} writes acknowledged, ${check.failed ?? check.result} lost ` +
    `(${deletions} files deleted)`);
}

// 2. A writer stopped with SIGSTOP while it holds the lock.
async function stoppedHolder() {
  const store = freshStore();
  const bulk = Array.from({ length: 20000 }, (_, i) => `"bulk${i}"=dword:00000000`).join('\n');
  fs.writeFileSync(store.hive, `${VALID_HIVE}${bulk}\n`);
  const holder = spawn(process.execPath, ['-e', childSource((registry, key) => {
    for (let i = 0; ; i++) registry.setUInt32(key, 'n', i);
  }, `${KEY}\\holder`)], { env: { ...process.env, XDG_CONFIG_HOME: store.home }, stdio: 'ignore' });
  await new Promise((resolve) => { holder.on('spawn', resolve); });
  const holdsLock = () => fs.readFileSync('/proc/locks', 'utf8').split('\n').some((entry) =>
    !entry.includes('->') && /\bFLOCK\b/.test(entry) &&
    entry.trim().split(/\s+/)[4] === String(holder.pid));
  const stopped = () => {
    const stat = fs.readFileSync(`/proc/${holder.pid}/stat`, 'utf8');
    return stat.slice(stat.lastIndexOf(')') + 2)[0] === 'T';
  };
  let held = false;
  for (let attempt = 0; attempt < 500 && !held; attempt++) {
    await new Promise((resolve) => { setTimeout(resolve, 5 + Math.random() * 25); });
    holder.kill('SIGSTOP');
    while (!stopped()) await new Promise((resolve) => { setTimeout(resolve, 1); });
    held = holdsLock();
    if (!held) holder.kill('SIGCONT');
  }
  const run = held ? runBounded(store, timedCalls, [KEY]) : { failed: 'never caught holding' };
  holder.kill('SIGKILL');
  line('a lock holder stopped with SIGSTOP', describeCalls(run));
}

async function makeSpecial(kind, file) {
  if (kind === 'FIFO') spawnSync('mkfifo', [file]);
  if (kind === 'device') spawnSync('mknod', [file, 'c', '1', '5']);
  if (kind === 'socket') {
    const server = net.createServer();
    await new Promise((resolve) => server.listen(file, resolve));
    return server;
  }
  return null;
}

// 3. Special files at the hive path and at the names beside it; a symlink to /dev/zero.
async function specialFiles() {
  for (const kind of ['FIFO', 'device', 'socket']) {
    for (const suffix of ['', '.lock', '.tmp']) {
      const store = freshStore();
      if (suffix) fs.writeFileSync(store.hive, VALID_HIVE);
      const special = store.hive + suffix;
      const server = await makeSpecial(kind, special);
      const before = fs.lstatSync(special);
      const run = runBounded(store, timedCalls, [KEY]);
      const after = fs.existsSync(special) ? fs.lstatSync(special) : null;
      const kept = after?.ino === before.ino && after?.mode === before.mode;
      const hive = fs.lstatSync(store.hive);
      server?.close();
      line(`${kind} at ${HIVE}${suffix}`, `${describeCalls(run)}; the ${kind} ` +
        `${kept ? 'left as it was' : 'CHANGED'}` +
        (suffix ? `, the hive ${hive.isFile() ? 'a regular file' : 'NOT a regular file'}` : ''));
    }
  }
  const store = freshStore();
  fs.symlinkSync('/dev/zero', store.hive);
  const run = runBounded(store, (registry, key) => {
    const start = process.hrtime.bigint();
    const value = registry.getString(key, 'kept', 'default');
    const ms = Number(process.hrtime.bigint() - start) / 1e6;
    const peak = /VmHWM:\s+(\d+)/.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1];
    process.stdout.write(JSON.stringify({ value, ms, peakMiB: Number(peak) / 1024 }));
  }, [KEY], []);
  line(`${HIVE} a symlink to /dev/zero`, run.failed ?? `getString ${JSON.stringify(run.result.value)} ` +
    `in ${run.result.ms.toFixed(1)} ms, peak RSS ${run.result.peakMiB.toFixed(0)} MiB`);
}

// 4. Root writes the hive that a user owns, with the user's HOME, as sudo -E does.
function rootTakesOver() {
  if (process.getuid() !== 0) {
    line('root writing a user\'s hive', 'skipped, needs root');
    return;
  }
  const store = freshStore();
  fs.chmodSync(scratch, 0o755);
  fs.chmodSync(store.home, 0o755);
  for (const folder of [path.dirname(store.folder), store.folder]) fs.chownSync(folder, 65534, 65534);
  const asNobody = ['setpriv', '--reuid', 'nobody', '--regid', 'nogroup', '--clear-groups'];
  const set = (registry, key, name) => process.stdout.write(JSON.stringify(
    registry.setString(key, name, 'text')));
  const get = (registry, key, name) => process.stdout.write(JSON.stringify(
    registry.getString(key, name, 'default')));
  const user = runBounded(store, set, [KEY, 'by the user'], asNobody);
  const root = runBounded(store, set, [KEY, 'by root']);
  const info = fs.statSync(store.hive);
  const reread = runBounded(store, get, [KEY, 'by the user'], asNobody);
  line('root writing a user\'s hive', `user's write ${user.result}, root's ${root.result}; ` +
    `owner ${info.uid}:${info.gid} mode ${(info.mode & 0o777).toString(8)}; the user then ` +
    `reads ${JSON.stringify(reread.result ?? reread.failed)}`);
}

// 5. Links at the old fixed temporary path.
function linksAtTemporaryPath() {
  for (const link of ['hard link', 'symlink']) {
    const store = freshStore();
    fs.writeFileSync(store.hive, VALID_HIVE);
    const other = path.join(store.home, 'other.txt');
    fs.writeFileSync(other, 'the user\'s own file', { mode: 0o644 });
    if (link === 'hard link') fs.linkSync(other, `${store.hive}.tmp`);
    else fs.symlinkSync(other, `${store.hive}.tmp`);
    const run = runBounded(store, timedCalls, [KEY]);
    const text = fs.readFileSync(other, 'utf8');
    line(`a ${link} at ${HIVE}.tmp to another file`, `${describeCalls(run)}; the other file ` +
      `${text === 'the user\'s own file' ? 'unchanged' : `now ${text.length} bytes of hive`}, ` +
      `mode ${(fs.statSync(other).mode & 0o777).toString(8)}`);
  }
}

// 6. A symlinked hive (dotfiles), and a dangling one.
function symlinkedHive() {
  const store = freshStore();
  const target = path.join(store.home, 'dotfiles.reg');
  fs.writeFileSync(target, VALID_HIVE);
  fs.symlinkSync(target, store.hive);
  const run = runBounded(store, timedCalls, [KEY]);
  const stillLink = fs.lstatSync(store.hive).isSymbolicLink();
  const targetUpdated = fs.readFileSync(target, 'utf8').includes('"new"="text"');
  line('a symlinked hive', `${describeCalls(run)}; still a symlink: ${stillLink}, target ` +
    `updated: ${targetUpdated}`);
  const dangling = freshStore();
  fs.symlinkSync('nowhere.reg', dangling.hive);
  const danglingRun = runBounded(dangling, timedCalls, [KEY]);
  line('a dangling symlinked hive', `${describeCalls(danglingRun)}; still a symlink: ` +
    `${fs.lstatSync(dangling.hive).isSymbolicLink()}`);
}

// 7. The deepest, longest path: 512 keys of `length` characters; then an ordinary write.
function longestPaths() {
  for (const length of [1000, 255]) {
    const store = freshStore();
    const run = runBounded(store, (registry, key, count, size) => {
      const deep = `${key}\\${Array.from({ length: count }, () => 'k'.repeat(size)).join('\\')}`;
      let start = process.hrtime.bigint();
      const deepWrite = registry.setUInt32(deep, 'v', 1);
      const deepMs = Number(process.hrtime.bigint() - start) / 1e6;
      start = process.hrtime.bigint();
      const nextWrite = registry.setUInt32(key, 'next', 2);
      const nextMs = Number(process.hrtime.bigint() - start) / 1e6;
      process.stdout.write(JSON.stringify({ deepWrite, deepMs, nextWrite, nextMs }));
    }, [KEY, 510, length]);
    const size = fs.existsSync(store.hive) ? fs.statSync(store.hive).size : 0;
    line(`512 levels of ${length}-character key names`, run.failed ?? `the write gives ` +
      `${run.result.deepWrite} (${run.result.deepMs.toFixed(0)} ms), hive ` +
      `${(size / 1048576).toFixed(1)} MiB, a later write ${run.result.nextMs.toFixed(0)} ms`);
  }
}

// 3. Promise writes waiting behind a stopped holder, and an unrelated fs.promises.stat meanwhile:
// a wait on Node's pool (4 threads) holds up the process's fs work.
async function writesWaitingBehindALock() {
  const fault = `${WAITING_WRITES} Promise writes behind a stopped lock holder`;
  const store = freshStore();
  const holder = spawn('flock', ['--exclusive', '--no-fork', store.folder, 'sleep', '600'],
    { stdio: 'ignore' });
  await new Promise((resolve, reject) => {
    holder.once('spawn', resolve);
    holder.once('error', reject);
  });
  const holdsLock = () => fs.readFileSync('/proc/locks', 'utf8').split('\n').some((entry) =>
    !entry.includes('->') && /\bFLOCK\b/.test(entry) &&
    entry.trim().split(/\s+/)[4] === String(holder.pid));
  while (!holdsLock()) await new Promise((resolve) => { setTimeout(resolve, 5); });
  holder.kill('SIGSTOP');
  const child = spawnSync(process.execPath, ['-e', `(${async (addonPath, key, count) => {
    const promises = require(addonPath).registryPromises;
    if (!promises) return process.stdout.write(JSON.stringify({ missing: true }));
    const called = performance.now();
    const writes = Array.from({ length: count }, (_, i) => promises.setString(key, `w${i}`, 'v')
      .then(() => performance.now() - called));
    await new Promise((resolve) => { setTimeout(resolve, 50); });
    const asked = performance.now();
    await require('fs').promises.stat('.');
    const statMs = performance.now() - asked;
    const settled = await Promise.all(writes);
    process.stdout.write(JSON.stringify({ statMs, first: Math.min(...settled),
      last: Math.max(...settled) }));
  }})(...${JSON.stringify([ADDON, KEY, WAITING_WRITES])})`], {
    env: { ...process.env, XDG_CONFIG_HOME: store.home }, encoding: 'utf8',
    timeout: 60000, killSignal: 'SIGKILL',
  });
  holder.kill('SIGKILL');
  if (child.status !== 0) return line(fault, `exit ${child.status ?? child.signal}`);
  const result = JSON.parse(child.stdout);
  if (result.missing) return line(fault, 'no Promise forms in this build');
  line(fault, `an unrelated fs.promises.stat answers in ${result.statMs.toFixed(1)} ms; ` +
    `the writes give false after ${result.first.toFixed(0)}-${result.last.toFixed(0)} ms`);
}

async function main() {
  process.stderr.write(`measuring ${ADDON}\n`);
  await lockDeleted();
  await stoppedHolder();
  await writesWaitingBehindALock();
  await specialFiles();
  rootTakesOver();
  linksAtTemporaryPath();
  symlinkedHive();
  longestPaths();
  const width = Math.max(...report.map(([fault]) => fault.length));
  console.log(`Store faults, ${ADDON}\n`);
  for (const [fault, figure] of report) console.log(`${fault.padEnd(width)}  ${figure}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
