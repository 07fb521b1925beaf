'use strict';

// Run by bench/sysident_ext.js in Windows' node.exe under Wine: machineId() against
// node-machine-id's machineIdSync(), which starts REG.exe for each call, in interleaved rounds.
//   node.exe sysident_ext_wine_child.js OUTPUT ROUNDS BATCH_MS BATCHES
// Writes { oursNs, referenceNs } (medians, ns per call) to OUTPUT.

const fs = require('fs');

const { measureSync, median, nowNs } = require('./measure');

const [output, rounds, batchMs, batches] = process.argv.slice(2);
const ext = require('../lib/sysident_ext');
const { machineIdSync } = require('node-machine-id');

if (ext.machineId() !== machineIdSync()) throw new Error('the two ids differ');
const ours = [];
const theirs = [];
for (let round = 0; round < Number(rounds); ++round) {
  ours.push(...measureSync(() => ext.machineId(), { batchMs: Number(batchMs),
    batches: Number(batches) }));
  for (let call = 0; call < 3; ++call) {
    const start = nowNs();
    machineIdSync();
    theirs.push(nowNs() - start);
  }
}
fs.writeFileSync(output, JSON.stringify({ oursNs: median(ours), referenceNs: median(theirs) }));
