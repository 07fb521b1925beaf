'use strict';

// A fresh registry store for the registry rows: a temporary XDG_CONFIG_HOME holding a generated
// HKEY_CURRENT_USER hive of 1,000 values in ten keys of 100, half REG_SZ and half REG_DWORD.

const fs = require('fs');
const os = require('os');
const path = require('path');

const BENCH_KEY = 'Software\\WinsysBench';
const KEYS = 10;
const VALUES_PER_KEY = 100;

function valueLines(keyIndex) {
  const lines = [];
  for (let i = 0; i < VALUES_PER_KEY; ++i) {
    const name = `value${String(i).padStart(3, '0')}`;
    lines.push(i % 2 === 0
      ? `"${name}"="text of key ${keyIndex} value ${i}, C:\\\\Program Files\\\\Example"`
      : `"${name}"=dword:${(keyIndex * VALUES_PER_KEY + i).toString(16).padStart(8, '0')}`);
  }
  return lines;
}

function hiveText() {
  const lines = ['Windows Registry Editor Version 5.00', ''];
  for (let k = 0; k < KEYS; ++k) {
    lines.push(`[HKEY_CURRENT_USER\\${BENCH_KEY}\\Key${k}]`, ...valueLines(k), '');
  }
  return lines.join('\n');
}

// Creates the store and points this process at it; returns the paths and the keys to use.
function createRegistryFixture() {
  const configHome = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-bench-'));
  const folder = path.join(configHome, 'winsys', 'registry');
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  const hivePath = path.join(folder, 'HKEY_CURRENT_USER.reg');
  fs.writeFileSync(hivePath, hiveText(), { mode: 0o600 });
  process.env.XDG_CONFIG_HOME = configHome;
  return {
    configHome,
    folder,
    hivePath,
    // The middle of the hive, so that a lookup is no best case.
    readKey: `HKEY_CURRENT_USER\\${BENCH_KEY}\\Key5`,
    listKey: `${BENCH_KEY}\\Key7`,  // getKeyValues takes a path below HKEY_CURRENT_USER
    writeKey: `HKEY_CURRENT_USER\\${BENCH_KEY}\\Key9`,
    stringName: 'value050',
    dwordName: 'value051',
    remove() {
      fs.rmSync(configHome, { recursive: true, force: true });
    },
  };
}

module.exports = { createRegistryFixture, KEYS, VALUES_PER_KEY };
