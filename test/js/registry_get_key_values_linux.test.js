'use strict';
// getKeyValues against the persistent store, each test in its own hive. The store is chosen by
// XDG_CONFIG_HOME, so every test runs its calls in a child process with a fresh folder.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const registryEntry = require.resolve('winsys/registry');

// A .reg hive for HKEY_CURRENT_USER from { 'Key\\Path': [[name, valueText], ...] }, where
// valueText is the right-hand side as regedit writes it.
function hiveText(keys) {
  const lines = ['Windows Registry Editor Version 5.00', ''];
  for (const [key, values] of Object.entries(keys)) {
    lines.push(key === '' ? '[HKEY_CURRENT_USER]' : `[HKEY_CURRENT_USER\\${key}]`);
    for (const [name, value] of values) {
      lines.push(`${name === '' ? '@' : quoted(name)}=${value}`);
    }
    lines.push('');
  }
  return lines.join('\n');
}

function quoted(text) {
  return `"${text.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
}

// REG_BINARY as hex:.., any other type as hex(N):.., for data of any length.
function hexValue(type, bytes) {
  const prefix = type === 3 ? 'hex' : `hex(${type.toString(16)})`;
  return `${prefix}:${[...bytes].map((b) => b.toString(16).padStart(2, '0')).join(',')}`;
}

function utf16(text) {
  return Buffer.from(text, 'utf16le');
}

// Runs `body` (the text of a function of `registry`) in a child process whose store holds
// `keys`, and gives back what it returns, through JSON.
function inHive(keys, body) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-enum-'));
  try {
    const store = path.join(home, 'winsys', 'registry');
    fs.mkdirSync(store, { recursive: true, mode: 0o700 });
    fs.writeFileSync(path.join(store, 'HKEY_CURRENT_USER.reg'), hiveText(keys), { mode: 0o600 });
    const script = `
      const registry = require(${JSON.stringify(registryEntry)});
      const result = (${body})(registry);
      process.stdout.write(JSON.stringify(result));`;
    const child = spawnSync(process.execPath, ['-e', script], {
      env: { ...process.env, XDG_CONFIG_HOME: home },
      encoding: 'utf8',
    });
    assert.equal(child.status, 0, child.stderr);
    return JSON.parse(child.stdout);
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
}

test('gives a new array of a names array and a data array of strings', () => {
  const result = inHive({ 'Software\\Example': [['greeting', '"hello"'], ['count', 'dword:00000041']] },
    (registry) => {
      const first = registry.getKeyValues('Software\\Example');
      const second = registry.getKeyValues('Software\\Example');
      return {
        first,
        isArray: Array.isArray(first) && first.every(Array.isArray),
        length: first.length,
        fresh: first !== second && first[0] !== second[0] && first[1] !== second[1],
        allStrings: first.flat().every((item) => typeof item === 'string'),
        missing: registry.getKeyValues('Software\\Missing'),
      };
    });
  assert.deepEqual(result.first, [['greeting', 'count'], ['hello', 'A']]);
  assert.equal(result.isArray, true);
  assert.equal(result.length, 2);
  assert.equal(result.fresh, true);
  assert.equal(result.allStrings, true);
  assert.deepEqual(result.missing, [[], []]);
});

test('leaves out values it cannot read and keeps the others paired', () => {
  const result = inHive({
    'Software\\Example': [
      ['first', '"one"'],
      ['n'.repeat(255), '"name too long"'],
      ['second', hexValue(3, Buffer.alloc(8192, 0x62))],
      ['third', hexValue(7, utf16('head\0tail\0\0'))],
      ['', hexValue(2, utf16('%HOME%\0'))],
      ['n'.repeat(254), 'dword:00000000'],
    ],
  }, (registry) => registry.getKeyValues('Software\\Example'));
  assert.deepEqual(result, [
    ['first', 'third', '', 'n'.repeat(254)],
    ['one', 'head', '%HOME%', ''],
  ]);
});

// A string is listed while its text and terminator fit 8191 UTF-16 units; other data 8191 bytes.
test('lists strings of up to 8191 UTF-16 units and other data of up to 8191 bytes', () => {
  const result = inHive({
    'Software\\Example': [
      ['sz-8190', quoted('a'.repeat(8190))],
      ['sz-8191', quoted('a'.repeat(8191))],
      ['cjk-4095', quoted('中'.repeat(4095))],
      ['unterminated-8191', hexValue(1, utf16('u'.repeat(8191)))],
      ['unterminated-8192', hexValue(1, utf16('u'.repeat(8192)))],
      ['multi-8191', hexValue(7, utf16(`first\0${'m'.repeat(8183)}\0\0`))],
      ['multi-8192', hexValue(7, utf16(`first\0${'m'.repeat(8184)}\0\0`))],
      ['binary-8192', hexValue(3, Buffer.alloc(8192, 0x62))],
    ],
  }, `(registry) => {
    const written = registry.setString('HKEY_CURRENT_USER\\\\Software\\\\Example', 'written',
                                       'w'.repeat(8190));
    return { written, listed: registry.getKeyValues('Software\\\\Example') };
  }`);
  assert.equal(result.written, true);
  assert.deepEqual(result.listed, [
    ['sz-8190', 'cjk-4095', 'unterminated-8191', 'multi-8191', 'written'],
    ['a'.repeat(8190), '中'.repeat(4095), 'u'.repeat(8191), 'first', 'w'.repeat(8190)],
  ]);
});

test('a missing argument names the key "undefined"', () => {
  const result = inHive({ undefined: [['found', '"yes"']] },
    (registry) => [registry.getKeyValues(), registry.getKeyValues(undefined)]);
  assert.deepEqual(result, [[['found'], ['yes']], [['found'], ['yes']]]);
});

test('non-ASCII paths, names and data round-trip', () => {
  const key = 'Software\\Ключ-é\u{1F511}';
  const result = inHive({ [key]: [['名前€', '"データ\u{1F600}"']] }, `(registry) => {
    const written = registry.setString('HKEY_CURRENT_USER\\\\' + ${JSON.stringify(key)},
                                       'ñame', 'ö€\u{1F4A1}');
    return { written, listed: registry.getKeyValues(${JSON.stringify(key)}) };
  }`);
  assert.equal(result.written, true);
  assert.deepEqual(result.listed, [['名前€', 'ñame'], ['データ\u{1F600}', 'ö€\u{1F4A1}']]);
});

test('an argument whose string conversion throws reaches the script as its own exception',
  () => {
    const result = inHive({}, (registry) => {
      const own = new Error('conversion refused');
      const outcome = (argument) => {
        try {
          return { returned: registry.getKeyValues(argument) };
        } catch (error) {
          return { threw: error === own ? 'own' : String(error) };
        }
      };
      return [
        outcome({ toString() { throw own; } }),
        String(outcome(Symbol('path')).threw).startsWith('TypeError'),
      ];
    });
    assert.deepEqual(result, [{ threw: 'own' }, true]);
  });
