'use strict';

// The registry/ext rows, measured in whatever node runs this file: getValue of a present REG_SZ
// against the five's getString, listValues of 100 values against getKeyValues, and under Windows
// each against native-reg's equivalent in the same process; then the latency from another
// process's write to watchKey's listener. Run by bench/registry_ext.js here, and in Windows'
// node.exe under Wine, where it writes its results as JSON to the file named by its argument
// (node.exe's standard streams do not work there).

const fs = require('fs');
const path = require('path');
const { spawn } = require('child_process');

const { measureSync, median } = require('./measure');

const ROUNDS = 7;
const TIMING = { batchMs: 10, batches: 9 };
const LATENCY_WRITES = 20;
const LIST_VALUES = 100;

const lib = path.join(__dirname, '..', 'lib');
const ext = require(path.join(lib, 'registry_ext'));
const registry = require(path.join(lib, 'registry'));

// The key of the rows, written once: a REG_SZ to read, and a key of 100 values to list.
function prepare(base) {
  const readKey = `HKEY_CURRENT_USER\\${base}\\read`;
  const listKey = `${base}\\list`;
  ext.deleteKey(`HKCU\\${base}`, { recursive: true });
  ext.setValue(readKey, 'name', 'REG_SZ', 'text of the benchmark value');
  for (let i = 0; i < LIST_VALUES; ++i) {
    ext.setValue(`HKCU\\${listKey}`, `value ${i}`, i % 2 ? 'REG_DWORD' : 'REG_SZ',
      i % 2 ? i : `text ${i}`);
  }
  return { readKey, listKey };
}

// native-reg's way to the same results, where it runs (Windows only).
function nativeRegRows(keys) {
  if (process.platform !== 'win32') return {};
  const reg = require('native-reg');
  const readSubkey = keys.readKey.slice('HKEY_CURRENT_USER\\'.length);
  return {
    getValue: () => reg.getValue(reg.HKCU, readSubkey, 'name'),
    listValues: () => {
      const key = reg.openKey(reg.HKCU, keys.listKey, reg.Access.READ);
      try {
        return reg.enumValueNames(key).map((name) => ({ name, data: reg.queryValue(key, name) }));
      } finally {
        reg.closeKey(key);
      }
    },
  };
}

// Interleaved rounds of `ours` and each reference; medians in ns/call.
function measureInRounds(ours, references) {
  const samples = [[], ...references.map(() => [])];
  for (let round = 0; round < ROUNDS; ++round) {
    samples[0].push(...measureSync(ours, TIMING));
    references.forEach(([, fn], index) => samples[index + 1].push(...measureSync(fn, TIMING)));
  }
  const [oursNs, ...referenceNs] = samples.map(median);
  return references.map(([label], index) => ({ label, oursNs, referenceNs: referenceNs[index] }));
}

// Milliseconds from each write by another process to the listener's call: the writer stores
// its clock in the value, the listener reads it.
function measureWatchLatency(base) {
  const key = `HKCU\\${base}\\watched`;
  ext.createKey(key);
  const latencies = [];
  let resolveDone;
  const done = new Promise((resolve) => { resolveDone = resolve; });
  const watcher = ext.watchKey(key, {}, () => {
    const written = ext.getValue(key, 'written at');
    if (!written) return;
    const latency = Date.now() - Number(written.data);
    if (latencies.length < LATENCY_WRITES && written.data !== latencies.last) {
      latencies.push(latency);
      latencies.last = written.data;
    }
  });
  const writer = `
    const ext = require(${JSON.stringify(path.join(lib, 'registry_ext'))});
    let count = 0;
    const timer = setInterval(() => {
      ext.setValue(${JSON.stringify(key)}, 'written at', 'REG_SZ', String(Date.now()));
      if (++count === ${LATENCY_WRITES}) clearInterval(timer);
    }, 100);
  `;
  const child = spawn(process.execPath, ['-e', writer], { stdio: 'ignore' });
  child.once('exit', () => setTimeout(() => {
    watcher.close();
    resolveDone();
  }, 500));
  return done.then(() => ({ samples: latencies.length, medianMs: median(latencies),
    maxMs: Math.max(...latencies) }));
}

async function measureAll(base) {
  const keys = prepare(base);
  const peers = nativeRegRows(keys);
  const getValue = () => ext.getValue(keys.readKey, 'name');
  const listValues = () => ext.listValues(`HKCU\\${keys.listKey}`);
  const rows = [
    { name: 'getValue (REG_SZ)', results: measureInRounds(getValue, [
      ['getString', () => registry.getString(keys.readKey, 'name', '')],
      ...(peers.getValue ? [['native-reg getValue', peers.getValue]] : []),
    ]) },
    { name: `listValues (${LIST_VALUES} values)`, results: measureInRounds(listValues, [
      ['getKeyValues', () => registry.getKeyValues(keys.listKey)],
      ...(peers.listValues ? [['native-reg open, enumValueNames, queryValue', peers.listValues]]
        : []),
    ]) },
  ];
  const latency = await measureWatchLatency(base);
  ext.deleteKey(`HKCU\\${base}`, { recursive: true });
  return { rows, latency };
}

module.exports = { measureAll };

if (require.main === module) {
  measureAll('Software\\winsys ext bench').then((results) => {
    fs.writeFileSync(process.argv[2], JSON.stringify(results));
  }, (error) => {
    fs.writeFileSync(process.argv[2], JSON.stringify({ error: String(error.stack) }));
  });
}
