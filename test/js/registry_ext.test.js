'use strict';

// winsys-native/registry/ext and its Promise form, against the Windows registry (under Wine too)
// and against the Linux store alike: typed values, keys, listings, key information, views,
// errors, and the same in a worker.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');
const { Worker } = require('node:worker_threads');

const ext = require('../../lib/registry_ext');
const extPromises = require('../../lib/registry_ext_promises');
const { exportNames } = require('../../lib/export_names');
const { useScratchRegistry } = require('./support/scratch_registry');
const { roundTripEveryType } = require('./support/registry_ext_cases');

const scratch = 'Software\\winsys ext suite';
const machineScratch = 'Software\\winsys ext view suite';
useScratchRegistry([`HKEY_CURRENT_USER\\${scratch}`, `HKEY_LOCAL_MACHINE\\${machineScratch}`,
  `HKEY_LOCAL_MACHINE\\Software\\WOW6432Node\\${machineScratch.slice('Software\\'.length)}`]);
const user = (subkey) => `HKCU\\${scratch}\\${subkey}`;

// Both forms of a call, which must agree: [form, result or the error thrown].
async function bothForms(name, ...args) {
  const settle = async (call) => {
    try {
      return { value: await call() };
    } catch (error) {
      return { error };
    }
  };
  return [await settle(() => ext[name](...args)), await settle(() => extPromises[name](...args))];
}

test('the entries hold their functions, and ES modules import them by name', async () => {
  assert.deepEqual(Object.keys(ext), [...exportNames.registryExt, 'RegistryError',
    'RegistryWatcher']);
  assert.deepEqual(Object.keys(extPromises), [...exportNames.registryExtPromises,
    'RegistryError']);
  assert.equal(extPromises.RegistryError, ext.RegistryError);
  assert.equal(require('winsys-native/registry/ext'), ext);
  for (const [specifier, exportsObject] of [['winsys-native/registry/ext', ext],
    ['winsys-native/registry/ext/promises', extPromises]]) {
    const namespace = await import(specifier);
    assert.equal(namespace.default, exportsObject);
    for (const name of Object.keys(exportsObject)) {
      assert.equal(namespace[name], exportsObject[name], `${specifier} ${name}`);
    }
  }
});

test('every type round-trips through either form, as the value and in the listing', async () => {
  await roundTripEveryType(user('types sync'), 'sync');
  await roundTripEveryType(user('types promises'), 'promises');
});

test('a REG_EXPAND_SZ comes as stored, or expanded on request', () => {
  process.env.WINSYS_EXT_TEST = 'C:\\expanded';
  ext.setValue(user('expand'), 'v', 'REG_EXPAND_SZ', '%WINSYS_EXT_TEST%\\bin');
  assert.deepEqual(ext.getValue(user('expand'), 'v'),
    { type: 'REG_EXPAND_SZ', data: '%WINSYS_EXT_TEST%\\bin' });
  assert.deepEqual(ext.getValue(user('expand'), 'v', { expand: true }),
    { type: 'REG_EXPAND_SZ', data: 'C:\\expanded\\bin' });
});

test('every root alias in any case reaches the same key', () => {
  ext.setValue(`HKEY_CURRENT_USER\\${scratch}\\alias`, 'v', 'REG_DWORD', 7);
  for (const root of ['HKCU', 'hkcu', 'HKEY_CURRENT_USER', 'hKeY_cUrReNt_UsEr']) {
    assert.deepEqual(ext.getValue(`${root}\\${scratch}\\alias`, 'v'),
      { type: 'REG_DWORD', data: 7 }, root);
  }
});

test('absence is undefined or false, never an error', async () => {
  const absent = user('absent\\deeper');
  const expectations = [
    ['getValue', [absent, 'v'], undefined],
    ['deleteValue', [absent, 'v'], false],
    ['deleteKey', [absent], false],
    ['deleteKey', [absent, { recursive: true }], false],
    ['listKeys', [absent], undefined],
    ['listValues', [absent], undefined],
    ['keyInfo', [absent], undefined],
  ];
  for (const [name, args, expected] of expectations) {
    for (const outcome of await bothForms(name, ...args)) {
      assert.deepEqual(outcome, { value: expected }, name);
    }
  }
  assert.equal(ext.watchKey(absent, {}, () => {}), undefined);
  ext.createKey(user('absent'));
  assert.equal(ext.getValue(user('absent'), 'v'), undefined);
  assert.equal(ext.deleteValue(user('absent'), 'v'), false);
});

