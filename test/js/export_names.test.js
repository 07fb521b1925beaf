'use strict';

// The files that have to name each function by hand, checked against lib/export_names.js, the
// list the loader refuses a binary by: the ES module wrappers (whose named exports are static)
// and the typings. Adding an export to the list without adding it here fails these tests.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { exportNames } = require('../../lib/export_names');

const lib = path.join(__dirname, '..', '..', 'lib');
// What each entry names: a part of the binary's functions, or the root entry's own.
const entryNames = { ...exportNames, index: ['isSupported'] };

// lib/<entry>.<extension> for each entry of the package: sysident, sysident_promises, ...
function entryFiles(extension) {
  return fs.readdirSync(lib).filter((file) => file.endsWith(extension)).sort()
    .map((file) => ({ file, part: partOf(file.slice(0, -extension.length)) }));
}

// The part of the binary that an entry's file serves: sysident_promises -> sysidentPromises.
function partOf(entry) {
  return entry.replace(/_([a-z])/g, (_, letter) => letter.toUpperCase());
}

function read(file) {
  return fs.readFileSync(path.join(lib, file), 'utf8');
}

// The names of `export const { a, b } = addon;`, in their order.
function destructuredExports(source) {
  const match = /export const \{([^}]*)\} = \w+;/.exec(source);
  return match ? match[1].split(',').map((name) => name.trim()).filter(Boolean) : [];
}

function declaredFunctions(source) {
  return [...source.matchAll(/^export function (\w+)\(/gm)].map((match) => match[1]);
}

test('every entry of the package has its ES module wrapper and typings', () => {
  const entries = (extension) => entryFiles(extension).map(({ part }) => part);
  const parts = Object.keys(exportNames).filter((part) => part !== 'storecheck').sort();
  for (const extension of ['.js', '.mjs', '.d.ts', '.d.mts']) {
    assert.deepEqual(entries(extension).filter((part) => parts.includes(part)).sort(), parts,
      extension);
  }
});

test('each ES module wrapper names exactly its part\'s functions, in their order', () => {
  for (const { file, part } of entryFiles('.mjs')) {
    assert.deepEqual(destructuredExports(read(file)), entryNames[part], file);
  }
});

test('each .d.ts declares exactly its part\'s functions, in their order, and each .d.mts ' +
  'gives what its .d.ts declares', () => {
  for (const { file, part } of entryFiles('.d.ts')) {
    assert.deepEqual(declaredFunctions(read(file)), entryNames[part], file);
  }
  for (const { file } of entryFiles('.d.mts')) {
    const entry = file.slice(0, -'.d.mts'.length);
    const source = read(file);
    // Either a re-export of the .d.ts beside it, or declarations of its own.
    const reexported = source.includes(`export * from './${entry}.js';`);
    const declared = reexported ? read(`${entry}.d.ts`) : source;
    assert.deepEqual(declaredFunctions(declared), entryNames[partOf(entry)], file);
  }
});
