'use strict';

// One table of hostile script values, passed to every exported function in every argument
// position. A call either gives its specified result or lets the script's own exception through;
// it never crashes the process and never leaves an exception behind for the next call.

const { test, beforeEach, afterEach, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { exportNames } = require('../../lib/export_names');
const sysident = require('../../lib/sysident');
const registry = require('../../lib/registry');

const { hostileValues, asText, asNumber, conversionError } = require('./support/hostile_values');

// The script's own exception: ours, or the engine's TypeError.
function assertThrowsLike(call, expected) {
  assert.throws(call, (error) => error instanceof expected.constructor);
}

// A function of an addon: the kinds of the arguments it reads, the arguments of a normal call,
// and how to judge a result from the arguments as converted. `read` is empty for a function that
// reads no argument; the hostile value is then passed as an extra argument, which is ignored.
function sysidentFunctions() {
  const withoutArguments = (name, check) =>
    ({ name, fn: sysident[name], read: [], normal: [], check });
  const sameAsPlainCall = (name) => {
    const expected = sysident[name]();
    return withoutArguments(name, (result) => assert.equal(result, expected));
  };
  return [
    sameAsPlainCall('GetHddId'),
    sameAsPlainCall('GetBiosId'),
    sameAsPlainCall('GetMacAddress'),
    withoutArguments('GetSerial', (result) => assert.equal(result, undefined)),
    withoutArguments('GetUuid', (result) => assert.equal(result, undefined)),
    {
      name: 'MacAddressExists', fn: sysident.MacAddressExists, read: ['text'],
      normal: ['not an address'],
      // No hostile value converts to an address text.
      check: (result) => assert.equal(result, false),
    },
  ];
}

const rootPrefixes = ['HKEY_CURRENT_USER\\', 'HKEY_LOCAL_MACHINE\\', 'HKEY_CLASSES_ROOT\\'];

// Root names match without regard to ASCII case only.
function hasRootPrefix(text) {
  const asciiLower = (s) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());
  return rootPrefixes.some(
    (prefix) => asciiLower(text.slice(0, prefix.length)) === asciiLower(prefix));
}

// Each test gets its own store, so that nothing one call writes is seen by another. The store
// takes its folder from the environment at every call.
let configHome;
beforeEach(() => {
  configHome = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-hostile-'));
  process.env.XDG_CONFIG_HOME = configHome;
});
afterEach(() => fs.rmSync(configHome, { recursive: true, force: true }));

function hiveFiles() {
  const folder = path.join(configHome, 'winsys', 'registry');
  if (!fs.existsSync(folder)) return [];
  return fs.readdirSync(folder).filter((file) => file.endsWith('.reg'));
}

// The store keeps any name; the registry refuses value names beyond 16383 characters, so there
// either outcome is sound.
const nameLimit = 16383;
// A string read has 4096 bytes: 2047 units and the terminator.
const readableUnits = 2047;

// On Windows the calls reach the real registry: the tests keep to one key of their own and remove
// it before and after.
const scratchKey = 'Software\\winsys hostile';
if (process.platform === 'win32') {
  const removeScratchKey = () =>
    spawnSync('reg', ['delete', `HKCU\\${scratchKey}`, '/f'], { stdio: 'ignore' });
  removeScratchKey();
  after(removeScratchKey);
}

function registryFunctions() {
  // Each function has a subkey of its own, so that what the writers store is never what the
  // readers expect to be missing.
  const base = (name) => `HKEY_CURRENT_USER\\${scratchKey}\\${name}`;
  // A write through a relative path is refused and touches no file; otherwise it is stored and
  // reads back.
  const checkWrite = (readBack) => (result, [where, name, value]) => {
    if (!hasRootPrefix(where)) {
      assert.equal(result, false);
      assert.deepEqual(hiveFiles(), []);
      return;
    }
    assert.equal(typeof result, 'boolean');
    if (name.length <= nameLimit) assert.equal(result, true);
    if (result) readBack(where, name, value);
  };
  return [
    {
      name: 'getString', fn: registry.getString, read: ['text', 'text', 'text'],
      normal: [base('getString'), 'name', 'default'],
      // Nothing is stored, so the default answers.
      check: (result, [, , fallback]) => assert.equal(result, fallback),
    },
    {
      name: 'getKeyValues', fn: registry.getKeyValues, read: ['text'],
      normal: [`${scratchKey}\\getKeyValues`],
      check: (result) => assert.deepEqual(result, [[], []]),
    },
    {
      name: 'getUInt32', fn: registry.getUInt32, read: ['text', 'text', 'number'],
      normal: [base('getUInt32'), 'name', 7],
      check: (result, [, , fallback]) => assert.equal(result, fallback),
    },
    {
      name: 'setUInt32', fn: registry.setUInt32, read: ['text', 'text', 'number'],
      normal: [base('setUInt32'), 'name', 42],
      check: checkWrite((where, name, value) =>
        assert.equal(registry.getUInt32(where, name, value ^ 1), value)),
    },
    {
      name: 'setString', fn: registry.setString, read: ['text', 'text', 'text'],
      normal: [base('setString'), 'name', 'value'],
      check: checkWrite((where, name, value) => {
        const missing = '\uFFFF missing';
        assert.equal(registry.getString(where, name, missing),
          value.length <= readableUnits ? value : missing);
      }),
    },
  ];
}

const functions = [...sysidentFunctions(), ...registryFunctions()];

test('the table has one row for every exported function, in their order', () => {
  assert.deepEqual(functions.map(({ name }) => name),
    [...exportNames.sysident, ...exportNames.registry]);
});

// The arguments as the addon reads them: in order, each completely. The first conversion that
// throws ends the call with that exception.
function convertArguments(subject, args) {
  const converted = [];
  for (const [i, kind] of subject.read.entries()) {
    if (kind === 'number') {
      converted.push(asNumber(args[i]));
      continue;
    }
    const error = conversionError(args[i]);
    if (error) return { error };
    converted.push(asText(args[i]));
  }
  return { converted };
}

for (const subject of functions) {
  const positions = subject.read.length > 0 ? subject.read.map((_, i) => i) : [subject.normal.length];
  for (const position of positions) {
    for (const [label, make] of hostileValues) {
      test(`${subject.name}, argument ${position}: ${label}`, () => {
        const args = [...subject.normal];
        args[position] = make();
        const { error, converted } = convertArguments(subject, args);
        if (error) {
          assertThrowsLike(() => subject.fn(...args), error);
        } else {
          subject.check(subject.fn(...args), converted);
        }
        // Nothing is left pending: a normal call right after answers normally.
        subject.check(subject.fn(...subject.normal), convertArguments(subject, subject.normal).converted);
      });
    }
  }
}
