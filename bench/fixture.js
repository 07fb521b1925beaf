'use strict';

// A fresh registry store for the registry rows: a temporary XDG_CONFIG_HOME holding a generated
// HKEY_CURRENT_USER hive. The shapes:
//   { keys, valuesPerKey }   keys of values, half REG_SZ and half REG_DWORD (by default 1,000
//                            values in ten keys of 100)
//   { bytes, valuesPerKey }  the same, with as many keys as make a hive of about `bytes`
//   { siblingKeys }          that many sibling keys of one value each
//   { blankLineBytes }       one key of two values, then blank lines up to about that size

const fs = require('fs');
const os = require('os');
const path = require('path');

const HEADER = 'Windows Registry Editor Version 5.00';
const BENCH_KEY = 'Software\\WinsysBench';
// Short names: a sibling key of one value then takes about 46 bytes.
const SIBLINGS_PARENT = 'HKEY_CURRENT_USER\\Software';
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

function keyLines(keyIndex, valuesPerKey) {
  return [`[HKEY_CURRENT_USER\\${BENCH_KEY}\\Key${keyIndex}]`,
    ...valueLines(keyIndex, valuesPerKey), ''];
}

function hiveText(keys, valuesPerKey) {
  const lines = [HEADER, ''];
  for (let k = 0; k < keys; ++k) lines.push(...keyLines(k, valuesPerKey));
  return lines.join('\n');
}

// The number of keys that makes a hive of about `bytes`, judged by a key in the middle.
function keysForBytes(bytes, valuesPerKey) {
  const guess = Math.max(1, Math.round(bytes / (keyLines(0, valuesPerKey).join('\n').length + 1)));
  const perKey = keyLines(guess >> 1, valuesPerKey).join('\n').length + 1;
  return Math.max(1, Math.round((bytes - HEADER.length - 2) / perKey));
}

function siblingKeysText(count) {
  const lines = [HEADER, ''];
  for (let k = 0; k < count; ++k) lines.push(`[${SIBLINGS_PARENT}\\Key${k}]`, '"v"="x"');
  return lines.join('\n') + '\n';
}

function blankLinesText(bytes) {
  const text = hiveText(1, 2);
  return text + '\n'.repeat(Math.max(0, bytes - text.length));
}

// The hive's text and the keys and values a bench reads and writes in it.
function hiveShape({ keys = KEYS, valuesPerKey = VALUES_PER_KEY, bytes, siblingKeys,
  blankLineBytes }) {
  if (siblingKeys !== undefined) {
    if (siblingKeys < 1) throw new Error('the fixture needs a key');
    const middle = `${SIBLINGS_PARENT}\\Key${siblingKeys >> 1}`;
    return { text: siblingKeysText(siblingKeys), valueCount: siblingKeys, readKey: middle,
      listKey: middle.slice('HKEY_CURRENT_USER\\'.length),
      writeKey: `${SIBLINGS_PARENT}\\Key${siblingKeys - 1}`, stringName: 'v' };
  }
  if (blankLineBytes !== undefined) {
    keys = 1;
    valuesPerKey = 2;
  } else if (bytes !== undefined) {
    keys = keysForBytes(bytes, valuesPerKey);
  }
  if (keys < 1 || valuesPerKey < 2) throw new Error('the fixture needs a key of two values');
  return {
    text: blankLineBytes !== undefined ? blankLinesText(blankLineBytes)
      : hiveText(keys, valuesPerKey),
    valueCount: keys * valuesPerKey,
    // The middle of the hive, so that a lookup is no best case.
    readKey: `HKEY_CURRENT_USER\\${BENCH_KEY}\\Key${keys >> 1}`,
    // getKeyValues takes a path below HKEY_CURRENT_USER.
    listKey: `${BENCH_KEY}\\Key${Math.max(0, keys - 3)}`,
    writeKey: `HKEY_CURRENT_USER\\${BENCH_KEY}\\Key${keys - 1}`,
    stringName: valueName(2 * Math.floor(valuesPerKey / 4)),  // even indices are REG_SZ
    dwordName: valueName(2 * Math.floor(valuesPerKey / 4) + 1),
  };
}

// Creates the store and points this process at it; returns the paths and the keys to use.
// `base` is the folder to make the temporary XDG_CONFIG_HOME in; the other options are the shape.
function createRegistryFixture({ base = os.tmpdir(), ...shapeOptions } = {}) {
  const { text, ...shape } = hiveShape(shapeOptions);
  const configHome = fs.mkdtempSync(path.join(base, 'winsys-bench-'));
  const folder = path.join(configHome, 'winsys', 'registry');
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  const hivePath = path.join(folder, 'HKEY_CURRENT_USER.reg');
  fs.writeFileSync(hivePath, text, { mode: 0o600 });
  process.env.XDG_CONFIG_HOME = configHome;
  return {
    configHome,
    folder,
    hivePath,
    ...shape,
    remove() {
      fs.rmSync(configHome, { recursive: true, force: true });
    },
  };
}

module.exports = { createRegistryFixture, KEYS, VALUES_PER_KEY };
