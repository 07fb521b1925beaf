'use strict';

// Timing shared by every row of the table: a warm-up that also sizes the batches, then batches of
// calls timed as a whole, each giving one ns/call sample. The C floors (floors/floor_timing.h)
// follow the same scheme, so that a function and its floor are counted alike.

const DEFAULT_BATCH_MS = 10;
const DEFAULT_BATCHES = 15;
const WARM_UP_NS = 20e6;

function nowNs() {
  return Number(process.hrtime.bigint());
}

function median(samples) {
  const sorted = [...samples].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
}

// Keeps results reachable so that no call can be optimised away: written, never read.
// eslint-disable-next-line no-unused-vars
let sink;

// How many calls fill a batch of `batchMs`, judged by the warm-up's `warmCalls` since `warmStart`.
function callsFilling(batchMs, warmStart, warmCalls) {
  const estimate = (nowNs() - warmStart) / warmCalls;
  return Math.max(1, Math.floor((batchMs * 1e6) / estimate));
}

// ns/call samples of a synchronous function.
function measureSync(fn, { batchMs = DEFAULT_BATCH_MS, batches = DEFAULT_BATCHES } = {}) {
  let warmCalls = 0;
  const warmStart = nowNs();
  while (warmCalls < 3 || nowNs() - warmStart < WARM_UP_NS) {
    sink = fn();
    ++warmCalls;
  }
  const callsPerBatch = callsFilling(batchMs, warmStart, warmCalls);
  const samples = [];
  for (let batch = 0; batch < batches; ++batch) {
    const start = nowNs();
    for (let i = 0; i < callsPerBatch; ++i) sink = fn();
    samples.push((nowNs() - start) / callsPerBatch);
  }
  return samples;
}

// ns/call samples of an asynchronous function, one call at a time: for peers that take
// milliseconds, where a batch would be a single call anyway.
async function measureAsync(fn, { calls = 8 } = {}) {
  sink = await fn();
  const samples = [];
  for (let i = 0; i < calls; ++i) {
    const start = nowNs();
    sink = await fn();
    samples.push(nowNs() - start);
  }
  return samples;
}

// ns/call samples of an asynchronous function whose calls take microseconds: batches of calls
// made one after another, each awaited before the next, timed as a whole.
async function measureAsyncSerial(fn, { batchMs = DEFAULT_BATCH_MS, batches = DEFAULT_BATCHES } = {}) {
  let warmCalls = 0;
  const warmStart = nowNs();
  while (warmCalls < 3 || nowNs() - warmStart < WARM_UP_NS) {
    sink = await fn();
    ++warmCalls;
  }
  const callsPerBatch = callsFilling(batchMs, warmStart, warmCalls);
  const samples = [];
  for (let batch = 0; batch < batches; ++batch) {
    const start = nowNs();
    for (let i = 0; i < callsPerBatch; ++i) sink = await fn();
    samples.push((nowNs() - start) / callsPerBatch);
  }
  return samples;
}

module.exports = {
  measureSync, measureAsync, measureAsyncSerial, median, nowNs, DEFAULT_BATCH_MS, DEFAULT_BATCHES,
};
