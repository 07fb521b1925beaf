'use strict';

// What registry/ext stores on Windows is what Windows itself stores: `reg export` of the values
// gives the lines that Windows' regedit writes for each type (short values, so that no line
// wraps), QWORD and MULTI_SZ among them, and the empty list as its terminator alone.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const ext = require('../../lib/registry_ext');
const { useScratchRegistry } = require('./support/scratch_registry');

const key = 'HKEY_CURRENT_USER\\Software\\winsys ext export';
useScratchRegistry([key]);

test('reg export writes each type as Windows writes it', () => {
  const values = [
    ['s', 'REG_SZ', 'ab', '"s"="ab"'],
    ['x', 'REG_EXPAND_SZ', '%A%', '"x"=hex(2):25,00,41,00,25,00,00,00'],
    ['m', 'REG_MULTI_SZ', ['a', 'bc'], '"m"=hex(7):61,00,00,00,62,00,63,00,00,00,00,00'],
    ['e', 'REG_MULTI_SZ', [], '"e"=hex(7):00,00'],
    ['d', 'REG_DWORD', 42, '"d"=dword:0000002a'],
    ['q', 'REG_QWORD', 0x0102030405060708n, '"q"=hex(b):08,07,06,05,04,03,02,01'],
    ['b', 'REG_BINARY', Buffer.from([0, 0xff]), '"b"=hex:00,ff'],
  ];
  for (const [name, type, data] of values) ext.setValue(key, name, type, data);
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-export-'));
  try {
    const file = path.join(folder, 'export.reg');
    const exported = spawnSync('reg', ['export', key, file, '/y'], { stdio: 'ignore' });
    assert.equal(exported.status, 0);
    const lines = fs.readFileSync(file).toString('utf16le').replace(/^\uFEFF/, '')
      .split(/\r?\n/);
    assert.ok(lines.includes(`[${key}]`), lines.join('\n'));
    for (const [, , , line] of values) assert.ok(lines.includes(line), `${line}\n${lines.join('\n')}`);
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
});
