'use strict';

// winsys-native/sysident/ext on any platform: its entries, the machine id's forms and options,
// the shapes of the UUID and the adapter list, and the same answers in both forms, in the main
// thread and in a worker. The comparisons with node-machine-id and with the system's own
// descriptions are in sysident_ext_linux.test.js and sysident_ext_win.test.js.

const test = require('node:test');
const assert = require('node:assert/strict');
const crypto = require('node:crypto');
const { Worker } = require('node:worker_threads');

const { exportNames } = require('../../lib/export_names');
const { hostileValues } = require('./support/hostile_values');
const ext = require('../../lib/sysident_ext');
const extPromises = require('../../lib/sysident_ext_promises');

const hex64 = /^[0-9a-f]{64}$/;
const canonicalUuid = /^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$/;

test('both entries give their functions in order, to require, import and the package name',
  async () => {
    for (const [specifier, part, entry] of [
      ['winsys-native/sysident/ext', 'sysidentExt', ext],
      ['winsys-native/sysident/ext/promises', 'sysidentExtPromises', extPromises],
    ]) {
      assert.equal(require(specifier), entry);
      assert.deepEqual(Object.keys(entry), exportNames[part]);
      const namespace = await import(specifier);
      assert.equal(namespace.default, entry);
      for (const name of exportNames[part]) assert.equal(namespace[name], entry[name], name);
    }
    // The specified entry is untouched.
    assert.deepEqual(Object.keys(require('winsys-native/sysident')), exportNames.sysident);
  });

test('the machine id: its hash by default, itself with original, an HMAC with a scope', () => {
  const original = ext.machineId({ original: true });
  if (original === '') {
    // A machine without an id gives "" in every form.
    assert.equal(ext.machineId(), '');
    assert.equal(ext.machineId({ scope: 'com.example.app' }), '');
    return;
  }
  assert.match(original, /^\S+$/);
  assert.equal(original, original.toLowerCase());
  assert.equal(ext.machineId(), crypto.createHash('sha256').update(original).digest('hex'));
  assert.match(ext.machineId(), hex64);
  const scoped = ext.machineId({ scope: 'com.example.app' });
  assert.equal(scoped,
    crypto.createHmac('sha256', 'com.example.app').update(original).digest('hex'));
  // Scopes keep applications apart, and none gives the plain hash.
  const scopes = ['com.example.app', 'com.example.other', '', 'é€ 😀'];
  const ids = scopes.map((scope) => ext.machineId({ scope }));
  assert.equal(new Set([...ids, ext.machineId()]).size, scopes.length + 1);
  assert.equal(ext.machineId({ original: false }), ext.machineId());
  assert.equal(ext.machineId({ scope: undefined, original: undefined }), ext.machineId());
  assert.equal(ext.machineId({}), ext.machineId());
});

// What a call gave: its value, or the kind and message of what it threw.
function syncOutcome(call) {
  try {
    return { value: call() };
  } catch (error) {
    return { threw: error?.constructor?.name, message: error?.message };
  }
}

async function promiseOutcome(call) {
  try {
    return { value: await call() };
  } catch (error) {
    return { threw: error?.constructor?.name, message: error?.message };
  }
}

// Options of every kind in every place, with what each must give: a string scope is a key, an
// object is read for its two properties, and anything else of the wrong kind is a TypeError.
function optionCases() {
  const cases = [
    ['no options', () => [], 'id'],
    ['true, as node-machine-id took it', () => [true], 'TypeError'],
    ['a string', () => ['com.example.app'], 'TypeError'],
    ['original and scope together', () => [{ original: true, scope: 'x' }], 'TypeError'],
    ['original as 1', () => [{ original: 1 }], 'TypeError'],
    ['scope as a String object', () => [{ scope: new String('x') }], 'TypeError'],
  ];
  for (const [label, make] of hostileValues) {
    const sample = make();
    const isObject = sample !== null && (typeof sample === 'object' || typeof sample === 'function');
    cases.push([`options ${label}`, () => [make()],
      sample === undefined ? 'id' : isObject ? 'object' : 'TypeError']);
    cases.push([`scope ${label}`, () => [{ scope: make() }],
      sample === undefined ? 'id' : typeof sample === 'string' ? 'id' : 'TypeError']);
    cases.push([`original ${label}`, () => [{ original: make() }],
      sample === undefined ? 'id' : 'TypeError']);
  }
  return cases;
}

