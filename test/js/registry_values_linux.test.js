'use strict';
// getString, getUInt32, setUInt32 and setString against the persistent store. The store finds
// its folder through XDG_CONFIG_HOME on every call, so each test points it at a fresh folder.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const registry = require('../../lib/registry');

const KEY = 'HKEY_CURRENT_USER\\Software\\winsys-js';

let store;

test.beforeEach(() => {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-values-'));
  process.env.XDG_CONFIG_HOME = home;
  store = path.join(home, 'winsys', 'registry');
});

test.afterEach(() => {
  fs.rmSync(path.dirname(path.dirname(store)), { recursive: true, force: true });
});

// Writes a hive fixture: `sections` maps a key below the root to lines of regedit value text.
function writeHive(root, sections) {
  const lines = ['Windows Registry Editor Version 5.00', ''];
  for (const [key, values] of Object.entries(sections)) {
    lines.push(`[${root}\\${key}]`, ...values, '');
  }
  fs.mkdirSync(store, { recursive: true, mode: 0o700 });
  fs.writeFileSync(path.join(store, `${root}.reg`), lines.join('\n'), { mode: 0o600 });
}

function hive(root) {
  const file = path.join(store, `${root}.reg`);
  return fs.existsSync(file) ? fs.readFileSync(file, 'utf8') : null;
}

// hex(N): data of the little-endian UTF-16 form of `text`, exactly as given.
function utf16Value(type, text) {
  const bytes = [...Buffer.from(text, 'utf16le')].map((b) => b.toString(16).padStart(2, '0'));
  return `hex(${type}):${bytes.join(',')}`;
}

test('getString gives the default, as text, when nothing is stored', () => {
  assert.equal(registry.getString(KEY, 'missing', 'fallback'), 'fallback');
  assert.equal(registry.getString(KEY, 'missing'), 'undefined');
  assert.equal(registry.getString(KEY, 'missing', 5), '5');
  assert.equal(registry.getString(KEY, 'missing', 'ab\0cd'), 'ab');
});

test('getString reads the stored text; an empty one is not the default', () => {
  writeHive('HKEY_CURRENT_USER', {
    'Software\\winsys-js': ['"text"="stored"', '"empty"=""', '"undefined"="named undefined"'],
  });
  assert.equal(registry.getString(KEY, 'text', 'fallback'), 'stored');
  assert.equal(registry.getString(KEY, 'empty', 'fallback'), '');
  // A missing name is the text "undefined" too.
  assert.equal(registry.getString(KEY), 'named undefined');
});

test('getString takes string data by the registry\'s type and size rules', () => {
  process.env.WINSYS_JS_VARIABLE = 'expanded';
  writeHive('HKEY_CURRENT_USER', {
    'Software\\winsys-js': [
      `"unterminated"=${utf16Value(1, 'abc')}`,
      `"multi"=${utf16Value(7, 'a\0b\0\0')}`,
      `"expand"=${utf16Value(2, '<%WINSYS_JS_VARIABLE%>\0')}`,
      '"dword"=dword:00000001',
      `"large"=${utf16Value(1, `${'x'.repeat(2048)}\0`)}`,
      `"lone"=${utf16Value(1, 'a\uD800b\uDC00\uD83D\uDE00\uDBFF\0')}`,
    ],
  });
  assert.equal(registry.getString(KEY, 'unterminated', 'd'), 'abc');
  assert.equal(registry.getString(KEY, 'multi', 'd'), 'a\0b\0');
  assert.equal(registry.getString(KEY, 'expand', 'd'), '<expanded>');
  assert.equal(registry.getString(KEY, 'dword', 'd'), 'd');
  assert.equal(registry.getString(KEY, 'large', 'd'), 'd');
  // Stored lone surrogates reach the script as U+FFFD; a pair stays one character.
  assert.equal(registry.getString(KEY, 'lone', 'd'), 'a\uFFFDb\uFFFD\uD83D\uDE00\uFFFD');
});

test('setUInt32 stores the ToInt32 of its value as 32 bits', () => {
  const cases = [
    [-1, 'ffffffff'], [4294967295, 'ffffffff'], [4294967296, '00000000'], [3.9, '00000003'],
    [-3.9, 'fffffffd'], ['12', '0000000c'], ['abc', '00000000'], ['0x10', '00000010'],
    [NaN, '00000000'], [Infinity, '00000000'], [undefined, '00000000'], [{}, '00000000'],
    [Symbol('value'), '00000000'], [10n, '00000000'],
  ];
  cases.forEach(([value, stored], index) => {
    assert.equal(registry.setUInt32(KEY, `v${index}`, value), true, String(stored));
    assert.match(hive('HKEY_CURRENT_USER'), new RegExp(`^"v${index}"=dword:${stored}$`, 'm'),
      `value ${String(value)}`);
  });
  assert.equal(registry.setUInt32(KEY, 'missing argument'), true);
  assert.match(hive('HKEY_CURRENT_USER'), /^"missing argument"=dword:00000000$/m);
});

test('getUInt32 returns the stored 32 bits as a signed number', () => {
  writeHive('HKEY_CURRENT_USER', {
    'Software\\winsys-js': [
      '"all"=dword:ffffffff', '"high"=dword:80000000', '"max"=dword:7fffffff', '"seven"=dword:00000007',
      '"binary"=hex:04,03,02,01', '"binary3"=hex:01,02,03', '"string"=hex(1):61,00,00,00',
    ],
  });
  assert.equal(registry.getUInt32(KEY, 'all', 9), -1);
  assert.equal(registry.getUInt32(KEY, 'high', 9), -2147483648);
  assert.equal(registry.getUInt32(KEY, 'max', 9), 2147483647);
  assert.equal(registry.getUInt32(KEY, 'seven', 9), 7);
  assert.equal(registry.getUInt32(KEY, 'binary', 9), 0x01020304);
  assert.equal(registry.getUInt32(KEY, 'binary3', 9), 9);
  assert.equal(registry.getUInt32(KEY, 'string', 9), 9);
});

