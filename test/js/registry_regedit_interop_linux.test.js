'use strict';
// The Linux store against the real peer, Wine's regedit, in both directions: a `regedit /E` export
// placed as the store's file reads back through the addon value for value, and the file the store
// then writes imports with `regedit /S` into a fresh prefix that ends up holding exactly what
// Wine itself holds after the same changes. Through registry/ext every type reads back typed, the
// store writes each in the form regedit writes it, byte for byte, and a file that the store made
// anew imports as it stands.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const registry = require('../../lib/registry');
const registryExt = require('../../lib/registry_ext');
const { useScratchRegistry } = require('./support/scratch_registry');

useScratchRegistry([]);

const KEY = 'Software\\winsys-interop';
const SUBKEY = 'Ünïcödé 日本';
const EXPAND_VARIABLE = 'WINSYS_INTEROP_DIR';

function haveWine() {
  return spawnSync('wine', ['--version'], { stdio: 'ignore' }).status === 0;
}

const skip = !haveWine() && process.env.CI !== 'true'
  ? 'needs Wine (apt-get install wine64)' : false;

// Every registry type, as `reg add` gives it to Wine, with what each addon call reads from it.
// `listed` is getKeyValues' data text: the bytes up to the first NUL, string types in UTF-8.
const BLOB = Buffer.concat([Buffer.from('binary data that needs continuation lines '.repeat(3)),
  Buffer.from([0, 0xff])]);
const VALUES = [
  { name: '', args: ['/ve', '/d', 'default text'], string: 'default text', listed: 'default text',
    typed: ['REG_SZ', 'default text'] },
  { name: 'plain', args: ['/d', 'a "quoted" C:\\path'], string: 'a "quoted" C:\\path',
    listed: 'a "quoted" C:\\path', typed: ['REG_SZ', 'a "quoted" C:\\path'] },
  { name: 'Café ☕ 名前', args: ['/d', '日本語 naïve \u{1F600}'], string: '日本語 naïve \u{1F600}',
    listed: '日本語 naïve \u{1F600}', typed: ['REG_SZ', '日本語 naïve \u{1F600}'] },
  { name: 'expand', args: ['/t', 'REG_EXPAND_SZ', '/d', `%${EXPAND_VARIABLE}%\\x`],
    string: '/opt/ü\\x', listed: `%${EXPAND_VARIABLE}%\\x`,
    typed: ['REG_EXPAND_SZ', `%${EXPAND_VARIABLE}%\\x`] },
  { name: 'multi', args: ['/t', 'REG_MULTI_SZ', '/d', 'a\\0日本'], string: 'a\0日本\0',
    listed: 'a', typed: ['REG_MULTI_SZ', ['a', '日本']] },
  { name: 'count', args: ['/t', 'REG_DWORD', '/d', '0x8000002a'], number: -2147483606,
    listed: '*', typed: ['REG_DWORD', 0x8000002a] },
  { name: 'four bytes', args: ['/t', 'REG_BINARY', '/d', '41424344'], number: 0x44434241,
    listed: 'ABCD', typed: ['REG_BINARY', Buffer.from('ABCD')] },
  { name: 'blob', args: ['/t', 'REG_BINARY', '/d', BLOB.toString('hex')],
    listed: BLOB.subarray(0, BLOB.indexOf(0)).toString(), typed: ['REG_BINARY', BLOB] },
  { name: 'quad', args: ['/t', 'REG_QWORD', '/d', '0x0102030405060708'],
    listed: '\x08\x07\x06\x05\x04\x03\x02\x01', typed: ['REG_QWORD', 0x0102030405060708n] },
  // Wine's reg stores this type's number least significant byte first, as for REG_DWORD.
  { name: 'big endian', args: ['/t', 'REG_DWORD_BIG_ENDIAN', '/d', '0x41424344'],
    listed: 'DCBA', typed: ['REG_DWORD_BIG_ENDIAN', 0x44434241] },
  { name: 'none', args: ['/t', 'REG_NONE'], listed: '', typed: ['REG_NONE', Buffer.alloc(2)] },
];