test('keys are created with their parents, listed, described and deleted', async () => {
  const key = user('tree');
  assert.equal(ext.createKey(`${key}\\a\\deep`), true);
  assert.equal(ext.createKey(`${key}\\a\\deep`), false);
  assert.equal(await extPromises.createKey(`${key}\\b`), true);
  ext.setValue(key, 'v', 'REG_SZ', 'x');
  ext.setValue(key, 'w', 'REG_QWORD', 1n);
  assert.deepEqual(ext.listKeys(key).sort(), ['a', 'b']);
  assert.deepEqual((await extPromises.listKeys(key)).sort(), ['a', 'b']);
  assert.deepEqual(ext.listKeys(`${key}\\b`), []);
  assert.deepEqual(ext.listValues(`${key}\\b`), []);
  const info = ext.keyInfo(key);
  assert.equal(info.subkeys, 2);
  assert.equal(info.values, 2);
  if (process.platform === 'win32') {
    assert.ok(info.lastWriteTime instanceof Date);
    assert.ok(Math.abs(info.lastWriteTime.getTime() - Date.now()) < 10 * 60 * 1000,
      info.lastWriteTime.toISOString());
  } else {
    assert.equal(info.lastWriteTime, null);
  }
  assert.deepEqual(await extPromises.keyInfo(key), info);

  // A key with subkeys is refused unless recursive, and stays whole.
  for (const { error } of await bothForms('deleteKey', `${key}\\a`)) {
    assert.ok(error instanceof ext.RegistryError);
    assert.equal(error.code, 'ERR_REG_NOT_EMPTY');
  }
  assert.deepEqual(ext.listKeys(`${key}\\a`), ['deep']);
  assert.equal(ext.deleteValue(key, 'v'), true);
  assert.equal(ext.deleteValue(key, 'v'), false);
  assert.equal(ext.deleteKey(`${key}\\b`), true);
  assert.equal(await extPromises.deleteKey(key, { recursive: true }), true);
  assert.equal(ext.keyInfo(`${key}\\a\\deep`), undefined);
  assert.equal(ext.listKeys(key), undefined);
});

test('a root key is never deleted', async () => {
  for (const root of ['HKCU', 'HKLM\\', 'HKEY_CLASSES_ROOT']) {
    for (const options of [undefined, { recursive: true }]) {
      for (const { error } of await bothForms('deleteKey', root, options)) {
        assert.ok(error instanceof ext.RegistryError, root);
        assert.equal(error.code, 'ERR_REG_ACCESS_DENIED');
        assert.equal(error.syscall, 'RegDeleteKeyExW');
      }
    }
  }
  assert.ok(ext.listKeys('HKCU').includes('Software'));
});

test('a value written in the 32-bit view is under WOW6432Node in the 64-bit view', () => {
  const key = `HKLM\\${machineScratch}`;
  const redirected = `HKLM\\Software\\WOW6432Node\\${machineScratch.slice('Software\\'.length)}`;
  ext.setValue(key, 'v', 'REG_SZ', 'thirty-two', { view: '32' });
  assert.deepEqual(ext.getValue(key, 'v', { view: '32' }), { type: 'REG_SZ', data: 'thirty-two' });
  assert.deepEqual(ext.getValue(redirected, 'v', { view: '64' }),
    { type: 'REG_SZ', data: 'thirty-two' });
  assert.equal(ext.getValue(key, 'v', { view: '64' }), undefined);
  assert.equal(ext.deleteKey(key, { view: '32' }), true);
  assert.equal(ext.getValue(redirected, 'v', { view: '64' }), undefined);
});