test('getUInt32 gives the default when nothing is stored', () => {
  assert.equal(registry.getUInt32(KEY, 'missing'), 0);
  assert.equal(registry.getUInt32(KEY, 'missing', -5), -5);
  assert.equal(registry.getUInt32(KEY, 'missing', 4294967295), -1);
  assert.equal(registry.getUInt32(KEY, 'missing', '12'), 12);
  assert.equal(registry.getUInt32(KEY, 'missing', 'abc'), 0);
});

test('setUInt32 and getUInt32 round-trip every 32-bit pattern as its signed form', () => {
  for (const value of [0, 1, 2147483647, -2147483648, -1, 123456789]) {
    assert.equal(registry.setUInt32(KEY, 'n', value), true);
    assert.equal(registry.getUInt32(KEY, 'n', 42), value);
  }
});

test('setString stores the text; a missing value is the text "undefined"', () => {
  assert.equal(registry.setString(KEY, 'text', 'stored'), true);
  assert.equal(registry.getString(KEY, 'text', 'fallback'), 'stored');
  assert.equal(registry.setString(KEY, 'missing argument'), true);
  assert.equal(registry.getString(KEY, 'missing argument', 'fallback'), 'undefined');
  assert.equal(registry.setString(KEY, 'number', 12.5), true);
  assert.equal(registry.getString(KEY, 'number'), '12.5');
  assert.equal(registry.setString(KEY, 'empty', ''), true);
  assert.equal(registry.getString(KEY, 'empty', 'fallback'), '');
  assert.match(hive('HKEY_CURRENT_USER'), /^"text"="stored"$/m);
});

test('a U+0000 ends every text argument', () => {
  assert.equal(registry.setString(KEY, 'cut', 'a\0b'), true);
  assert.equal(registry.getString(KEY, 'cut'), 'a');
  assert.match(hive('HKEY_CURRENT_USER'), /^"cut"="a"$/m);
  assert.equal(registry.setString(`${KEY}\\short\0er`, 'name\0ignored', 'v'), true);
  assert.equal(registry.getString(`${KEY}\\short`, 'name', 'fallback'), 'v');
  assert.equal(registry.setUInt32(`${KEY}\\short\0er`, 'n\0', 3), true);
  assert.equal(registry.getUInt32(`${KEY}\\short`, 'n'), 3);
});

test('text outside ASCII round-trips unchanged', () => {
  const key = `${KEY}\\Ключ-é`;
  assert.equal(registry.setString(key, 'ñame€', 'é€\u{1F600}'), true);
  assert.equal(registry.getString(key, 'ñame€', 'fallback'), 'é€\u{1F600}');
  assert.equal(registry.setUInt32(key, '数', 8), true);
  assert.equal(registry.getUInt32(key, '数'), 8);
});

test('root prefixes ignore ASCII case; relative writes are refused and touch nothing', () => {
  assert.equal(registry.setString('hkey_current_user\\Software\\winsys-js', 'n', 'v'), true);
  assert.equal(registry.getString('HKEY_Current_User\\software\\WINSYS-JS', 'N'), 'v');
  assert.equal(registry.setString('HKEY_CURRENT_USER', 'n', 'v'), false);
  assert.equal(registry.setString('Software\\winsys-js', 'n', 'v'), false);
  assert.equal(registry.setUInt32('HKCU\\Software\\winsys-js', 'n', 1), false);
  assert.equal(hive('HKEY_LOCAL_MACHINE'), null);
  assert.equal(hive('HKEY_CLASSES_ROOT'), null);
});

test('relative reads fall back through the roots', () => {
  writeHive('HKEY_CURRENT_USER', { 'Software\\both': ['"s"="user"', '"d"="not a number"'] });
  writeHive('HKEY_LOCAL_MACHINE', { 'Software\\both': ['"s"="machine"', '"d"=dword:00000002'] });
  writeHive('HKEY_CLASSES_ROOT', { 'Software\\classes': ['"s"="classes"', '"d"=dword:00000003'] });
  assert.equal(registry.getString('Software\\both', 's'), 'user');
  assert.equal(registry.getUInt32('Software\\both', 'd', 9), 2);
  assert.equal(registry.getString('Software\\classes', 's'), 'classes');
  assert.equal(registry.getUInt32('Software\\classes', 'd', 9), 9);
  // With a prefix, only that root is tried.
  assert.equal(registry.getString('HKEY_CURRENT_USER\\Software\\classes', 's', 'none'), 'none');
});

test('an argument whose conversion throws stops the call before the registry is touched', () => {
  const failure = new Error('conversion refused');
  const throwing = { toString() { throw failure; } };
  let laterConverted = false;
  const later = { toString() { laterConverted = true; return 'later'; } };
  assert.throws(() => registry.setString(KEY, throwing, later), (error) => error === failure);
  assert.throws(() => registry.setUInt32(throwing, 'n', 1), (error) => error === failure);
  assert.throws(() => registry.getString(KEY, 'n', Symbol('default')), TypeError);
  assert.throws(() => registry.getUInt32(KEY, throwing, 1), (error) => error === failure);
  assert.equal(laterConverted, false);
  assert.equal(hive('HKEY_CURRENT_USER'), null);
  // Nothing is left pending: the next call answers normally.
  assert.equal(registry.getString(KEY, 'n', 'fallback'), 'fallback');
});
