'use strict';

// The registry's two views as a 32-bit process on 64-bit Windows sees them (node.exe x86 in a
// WoW64 prefix: npm test's win32-ia32 layer). A read opens the key in the process's own view and,
// only when that open fails, once more in the 64-bit view; a write makes no second attempt and
// lands in the 32-bit view, which the 64-bit one shows under WOW6432Node. The machine id is read
// in the 64-bit view, whatever the process. The 64-bit side is read and written by the 64-bit
// reg.exe (Sysnative), outside the addon.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const path = require('node:path');

const registry = require('../../lib/registry');
const sysidentExt = require('../../lib/sysident_ext');

const skip = process.platform === 'win32' && process.arch === 'ia32' &&
  process.env.PROCESSOR_ARCHITEW6432 !== undefined ? false
  : 'needs a 32-bit process on 64-bit Windows (npm test\'s win32-ia32 layer)';

const windows = process.env.SystemRoot ?? 'C:\\Windows';
// From a 32-bit process, System32 is the 32-bit folder; Sysnative is the 64-bit one.
const reg64 = path.join(windows, 'Sysnative', 'reg.exe');
const reg32 = path.join(windows, 'System32', 'reg.exe');

// HKLM\Software is redirected for 32-bit processes (HKCU\Software is shared), so the scratch key
// has a twin in each view.
const key = 'HKEY_LOCAL_MACHINE\\Software\\winsys views test';
const keyIn64BitView = 'HKLM\\Software\\winsys views test';
const keyIn32BitView = 'HKLM\\Software\\WOW6432Node\\winsys views test';

function reg(executable, args) {
  const run = spawnSync(executable, args, { encoding: 'utf8' });
  if (run.error) throw run.error;
  return run;
}

// The data of a value as `reg query` prints it, or undefined where it finds none.
function queried(executable, keyPath, name) {
  const run = reg(executable, ['query', keyPath, '/v', name]);
  if (run.status !== 0) return undefined;
  const [, type, data] = run.stdout.match(/^\s+\S+\s+(REG_\w+)\s+(.*?)\r?$/m) ?? [];
  return type === undefined ? undefined : { type, data };
}

function removeScratchKeys() {
  for (const keyPath of [keyIn64BitView, keyIn32BitView]) reg(reg64, ['delete', keyPath, '/f']);
}

test.beforeEach(() => {
  if (!skip) removeScratchKeys();
});
test.afterEach(() => {
  if (!skip) removeScratchKeys();
});

test('a read finds a key that only the 64-bit view holds, through its second open, and opens ' +
  'the process\'s own view first where both hold the key', { skip }, () => {
  assert.equal(reg(reg64, ['add', keyIn64BitView, '/v', 'text', '/t', 'REG_SZ', '/d',
    'only in the 64-bit view', '/f']).status, 0);
  assert.equal(reg(reg64, ['add', keyIn64BitView, '/v', 'number', '/t', 'REG_DWORD', '/d', '42',
    '/f']).status, 0);
  assert.equal(queried(reg32, keyIn64BitView, 'text'), undefined,
    'the 32-bit view does not show the value');
  assert.equal(registry.getString(key, 'text', 'none'), 'only in the 64-bit view');
  assert.equal(registry.getUInt32(key, 'number', 7), 42);

  assert.equal(reg(reg64, ['add', keyIn32BitView, '/v', 'text', '/t', 'REG_SZ', '/d',
    'in the 32-bit view', '/f']).status, 0);
  assert.equal(registry.getString(key, 'text', 'none'), 'in the 32-bit view');
  assert.equal(registry.getUInt32(key, 'number', 7), 7,
    'the key opens in the 32-bit view, which lacks the value, and the 64-bit view is not tried');
});

test('the machine id is the 64-bit view\'s MachineGuid, which getString cannot reach from here',
  { skip }, () => {
    const cryptography = 'HKLM\\SOFTWARE\\Microsoft\\Cryptography';
    const expected = queried(reg64, cryptography, 'MachineGuid');
    assert.equal(expected?.type, 'REG_SZ', 'the 64-bit view holds MachineGuid');
    assert.equal(queried(reg32, cryptography, 'MachineGuid'), undefined,
      'the 32-bit view does not');
    assert.equal(sysidentExt.machineId({ original: true }), expected.data.toLowerCase());
    // The key exists in the 32-bit view too, without the value, so the open succeeds there.
    assert.equal(registry.getString('HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography',
      'MachineGuid', 'none'), 'none');
  });

test('a write lands in the 32-bit view: under WOW6432Node, not in the 64-bit key', { skip }, () => {
  assert.equal(registry.setString(key, 'written', 'by a 32-bit process'), true);
  assert.equal(registry.setUInt32(key, 'count', 5), true);
  assert.deepEqual(queried(reg64, keyIn32BitView, 'written'),
    { type: 'REG_SZ', data: 'by a 32-bit process' });
  assert.deepEqual(queried(reg64, keyIn32BitView, 'count'), { type: 'REG_DWORD', data: '0x5' });
  assert.equal(queried(reg64, keyIn64BitView, 'written'), undefined);
  assert.equal(registry.getString(key, 'written', 'none'), 'by a 32-bit process');
});