test('failures are RegistryErrors with code, errno, syscall, path and the value\'s name',
  async () => {
    for (const badPath of ['Software\\relative', 'HKEY_NOWHERE\\x', 'HKCU\\\\twice', '']) {
      for (const { error } of await bothForms('getValue', badPath, 'v')) {
        assert.ok(error instanceof ext.RegistryError, badPath);
        assert.ok(error instanceof Error);
        assert.equal(error.name, 'RegistryError');
        assert.equal(error.code, 'ERR_REG_INVALID_PATH');
        assert.equal(error.errno, 161);
        assert.equal(error.syscall, 'RegQueryValueExW');
        assert.equal(error.path, badPath);
        assert.match(error.stack, /RegistryError: RegQueryValueExW failed/);
      }
    }
    // Nothing is written below a relative path.
    assert.throws(() => ext.setValue('Software\\winsys ext relative', 'v', 'REG_SZ', 'x'),
      { code: 'ERR_REG_INVALID_PATH' });
    assert.equal(ext.getValue('HKCU\\Software\\winsys ext relative', 'v'), undefined);
  });

test('data of the wrong kind or out of range is refused before anything is written',
  async () => {
    const key = user('refused');
    const refusals = [
      ['REG_SZ', 42, TypeError], ['REG_SZ', undefined, TypeError],
      ['REG_EXPAND_SZ', ['a'], TypeError],
      ['REG_MULTI_SZ', 'a', TypeError], ['REG_MULTI_SZ', ['a', 1], TypeError],
      ['REG_MULTI_SZ', ['a', ''], RangeError], ['REG_MULTI_SZ', ['a\u0000b'], RangeError],
      ['REG_DWORD', '1', TypeError], ['REG_DWORD', 1n, TypeError],
      ['REG_DWORD', -1, RangeError], ['REG_DWORD', 2 ** 32, RangeError],
      ['REG_DWORD', 1.5, RangeError], ['REG_DWORD', NaN, RangeError],
      ['REG_DWORD_BIG_ENDIAN', Infinity, RangeError],
      ['REG_QWORD', 1, TypeError], ['REG_QWORD', -1n, RangeError],
      ['REG_QWORD', 2n ** 64n, RangeError],
      ['REG_BINARY', [1, 2], TypeError], ['REG_BINARY', 'bytes', TypeError],
      ['REG_SZX', 'x', RangeError], ['reg_sz', 'x', RangeError], [null, 'x', TypeError],
      [-1, Buffer.alloc(1), RangeError],
    ];
    for (const [type, data, kind] of refusals) {
      for (const { error } of await bothForms('setValue', key, 'v', type, data)) {
        assert.ok(error instanceof kind, `${type} ${String(data)}: ${error}`);
      }
    }
    const argumentRefusals = [
      ['getValue', [42, 'v'], TypeError], ['getValue', [user('x'), 1], TypeError],
      ['getValue', [user('x'), 'a\u0000b'], RangeError],
      ['getValue', [user('x'), 'v', 'options'], TypeError],
      ['getValue', [user('x'), 'v', { view: '16' }], RangeError],
      ['getValue', [user('x'), 'v', { view: 32 }], TypeError],
      ['getValue', [user('x'), 'v', { expand: 'yes' }], TypeError],
      ['deleteKey', [user('x'), { recursive: 1 }], TypeError],
      ['listKeys', [undefined], TypeError],
    ];
    for (const [name, args, kind] of argumentRefusals) {
      for (const { error } of await bothForms(name, ...args)) {
        assert.ok(error instanceof kind, `${name} ${args.map(String)}: ${error}`);
      }
    }
    const thrown = new Error('from the getter');
    assert.throws(() => ext.getValue(user('x'), 'v', { get view() { throw thrown; } }),
      (error) => error === thrown);
    assert.equal(ext.listKeys(key), undefined, 'no key was created');
    // A numeric type names the type; one Win32 has no name for stays a number.
    ext.setValue(key, 'dword', 4, 5);
    ext.setValue(key, 'custom', 0x20000, Buffer.from([1]));
    assert.deepEqual(ext.getValue(key, 'dword'), { type: 'REG_DWORD', data: 5 });
    assert.deepEqual(ext.getValue(key, 'custom'), { type: 0x20000, data: Buffer.from([1]) });
  });

