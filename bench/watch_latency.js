'use strict';

// `node bench/watch_latency.js [ROUNDS]`: the time from another process's write to the
// registry/ext watch listener, in this process, over ROUNDS writes (default 200). The writer is
// one child process that writes when told, so that no process start is measured; both sides read
// the same monotonic clock (process.hrtime), so the child's time before its setValue call and
// the listener's time compare directly. Runs wherever registry/ext does: on Linux against a
// store in a fresh XDG_CONFIG_HOME, in Windows node.exe against the registry.

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const rounds = Number(process.argv[2] ?? 200);
const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-watch-bench-'));
process.env.XDG_CONFIG_HOME = scratch;
process.on('exit', () => fs.rmSync(scratch, { recursive: true, force: true }));

const registryExt = require('../lib/registry_ext');

const key = `HKEY_CURRENT_USER\\Software\\winsys watch bench ${process.pid}`;

// Reads a line of stdin per write: writes value i and prints the time just before the call.
function writer(registry, where) {
  let pending = '';
  process.stdin.on('data', (chunk) => {
    pending += chunk;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) {
      const started = process.hrtime.bigint();
      registry.setValue(where, 'v', 'REG_DWORD', Number(line));
      process.stdout.write(`${started}\n`);
    }
  });
}

function quantile(sorted, q) {
  return sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
}

async function main() {
  registryExt.createKey(key);
  const child = spawn(process.execPath, ['-e',
    `(${writer})(require(${JSON.stringify(path.join(__dirname, '..', 'lib', 'registry_ext'))}), ` +
    `${JSON.stringify(key)})`], { stdio: ['pipe', 'pipe', 'inherit'] });
  const starts = [];
  let pending = '';
  child.stdout.on('data', (chunk) => {
    pending += chunk;
    const lines = pending.split('\n');
    pending = lines.pop();
    for (const line of lines) starts.push(BigInt(line));
  });

  let arrived = null;
  const watcher = registryExt.watchKey(key, {}, () => {
    if (arrived) arrived(process.hrtime.bigint());
  });
  const latencies = [];
  for (let i = 0; i < rounds; i++) {
    const seen = new Promise((resolve) => { arrived = resolve; });
    child.stdin.write(`${i + 1}\n`);
    const at = await Promise.race([seen,
      new Promise((resolve) => setTimeout(() => resolve(null), 5000))]);
    arrived = null;
    // The writer's time of this round may come after the listener's call.
    while (starts.length <= i) await new Promise((resolve) => setTimeout(resolve, 1));
    if (at !== null) latencies.push(Number(at - starts[i]) / 1e6);
    await new Promise((resolve) => setTimeout(resolve, 5));  // one change per round
  }
  watcher.close();
  child.stdin.end();
  registryExt.deleteKey(key, { recursive: true });

  latencies.sort((a, b) => a - b);
  const format = (ms) => `${ms.toFixed(2)} ms`;
  console.log(`registry/ext watchKey, another process's setValue to the listener (${process.platform}, ` +
    `node ${process.version}): ${latencies.length} of ${rounds} seen; median ` +
    `${format(quantile(latencies, 0.5))}, p95 ${format(quantile(latencies, 0.95))}, ` +
    `max ${format(latencies[latencies.length - 1])}`);
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
