'use strict';
// The Linux store against the real peer, Wine's regedit, in both directions: a `regedit /E` export
// placed as the store's file reads back through the addon value for value, and the file the store
// then writes imports with `regedit /S` into a fresh prefix that ends up holding exactly what
// Wine itself holds after the same changes.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const registry = require('../../lib/registry');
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
  { name: '', args: ['/ve', '/d', 'default text'], string: 'default text', listed: 'default text' },
  { name: 'plain', args: ['/d', 'a "quoted" C:\\path'], string: 'a "quoted" C:\\path',
    listed: 'a "quoted" C:\\path' },
  { name: 'Café ☕ 名前', args: ['/d', '日本語 naïve \u{1F600}'], string: '日本語 naïve \u{1F600}',
    listed: '日本語 naïve \u{1F600}' },
  { name: 'expand', args: ['/t', 'REG_EXPAND_SZ', '/d', `%${EXPAND_VARIABLE}%\\x`],
    string: '/opt/ü\\x', listed: `%${EXPAND_VARIABLE}%\\x` },
  { name: 'multi', args: ['/t', 'REG_MULTI_SZ', '/d', 'a\\0日本'], string: 'a\0日本\0',
    listed: 'a' },
  { name: 'count', args: ['/t', 'REG_DWORD', '/d', '0x8000002a'], number: -2147483606,
    listed: '*' },
  { name: 'four bytes', args: ['/t', 'REG_BINARY', '/d', '41424344'], number: 0x44434241,
    listed: 'ABCD' },
  { name: 'blob', args: ['/t', 'REG_BINARY', '/d', BLOB.toString('hex')],
    listed: BLOB.subarray(0, BLOB.indexOf(0)).toString() },
  { name: 'quad', args: ['/t', 'REG_QWORD', '/d', '0x0102030405060708'],
    listed: '\x08\x07\x06\x05\x04\x03\x02\x01' },
  // Wine's reg stores this type's number least significant byte first, as for REG_DWORD.
  { name: 'big endian', args: ['/t', 'REG_DWORD_BIG_ENDIAN', '/d', '0x41424344'],
    listed: 'DCBA' },
  { name: 'none', args: ['/t', 'REG_NONE'], listed: '' },
];

// One Wine prefix of this test's own, with its server kept running between the calls.
// Wine's output goes to a file: the services it starts inherit the standard streams and outlive
// the call, so a pipe would never reach its end.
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
  export(folder, file) {
    this.run('regedit', ['/E', file, `HKEY_CURRENT_USER\\${KEY}`], folder);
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
    } finally {
      for (const prefix of prefixes) prefix.close();
      fs.rmSync(work, { recursive: true, force: true });
    }
  });