// One Wine prefix of this test's own, with its server kept running between the calls.
// Wine's output goes to a file: the services it starts inherit the standard streams and outlive
// the call, so a pipe would never reach its end.
// The value lines of the key's section in a file's text (CRLF line ends).
function sectionOf(text, key) {
  const header = text.indexOf(`[${key}]\r\n`);
  assert.notEqual(header, -1, `no section ${key}`);
  const start = text.indexOf('\r\n', header) + 2;
  return text.slice(start, text.indexOf('\r\n\r\n', start) + 2);
}

// Values by name, each with its type and data.
const byName = (values) => new Map(values.map(({ name, type, data }) => [name, [type, data]]));

class Prefix {
  constructor(folder) {
    this.env = { ...process.env, WINEPREFIX: folder, WINEDEBUG: '-all' };
    this.log = `${folder}.log`;
    spawnSync('wineserver', ['-p'], { env: this.env, stdio: 'ignore' });
    this.run('wineboot', ['-i']);
  }

  run(program, args, cwd) {
    const log = fs.openSync(this.log, 'w');
    let child;
    try {
      child = spawnSync('wine', [program, ...args],
        { env: this.env, cwd, stdio: ['ignore', log, log] });
    } finally {
      fs.closeSync(log);
    }
    assert.equal(child.status, 0,
      `wine ${program} ${args.join(' ')}: ${fs.readFileSync(this.log, 'utf8')}`);
  }

  add(key, value) {
    const args = value.args[0] === '/ve' ? value.args : ['/v', value.name, ...value.args];
    this.run('reg', ['add', `HKCU\\${key}`, ...args, '/f']);
  }

  // What regedit exports of the key, the bytes as it writes them.
  export(folder, file, key = `HKEY_CURRENT_USER\\${KEY}`) {
    this.run('regedit', ['/E', file, key], folder);
    return fs.readFileSync(path.join(folder, file));
  }

  close() {
    spawnSync('wineserver', ['-k'], { env: this.env, stdio: 'ignore' });
  }
}

