'use strict';

// winsys-native/registry/ext on the Linux store: typed data in regedit's forms in the file and
// back, the 32-bit view where Windows keeps it, the store's own errors with their codes, and
// watches that call only when the key changed.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const registryExt = require('../../lib/registry_ext');
const { useScratchRegistry } = require('./support/scratch_registry');

useScratchRegistry([]);

const lib = path.join(__dirname, '..', '..', 'lib');
const folder = () => path.join(process.env.XDG_CONFIG_HOME, 'winsys', 'registry');
const hiveFile = (root = 'HKEY_CURRENT_USER') => path.join(folder(), `${root}.reg`);
const header = 'Windows Registry Editor Version 5.00\r\n\r\n';

// A fresh key for each test, so that the tests share the store but nothing in it.
let keys = 0;
const freshKey = () => `HKEY_CURRENT_USER\\Software\\winsys ext ${++keys}`;

// Runs `main(registryExt, ...args)` in another Node.js process; resolves with its output.
function inAnotherProcess(main, ...args) {
  const source = `(${main})(require(${JSON.stringify(path.join(lib, 'registry_ext'))}), ` +
    `...${JSON.stringify(args)})`;
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, ['-e', source], { stdio: ['ignore', 'pipe', 'inherit'] });
    let output = '';
    child.stdout.on('data', (chunk) => { output += chunk; });
    child.on('error', reject);
    child.on('exit', (code) => (code === 0 ? resolve(output) : reject(new Error(`exit ${code}`))));
  });
}

test('every type goes to the file in the form regedit writes, and comes back typed', () => {
  const key = freshKey();
  const section = key.replace('HKEY_CURRENT_USER', '');
  const values = [
    ['text', 'REG_SZ', 'a "quoted" C:\\path', '"a \\"quoted\\" C:\\\\path"'],
    ['expand', 'REG_EXPAND_SZ', '%HOME%\\x', 'hex(2):25,00,48,00,4f,00,4d,00,45,00,25,00,5c,00,78,00,00,00'],
    ['multi', 'REG_MULTI_SZ', ['a', '日'], 'hex(7):61,00,00,00,e5,65,00,00,00,00'],
    ['no strings', 'REG_MULTI_SZ', [], 'hex(7):00,00'],
    ['count', 'REG_DWORD', 0xfffffffe, 'dword:fffffffe'],
    ['quad', 'REG_QWORD', 0x0102030405060708n, 'hex(b):08,07,06,05,04,03,02,01'],
    ['largest quad', 'REG_QWORD', 2n ** 64n - 1n, 'hex(b):ff,ff,ff,ff,ff,ff,ff,ff'],
    ['bytes', 'REG_BINARY', Buffer.from([0, 1, 0xfe]), 'hex:00,01,fe'],
    ['no bytes', 'REG_BINARY', Buffer.alloc(0), 'hex:'],
    ['nothing', 'REG_NONE', Buffer.from([7]), 'hex(0):07'],
  ];
  for (const [name, type, data] of values) registryExt.setValue(key, name, type, data);

  const text = fs.readFileSync(hiveFile(), 'utf8');
  const lines = values.map(([name, , , form]) => `"${name}"=${form}\n`).join('');
  assert.ok(text.includes(`[HKEY_CURRENT_USER${section}]\n${lines}\n`), text);

  for (const [name, type, data] of values) {
    assert.deepEqual(registryExt.getValue(key, name), { type, data }, name);
  }
  assert.deepEqual(registryExt.listValues(key),
    values.map(([name, type, data]) => ({ name, type, data })));
  assert.deepEqual(registryExt.keyInfo(key), { subkeys: 0, values: values.length, lastWriteTime: null });
});

test('what a regedit export holds reads back as typed data', () => {
  const key = 'HKEY_CURRENT_USER\\Software\\winsys exported';
  fs.mkdirSync(folder(), { recursive: true });
  fs.writeFileSync(hiveFile('HKEY_CLASSES_ROOT'), Buffer.from('\ufeff' + header +
    '[HKEY_CLASSES_ROOT\\.winsys]\r\n@="winsys.file"\r\n"Multi"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n' +
    '"Quad"=hex(b):01,00,00,00,00,00,00,80\r\n"Path"=hex(2):25,00,41,00,25,00,00,00\r\n' +
    '"Flags"=dword:00000010\r\n"Blob"=hex:de,ad,\\\r\n  be,ef\r\n\r\n', 'utf16le'));
  assert.deepEqual(registryExt.listValues('HKCR\\.winsys'), [
    { name: '', type: 'REG_SZ', data: 'winsys.file' },
    { name: 'Multi', type: 'REG_MULTI_SZ', data: ['a', 'b'] },
    { name: 'Quad', type: 'REG_QWORD', data: 0x8000000000000001n },
    { name: 'Path', type: 'REG_EXPAND_SZ', data: '%A%' },
    { name: 'Flags', type: 'REG_DWORD', data: 16 },
    { name: 'Blob', type: 'REG_BINARY', data: Buffer.from([0xde, 0xad, 0xbe, 0xef]) },
  ]);
  assert.equal(registryExt.getValue(key, 'x'), undefined);
});

