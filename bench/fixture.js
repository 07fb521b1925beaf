'use strict';

// A fresh registry store for the registry rows: a temporary XDG_CONFIG_HOME holding a generated
// HKEY_CURRENT_USER hive, and any other root's hive added to it. The shapes:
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

function keyPath(root, keyIndex) {
  return `${root}\\${BENCH_KEY}\\Key${keyIndex}`;
}

function keyLines(root, keyIndex, valuesPerKey) {
  return [`[${keyPath(root, keyIndex)}]`, ...valueLines(keyIndex, valuesPerKey), ''];
}

function hiveText(root, keys, valuesPerKey) {
  const lines = [HEADER, ''];
  for (let k = 0; k < keys; ++k) lines.push(...keyLines(root, k, valuesPerKey));
  return lines.join('\n');
}

// The number of keys that makes a hive of about `bytes`, judged by a key in the middle.
function keysForBytes(root, bytes, valuesPerKey) {
  const keyBytes = (keyIndex) => keyLines(root, keyIndex, valuesPerKey).join('\n').length + 1;
  const guess = Math.max(1, Math.round(bytes / keyBytes(0)));
  const perKey = keyBytes(guess >> 1);
  return Math.max(1, Math.round((bytes - HEADER.length - 2) / perKey));
}

function siblingKeysText(count) {
  const lines = [HEADER, ''];
  for (let k = 0; k < count; ++k) lines.push(`[${SIBLINGS_PARENT}\\Key${k}]`, '"v"="x"');
  return lines.join('\n') + '\n';
}

function blankLinesText(root, bytes) {
  const text = hiveText(root, 1, 2);
  return text + '\n'.repeat(Math.max(0, bytes - text.length));
}

// The hive's text and the keys and values a bench reads and writes in it.
function hiveShape({ root = 'HKEY_CURRENT_USER', keys = KEYS, valuesPerKey = VALUES_PER_KEY, bytes,
  siblingKeys, blankLineBytes }) {
  if (siblingKeys !== undefined) {
    if (siblingKeys < 1 || root !== 'HKEY_CURRENT_USER') {
      throw new Error('sibling keys are made in HKEY_CURRENT_USER, at least one');
    }
    const middle = `${SIBLINGS_PARENT}\\Key${siblingKeys >> 1}`;
    return { root, text: siblingKeysText(siblingKeys), valueCount: siblingKeys, readKey: middle,
      listKey: middle.slice('HKEY_CURRENT_USER\\'.length),
      writeKey: `${SIBLINGS_PARENT}\\Key${siblingKeys - 1}`, stringName: 'v' };
  }
  if (blankLineBytes !== undefined) {
    keys = 1;
    valuesPerKey = 2;
  } else if (bytes !== undefined) {
    keys = keysForBytes(root, bytes, valuesPerKey);
  }
  if (keys < 1 || valuesPerKey < 2) throw new Error('the fixture needs a key of two values');
  return {
    root,
    text: blankLineBytes !== undefined ? blankLinesText(root, blankLineBytes)
      : hiveText(root, keys, valuesPerKey),
    valueCount: keys * valuesPerKey,
    // The middle of the hive, so that a lookup is no best case.
    readKey: keyPath(root, keys >> 1),
    // getKeyValues takes a path below HKEY_CURRENT_USER.
    listKey: `${BENCH_KEY}\\Key${Math.max(0, keys - 3)}`,
    writeKey: keyPath(root, keys - 1),
    stringName: valueName(2 * Math.floor(valuesPerKey / 4)),  // even indices are REG_SZ
    dwordName: valueName(2 * Math.floor(valuesPerKey / 4) + 1),
  };
}

function writeHive(folder, shapeOptions) {
  const { text, ...shape } = hiveShape(shapeOptions);
  const hivePath = path.join(folder, `${shape.root}.reg`);
  fs.writeFileSync(hivePath, text, { mode: 0o600 });
  return { hivePath, ...shape };
}

// Creates the store and points this process at it; returns the paths and the keys to use.
// `base` is the folder to make the temporary XDG_CONFIG_HOME in; the other options are the shape
// of the HKEY_CURRENT_USER hive.
function createRegistryFixture({ base = os.tmpdir(), ...shapeOptions } = {}) {
  const configHome = fs.mkdtempSync(path.join(base, 'winsys-bench-'));
  const folder = path.join(configHome, 'winsys', 'registry');
  fs.mkdirSync(folder, { recursive: true, mode: 0o700 });
  const shape = writeHive(folder, { ...shapeOptions, root: 'HKEY_CURRENT_USER' });
  process.env.XDG_CONFIG_HOME = configHome;
  return {
    configHome,
    folder,
    ...shape,
    // Writes the hive of another root, of the shape `options` (with its `root`), into this store;
    // returns its path and keys.
    addHive(options) {
      return writeHive(folder, options);
    },
    remove() {
      fs.rmSync(configHome, { recursive: true, force: true });
    },
  };
}

module.exports = { createRegistryFixture };