test('listValues has no length limit but the registry\'s own', () => {
  const key = user('large');
  const long = 'x'.repeat(100000);
  const name = 'n'.repeat(16383);
  ext.setValue(key, name, 'REG_SZ', long);
  ext.setValue(key, 'bytes', 'REG_BINARY', Buffer.alloc(1 << 20, 0xab));
  const listed = new Map(ext.listValues(key).map((value) => [value.name, value]));
  assert.equal(listed.get(name).data, long);
  assert.equal(listed.get('bytes').data.length, 1 << 20);
});

test('the same calls work in a worker, in either form', async () => {
  const source = `
    const { parentPort, workerData } = require('node:worker_threads');
    const { roundTripEveryType } = require(workerData.cases);
    roundTripEveryType(workerData.key, 'promises').then(() => parentPort.postMessage('ok'),
      (error) => parentPort.postMessage(String(error.stack)));
  `;
  const worker = new Worker(source, { eval: true, workerData: {
    cases: path.join(__dirname, 'support', 'registry_ext_cases.js'), key: user('in a worker'),
  } });
  const [message] = await Promise.all([new Promise((resolve) => worker.once('message', resolve)),
    new Promise((resolve) => worker.once('exit', resolve))]);
  assert.equal(message, 'ok');
  // What the worker wrote is there for the main thread.
  assert.deepEqual(ext.getValue(user('in a worker'), 'qword largest'),
    { type: 'REG_QWORD', data: 2n ** 64n - 1n });
});

test('NODE_DEBUG=winsys reports each RegistryError in one line, and nothing without it',
  async () => {
    const { execFile } = require('node:child_process');
    const { promisify } = require('node:util');
    const script = `
      const ext = require(${JSON.stringify(path.join(__dirname, '..', '..', 'lib',
    'registry_ext'))});
      for (const call of [() => ext.getValue('Software\\\\relative\\n', 'v'),
        () => ext.deleteKey('HKCU'), () => ext.getValue(${JSON.stringify(user('absent'))}, 'v')]) {
        try { call(); } catch {}
      }`;
    const run = async (nodeDebug) => {
      const env = { ...process.env, NODE_DEBUG: nodeDebug };
      const { stderr } = await promisify(execFile)(process.execPath, ['-e', script],
        { env, encoding: 'utf8' });
      return stderr.split(/\r?\n/).filter((line) => /^WINSYS \d+: /.test(line))
        .map((line) => line.replace(/^WINSYS \d+: /, ''));
    };
    assert.deepEqual(await run('winsys'), [
      'getValue: "Software\\\\relative\\n": ERR_REG_INVALID_PATH: RegQueryValueExW: Win32 error 161',
      'deleteKey: "HKCU": ERR_REG_ACCESS_DENIED: RegDeleteKeyExW: Win32 error 5',
    ]);
    assert.deepEqual(await run('http'), []);
  });

test('hostile values in every argument position give a result or a clear exception', async () => {
  const { hostileValues } = require('./support/hostile_values');
  const key = user('hostile');
  const ordinary = {
    getValue: [key, 'v', {}], setValue: [key, 'v', 'REG_SZ', 'x', {}], deleteValue: [key, 'v', {}],
    createKey: [key, {}], deleteKey: [`${key}\\x`, {}], listKeys: [key, {}], listValues: [key, {}],
    keyInfo: [key, {}], watchKey: [key, {}, () => {}],
  };
  // The script's own exceptions are the support file's HostileErrors.
  const expected = [TypeError, RangeError, ext.RegistryError];
  const isExpected = (error) => expected.some((kind) => error instanceof kind) ||
    error?.constructor?.name === 'HostileError';
  for (const [name, args] of Object.entries(ordinary)) {
    for (let position = 0; position < args.length; ++position) {
      for (const [label, make] of hostileValues) {
        for (const form of [ext, extPromises].filter((entry) => entry[name])) {
          const hostile = [...args];
          hostile[position] = make();
          try {
            (await form[name](...hostile))?.close?.();
          } catch (error) {
            assert.ok(isExpected(error), `${name} with ${label} at ${position}: ${error}`);
          }
        }
      }
    }
  }
});
