'use strict';

// A fresh registry store for the registry rows: a temporary XDG_CONFIG_HOME holding a generated
// HKEY_CURRENT_USER hive, by default of 1,000 values in ten keys of 100, half REG_SZ and half
// REG_DWORD.

const fs = require('fs');
const os = require('os');
const path = require('path');

const BENCH_KEY = 'Software\\WinsysBench';
const KEYS = 10;
const VALUES_PER_KEY = 100;

function valueName(index) {
  return `value${String(index).padStart(3, '0')}`;
}

function valueLines(keyIndex, valuesPerKey) {
  const lines = [];
  for (let i = 0; i < valuesPerKey; ++i) {
    const name = valueName(i);
    lines.push(i % 2 === 0
      ? `"${name}"="text of key ${keyIndex} value ${i}, C:\\\\Program Files\\\\Example"`
      : `"${name}"=dword:${(keyIndex * valuesPerKey + i).toString(16).padStart(8, '0')}`);
  }
  return lines;
}

function hiveText(keys, valuesPerKey) {
  const lines = ['Windows Registry Editor Version 5.00', ''];
  for (let k = 0; k < keys; ++k) {
    lines.push(`[HKEY_CURRENT_USER\\${BENCH_KEY}\\Key${k}]`, ...valueLines(k, valuesPerKey), '');
  }
  return lines.join('\n');
}

// Creates the store and points this process at it; returns the paths and the keys to use.
// `base` is the folder to make the temporary XDG_CONFIG_HOME in.
function createRegistryFixture({ keys = KEYS, valuesPerKey = VALUES_PER_KEY,
  base = os.tmpdir() } = {}) {
  if (keys < 1 || valuesPerKey < 2) throw new Error('the fixture needs a key of two values');
  const configHome = fs.mkdtempSync(path.join(base, 'winsys-bench-'));
  const folder = path.join(configHome, 'winsys', 'registry');
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  const hivePath = path.join(folder, 'HKEY_CURRENT_USER.reg');
  fs.writeFileSync(hivePath, hiveText(keys, valuesPerKey), { mode: 0o600 });
  process.env.XDG_CONFIG_HOME = configHome;
  return {
    configHome,
    folder,
    hivePath,
    valueCount: keys * valuesPerKey,
    // The middle of the hive, so that a lookup is no best case.
    readKey: `HKEY_CURRENT_USER\\${BENCH_KEY}\\Key${keys >> 1}`,
    // getKeyValues takes a path below HKEY_CURRENT_USER.
    listKey: `${BENCH_KEY}\\Key${Math.max(0, keys - 3)}`,
    writeKey: `HKEY_CURRENT_USER\\${BENCH_KEY}\\Key${keys - 1}`,
    stringName: valueName(2 * Math.floor(valuesPerKey / 4)),  // even indices are REG_SZ
    dwordName: valueName(2 * Math.floor(valuesPerKey / 4) + 1),
    remove() {
      fs.rmSync(configHome, { recursive: true, force: true });
    },
  };
}

module.exports = { createRegistryFixture, KEYS, VALUES_PER_KEY };
