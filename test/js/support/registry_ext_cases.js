'use strict';

// The typed round trips of registry/ext, shared by the main thread's suite and its workers: each
// type written with one form and read back with both, as the value and in the listing.

const assert = require('node:assert/strict');
const path = require('node:path');

const lib = path.join(__dirname, '..', '..', '..', 'lib');

// [name, type, data written, data read back]
const typedValues = [
  ['text', 'REG_SZ', 'héllo 日本語 😀', 'héllo 日本語 😀'],
  ['empty text', 'REG_SZ', '', ''],
  ['inner NUL', 'REG_SZ', 'a\u0000b', 'a\u0000b'],
  ['unexpanded', 'REG_EXPAND_SZ', '%WINSYS_EXT_TEST%\\bin', '%WINSYS_EXT_TEST%\\bin'],
  ['list', 'REG_MULTI_SZ', ['one', 'two é', '三'], ['one', 'two é', '三']],
  ['empty list', 'REG_MULTI_SZ', [], []],
  ['dword zero', 'REG_DWORD', 0, 0],
  ['dword largest', 'REG_DWORD', 4294967295, 4294967295],
  ['big endian', 'REG_DWORD_BIG_ENDIAN', 0x01020304, 0x01020304],
  ['qword largest', 'REG_QWORD', 2n ** 64n - 1n, 2n ** 64n - 1n],
  ['qword above 2^53', 'REG_QWORD', 2n ** 53n + 1n, 2n ** 53n + 1n],
  ['binary', 'REG_BINARY', Buffer.from([0, 1, 254, 255]), Buffer.from([0, 1, 254, 255])],
  ['binary from a Uint16Array', 'REG_BINARY', new Uint16Array([0x0201]), Buffer.from([1, 2])],
  ['empty binary', 'REG_BINARY', Buffer.alloc(0), Buffer.alloc(0)],
  ['none', 'REG_NONE', Buffer.from([7]), Buffer.from([7])],
  ['', 'REG_SZ', 'the default value', 'the default value'],
];

// Writes every typed value below `key` with `writer`, then checks it with both forms.
async function roundTripEveryType(key, writer = 'sync') {
  const ext = require(path.join(lib, 'registry_ext'));
  const extPromises = require(path.join(lib, 'registry_ext_promises'));
  for (const [name, type, written] of typedValues) {
    if (writer === 'sync') ext.setValue(key, name, type, written);
    else assert.equal(await extPromises.setValue(key, name, type, written), undefined);
  }
  for (const [name, type, , read] of typedValues) {
    assert.deepEqual(ext.getValue(key, name), { type, data: read }, `${type} ${name}`);
    assert.deepEqual(await extPromises.getValue(key, name), { type, data: read }, name);
  }
  const listed = ext.listValues(key);
  assert.deepEqual(await extPromises.listValues(key), listed);
  assert.deepEqual(new Map(listed.map(({ name, type, data }) => [name, { type, data }])),
    new Map(typedValues.map(([name, type, , data]) => [name, { type, data }])));
}

module.exports = { typedValues, roundTripEveryType };