test('options of the wrong kind throw a TypeError, or reject with one, and nothing else does',
  async () => {
    for (const [label, make, expected] of optionCases()) {
      const sync = syncOutcome(() => ext.machineId(...make()));
      const promised = await promiseOutcome(() => extPromises.machineId(...make()));
      assert.deepEqual(promised, sync, label);
      if (expected === 'TypeError') {
        assert.equal(sync.threw, 'TypeError', `${label}: ${JSON.stringify(sync)}`);
      } else if (expected === 'id') {
        assert.equal(typeof sync.value, 'string', `${label}: ${JSON.stringify(sync)}`);
      } else {
        // An object's own property reads may throw (a Proxy's trap); otherwise it is read.
        assert.ok(typeof sync.value === 'string' || sync.threw !== undefined, label);
      }
    }
  });

test('each option is read once, at the call', async () => {
  for (const call of [ext.machineId, extPromises.machineId]) {
    const reads = [];
    const options = {
      get original() { reads.push('original'); return undefined; },
      get scope() { reads.push('scope'); return 'com.example.app'; },
    };
    const result = call(options);
    assert.deepEqual(reads, ['original', 'scope']);
    assert.equal(await result, ext.machineId({ scope: 'com.example.app' }));
  }
});

test('the system UUID is canonical or empty, the adapters have their four fields', () => {
  const uuid = ext.systemUuid();
  assert.ok(uuid === '' || canonicalUuid.test(uuid), uuid);
  const adapters = ext.adapters();
  assert.ok(Array.isArray(adapters));
  assert.ok(adapters.length > 0, 'every machine here has a loopback at least');
  for (const adapter of adapters) {
    assert.deepEqual(Object.keys(adapter), ['name', 'mac', 'physical', 'up']);
    assert.equal(typeof adapter.name, 'string');
    assert.match(adapter.mac, /^(|[0-9a-f]{2}(:[0-9a-f]{2})*)$/);
    assert.equal(typeof adapter.physical, 'boolean');
    assert.equal(typeof adapter.up, 'boolean');
  }
  // Each call makes new objects: a caller may change what it got.
  assert.notEqual(ext.adapters(), adapters);
});

// Every answer of the entry, in both forms.
async function answers(entry) {
  return {
    id: await entry.machineId(),
    original: await entry.machineId({ original: true }),
    scoped: await entry.machineId({ scope: 'com.example.app' }),
    uuid: await entry.systemUuid(),
    adapters: await entry.adapters(),
  };
}

test('the Promise forms settle with what the synchronous forms return', async () => {
  const promise = extPromises.systemUuid();
  assert.ok(promise instanceof Promise);
  await promise;
  assert.deepEqual(await answers(extPromises), await answers(ext));
  // Many at once.
  const many = await Promise.all(Array.from({ length: 32 }, () => extPromises.machineId()));
  assert.deepEqual(new Set(many), new Set([ext.machineId()]));
});

test('a worker gets the same answers from its own exports', async () => {
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    (async () => {
      const sync = require(workerData.ext);
      const promises = require(workerData.extPromises);
      const answers = async (entry) => ({
        id: await entry.machineId(), original: await entry.machineId({ original: true }),
        scoped: await entry.machineId({ scope: 'com.example.app' }),
        uuid: await entry.systemUuid(), adapters: await entry.adapters(),
      });
      parentPort.postMessage([await answers(sync), await answers(promises)]);
    })();`;
  const worker = new Worker(source, { eval: true, workerData: {
    ext: require.resolve('../../lib/sysident_ext'),
    extPromises: require.resolve('../../lib/sysident_ext_promises'),
  } });
  const [sync, promised] = await new Promise((resolve, reject) => {
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  const expected = await answers(ext);
  assert.deepEqual(sync, expected);
  assert.deepEqual(promised, expected);
});