test('regedit exports read back through the store, and what it writes regedit imports exactly',
  { skip, timeout: 240000 }, () => {
    assert.ok(haveWine(), 'CI runs this test: install Wine (apt-get install wine64)');
    const work = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-interop-'));
    const prefixes = [];
    try {
      const wine = new Prefix(path.join(work, 'wine'));
      prefixes.push(wine);
      for (const value of VALUES) wine.add(KEY, value);
      wine.add(`${KEY}\\${SUBKEY}`, { name: 'ключ', args: ['/d', 'значение'] });

      // From Wine: its export, as it stands, is the store's file.
      const exported = wine.export(work, 'export.reg');
      assert.equal(exported.subarray(0, 2).toString('hex'), 'fffe');
      process.env[EXPAND_VARIABLE] = '/opt/ü';
      const store = path.join(process.env.XDG_CONFIG_HOME, 'winsys', 'registry');
      fs.mkdirSync(store, { recursive: true, mode: 0o700 });
      const hiveFile = path.join(store, 'HKEY_CURRENT_USER.reg');
      fs.writeFileSync(hiveFile, exported, { mode: 0o600 });

      const full = `HKEY_CURRENT_USER\\${KEY}`;
      for (const value of VALUES) {
        const what = `value "${value.name}"`;
        assert.equal(registry.getString(full, value.name, 'absent'),
          value.string === undefined ? 'absent' : value.string, what);
        assert.equal(registry.getUInt32(full, value.name, 7),
          value.number === undefined ? 7 : value.number, what);
      }
      const [names, data] = registry.getKeyValues(KEY);
      assert.deepEqual(new Map(names.map((name, i) => [name, data[i]])),
        new Map(VALUES.map((value) => [value.name, value.listed])));
      assert.equal(registry.getString(`${full}\\${SUBKEY}`, 'ключ', ''), 'значение');

      // Through registry/ext each type comes typed, and written again in the export's order into
      // a key of its own, each value's line is the one that regedit wrote, byte for byte.
      const exportedValues = registryExt.listValues(full);
      assert.deepEqual(byName(exportedValues), new Map(VALUES.map((value) => [value.name, value.typed])));
      const copy = `${full} copy`;
      for (const { name, type, data } of exportedValues) registryExt.setValue(copy, name, type, data);
      assert.equal(sectionOf(fs.readFileSync(hiveFile).toString('utf16le'), copy),
        sectionOf(exported.toString('utf16le'), full));
      // reg export writes what regedit writes, REG_QWORD included.
      wine.run('reg', ['export', `HKCU\\${KEY}`, 'reg-export.reg', '/y'], work);
      assert.deepEqual(fs.readFileSync(path.join(work, 'reg-export.reg')), exported);

      // Back to Wine: changes through the store, into the file regedit wrote.
      const changes = [
        { name: 'plain', args: ['/d', 'replaced ✓'],
          set: () => registry.setString(full, 'plain', 'replaced ✓') },
        { name: 'новое', args: ['/d', 'added 😀'],
          set: () => registry.setString(full, 'новое', 'added 😀') },
        { name: 'added count', args: ['/t', 'REG_DWORD', '/d', '0xfffffffe'],
          set: () => registry.setUInt32(full, 'added count', -2) },
      ];
      for (const change of changes) {
        assert.equal(change.set(), true, change.name);
        wine.add(KEY, change);
      }
      const written = fs.readFileSync(hiveFile);
      assert.equal(written.subarray(0, 2).toString('hex'), 'fffe', 'the file stays UTF-16LE');
      assert.match(written.toString('utf16le'),
        /^\uFEFFWindows Registry Editor Version 5\.00\r\n\r\n/);

      const fresh = new Prefix(path.join(work, 'fresh'));
      prefixes.push(fresh);
      fs.copyFileSync(hiveFile, path.join(work, 'store.reg'));
      fresh.run('regedit', ['/S', 'store.reg'], work);
      assert.equal(fresh.export(work, 'fresh.reg').toString('utf16le'),
        wine.export(work, 'expected.reg').toString('utf16le'));
      assert.equal(sectionOf(fresh.export(work, 'copy.reg', copy).toString('utf16le'), copy),
        sectionOf(exported.toString('utf16le'), full));

      // A file that the store makes anew is UTF-8, which regedit reads as ANSI, taking even the
      // hex(2) and hex(7) bytes of a version 5 file for ANSI text. In regedit's own encoding it
      // imports every type as the store wrote it: what regedit then exports reads back the same.
      const machineKey = 'HKEY_LOCAL_MACHINE\\Software\\winsys-interop new';
      const ascii = exportedValues.filter(({ name }) => name !== 'Café ☕ 名前' && name !== 'multi');
      ascii.push({ name: 'multi', type: 'REG_MULTI_SZ', data: ['a', 'b'] });
      for (const { name, type, data } of ascii) registryExt.setValue(machineKey, name, type, data);
      const machineFile = path.join(store, 'HKEY_LOCAL_MACHINE.reg');
      const made = fs.readFileSync(machineFile, 'utf8');
      assert.match(made, /^Windows Registry Editor Version 5\.00\n\n/);
      fs.writeFileSync(path.join(work, 'made.reg'),
        Buffer.from(`\ufeff${made.replace(/\n/g, '\r\n')}`, 'utf16le'));
      fresh.run('regedit', ['/S', 'made.reg'], work);
      fs.writeFileSync(machineFile, fresh.export(work, 'machine.reg', machineKey));
      assert.deepEqual(byName(registryExt.listValues(machineKey)), byName(ascii));
    } finally {
      for (const prefix of prefixes) prefix.close();
      fs.rmSync(work, { recursive: true, force: true });
    }
  });