test('the 32-bit view keeps software and class registrations where Windows does', () => {
  registryExt.setValue('HKLM\\SOFTWARE\\winsys view', 'bits', 'REG_DWORD', 32, { view: '32' });
  registryExt.setValue('HKCU\\Software\\Classes\\CLSID\\{winsys}', 'bits', 'REG_DWORD', 32,
    { view: '32' });
  assert.match(fs.readFileSync(hiveFile('HKEY_LOCAL_MACHINE'), 'utf8'),
    /\[HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node\\winsys view\]\n"bits"=dword:00000020\n/);
  assert.match(fs.readFileSync(hiveFile(), 'utf8'),
    /\[HKEY_CURRENT_USER\\Software\\Classes\\Wow6432Node\\CLSID\\\{winsys\}\]\n/);
});

test('the store\'s faults are RegistryErrors that say which', async (t) => {
  await t.test('a hive that cannot be parsed names its file and line, and stays as it was', () => {
    fs.mkdirSync(folder(), { recursive: true });
    const bad = 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\X]\n"v"=dword:1\n';
    const machine = hiveFile('HKEY_LOCAL_MACHINE');
    const saved = fs.readFileSync(machine);
    fs.writeFileSync(machine, bad);
    try {
      for (const call of [() => registryExt.getValue('HKLM\\X', 'v'),
        () => registryExt.setValue('HKLM\\X', 'v', 'REG_DWORD', 2),
        () => registryExt.deleteKey('HKLM\\X', { recursive: true })]) {
        assert.throws(call, (error) => error instanceof registryExt.RegistryError &&
          error.code === 'ERR_REG_STORE_CORRUPT' && error.errno === 1009 &&
          error.file === machine && error.line === 4);
      }
      assert.equal(fs.readFileSync(machine, 'utf8'), bad);
    } finally {
      fs.writeFileSync(machine, saved);
    }
  });

  await t.test('a writer that keeps the lock makes a write busy after two seconds', () => {
    const key = freshKey();
    registryExt.setValue(key, 'v', 'REG_DWORD', 1);
    // flock(1) holds the folder's lock, as a stopped writer would (-o: it alone, not sleep).
    const holder = spawn('flock', ['-o', folder(), 'sleep', '5'], { stdio: 'ignore' });
    try {
      while (spawnSync('flock', ['-n', folder(), 'true']).status === 0) spawnSync('sleep', ['0.05']);
      const started = Date.now();
      assert.throws(() => registryExt.setValue(key, 'v', 'REG_DWORD', 2),
        { name: 'RegistryError', code: 'ERR_REG_BUSY', errno: 1460, syscall: 'RegSetValueExW' });
      assert.ok(Date.now() - started >= 1900);
      assert.deepEqual(registryExt.getValue(key, 'v'), { type: 'REG_DWORD', data: 1 });
    } finally {
      holder.kill();
    }
  });
});

// Waits for `count` calls of a watch's listener, or rejects after `ms`.
function changes(watcher, count, ms = 1000) {
  return new Promise((resolve, reject) => {
    let seen = 0;
    const timer = setTimeout(() => reject(new Error(`${seen} of ${count} changes in ${ms} ms`)), ms);
    watcher.on('change', () => {
      if (++seen === count) {
        clearTimeout(timer);
        resolve();
      }
    });
  });
}

const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

test('a write that leaves the key as it was, or changes another, calls no listener', async () => {
  const key = freshKey();
  registryExt.setValue(key, 'v', 'REG_DWORD', 1);
  registryExt.createKey(`${key}\\below`);
  let calls = 0;
  const watcher = registryExt.watchKey(key, {}, () => { calls++; });
  const arrived = changes(watcher, 1);
  await inAnotherProcess((registry, where) => registry.setValue(where, 'v', 'REG_DWORD', 2), key);
  await arrived;
  await inAnotherProcess((registry, where) => {
    registry.setValue(where, 'v', 'REG_DWORD', 2);  // the same bytes
    registry.setValue(`${where}\\below`, 'v', 'REG_DWORD', 2);  // below, and no subtree
    registry.setValue(`${where} sibling`, 'v', 'REG_DWORD', 2);
    registry.setValue('HKLM\\Software\\winsys other root', 'v', 'REG_DWORD', 2);
  }, key);
  await pause(300);
  assert.equal(calls, 1);
  watcher.close();
});

test('a watch ends with an error event when its key goes', async () => {
  const key = freshKey();
  registryExt.createKey(`${key}\\below`);
  const watcher = registryExt.watchKey(key, { subtree: true }, () => {});
  const ended = new Promise((resolve) => watcher.on('error', resolve));
  const closed = new Promise((resolve) => watcher.on('close', resolve));
  registryExt.deleteKey(key, { recursive: true });
  const error = await ended;
  assert.equal(error.code, 'ERR_REG_KEY_DELETED');
  await closed;
});
