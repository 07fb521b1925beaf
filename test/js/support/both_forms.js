'use strict';

// The cases that the synchronous and the Promise forms must answer alike: every function with
// the ordinary arguments of the suites, and with each hostile value in each argument position.
// Loaded by the main thread and by workers alike.

const assert = require('node:assert/strict');
const path = require('node:path');
const { isDeepStrictEqual } = require('node:util');

const { hostileValues } = require('./hostile_values');

const lib = path.join(__dirname, '..', '..', '..', 'lib');
const { exportNames } = require(path.join(lib, 'export_names'));

function loadBothForms() {
  return {
    sync: {
      sysident: require(path.join(lib, 'sysident')),
      registry: require(path.join(lib, 'registry')),
    },
    promises: {
      sysident: require(path.join(lib, 'sysident_promises')),
      registry: require(path.join(lib, 'registry_promises')),
    },
  };
}

// [label, addon, function, arguments]. Each case is a function that makes its arguments, so
// that both forms receive values made alike (a hostile value may have state).
function cases(scratchKey, macAddress) {
  const where = (subkey) => `HKEY_CURRENT_USER\\${scratchKey}\\${subkey}`;
  const ordinary = [
    ['sysident', 'GetHddId', () => []],
    ['sysident', 'GetBiosId', () => []],
    ['sysident', 'GetMacAddress', () => []],
    ['sysident', 'GetSerial', () => [1, 'x', {}]],
    ['sysident', 'GetUuid', () => []],
    ['sysident', 'MacAddressExists', () => []],
    ['sysident', 'MacAddressExists', () => [macAddress]],
    ['sysident', 'MacAddressExists', () => [`${macAddress}\u0000 and more`]],
    ['sysident', 'MacAddressExists', () => [[macAddress]]],
    ['sysident', 'MacAddressExists', () => [macAddress.toUpperCase()]],
    ['sysident', 'MacAddressExists', () => [42]],
    ['registry', 'setString', () => [where('text'), 'unicode', 'é€ 日本語 😀']],
    ['registry', 'getString', () => [where('text'), 'unicode', 'missing']],
    ['registry', 'setString', () => [where('text'), 'cut', 'a\u0000b']],
    ['registry', 'getString', () => [where('text'), 'cut', 'missing']],
    ['registry', 'setString', () => [where('text'), 'no value']],
    ['registry', 'getString', () => [where('text'), 'no value']],
    ['registry', 'getString', () => [where('text'), 'absent']],
    ['registry', 'getString', () => [where('text')]],
    ['registry', 'getString', () => [where('text'), 'absent', 5]],
    ['registry', 'getString', () => ['Software\\no such key of winsys', 'absent', 'relative']],
    ['registry', 'setString', () => ['Software\\relative', 'name', 'refused']],
    ['registry', 'getKeyValues', () => [`${scratchKey}\\text`]],
    ['registry', 'getKeyValues', () => [`${scratchKey}\\absent`]],
    ['registry', 'getKeyValues', () => []],
    ['registry', 'getUInt32', () => [where('number'), 'absent']],
    ['registry', 'getUInt32', () => [where('number'), 'absent', -5]],
    ...[0, -1, 4294967295, 2147483648, 4294967296, 3.9, -3.9, '12', '0x10', 'abc', NaN, undefined]
      .flatMap((value) => [
        ['registry', 'setUInt32', () => [where('number'), 'n', value]],
        ['registry', 'getUInt32', () => [where('number'), 'n', 7]],
      ]),
  ].map(([addon, name, make]) => [`${name}(${describe(make())})`, addon, name, make]);

  // The normal arguments of each function, in which each position in turn gets a hostile value;
  // a function without arguments gets it as an extra one.
  const normal = {
    GetHddId: [], GetBiosId: [], GetMacAddress: [], GetSerial: [], GetUuid: [],
    MacAddressExists: ['not an address'],
    getString: [where('getString'), 'name', 'default'],
    getKeyValues: [`${scratchKey}\\getKeyValues`],
    getUInt32: [where('getUInt32'), 'name', 7],
    setUInt32: [where('setUInt32'), 'name', 42],
    setString: [where('setString'), 'name', 'value'],
  };
  assert.deepEqual(Object.keys(normal), [...exportNames.sysident, ...exportNames.registry],
    'every exported function has its normal arguments, in their order');
  const hostile = [];
  for (const [name, args] of Object.entries(normal)) {
    const addon = exportNames.sysident.includes(name) ? 'sysident' : 'registry';
    const positions = args.length > 0 ? args.map((_, i) => i) : [0];
    for (const position of positions) {
      for (const [label, make] of hostileValues) {
        hostile.push([`${name}, argument ${position}: ${label}`, addon, name, () => {
          const withHostile = [...args];
          withHostile[position] = make();
          return withHostile;
        }]);
      }
    }
  }
  return [...ordinary, ...hostile];
}

function describe(args) {
  return args.map((value) => (typeof value === 'string' ? JSON.stringify(value) : String(value)))
    .join(', ');
}

// What a call gave, in a form that compares: its value, or the kind and message of what it threw.
function outcomeOf(kind, error) {
  return { [kind]: { type: error?.constructor?.name, message: error?.message } };
}

function syncOutcome(fn, args) {
  try {
    return { value: fn(...args) };
  } catch (error) {
    return outcomeOf('threw', error);
  }
}

async function promiseOutcome(fn, args) {
  let promise;
  try {
    promise = fn(...args);
  } catch (error) {
    return outcomeOf('threw at the call', error);
  }
  if (!(promise instanceof Promise)) return { 'not a promise': promise };
  try {
    return { value: await promise };
  } catch (error) {
    // A conversion that throws rejects: the same exception as the synchronous form throws.
    return outcomeOf('threw', error);
  }
}

// Runs each case through the synchronous form, then the Promise form, and returns the cases whose
// outcomes differ, with both outcomes.
async function compareForms(scratchKey) {
  const forms = loadBothForms();
  const mac = forms.sync.sysident.GetMacAddress() || '00:1a:2b:3c:4d:5e';
  const differences = [];
  for (const [label, addon, name, make] of cases(scratchKey, mac)) {
    const sync = syncOutcome(forms.sync[addon][name], make());
    const promised = await promiseOutcome(forms.promises[addon][name], make());
    if (!isDeepStrictEqual(sync, promised)) differences.push({ label, sync, promised });
  }
  return differences;
}

module.exports = { loadBothForms, compareForms, cases };
