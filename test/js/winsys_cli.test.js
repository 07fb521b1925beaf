'use strict';
// The winsys command, run as a person runs it, against store folders of this test's own.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const packageRoot = path.join(__dirname, '..', '..');
const command = path.join(packageRoot, 'bin', 'winsys.js');
const linuxOnly = process.platform === 'linux' ? false : 'the store exists only on Linux';
// The Windows node.exe that runs these tests under Wine comes without npm.
const npmMissing = process.platform === 'linux' ? false : 'npm is not beside this node.exe';

function winsys(args, { home, preload } = {}) {
  const env = { ...process.env };
  if (home) env.XDG_CONFIG_HOME = home;
  const child = spawnSync(process.execPath, [...(preload ? ['-e', preload] : []), command, ...args],
    { env, encoding: 'utf8' });
  return { status: child.status, stdout: child.stdout, stderr: child.stderr };
}

// A config folder whose store holds `files`, root name to file bytes.
function storeWith(files) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-cli-'));
  const store = path.join(home, 'winsys', 'registry');
  fs.mkdirSync(store, { recursive: true });
  for (const [root, bytes] of Object.entries(files)) {
    fs.writeFileSync(path.join(store, `${root}.reg`), bytes);
  }
  return { home, store };
}

test('check says ok with the counts, or the first error with its line, and fails on an error',
  { skip: linuxOnly }, () => {
    const exported = Buffer.concat([Buffer.from([0xff, 0xfe]), Buffer.from(
      'Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\A]\r\n' +
      '"x"="1"\r\n"y"=dword:00000002\r\n\r\n[HKEY_CURRENT_USER\\Software\\A\\B]\r\n"z"=hex:\r\n',
      'utf16le')]);
    const { home, store } = storeWith({
      HKEY_CURRENT_USER: exported,
      HKEY_LOCAL_MACHINE: 'Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\K]\n' +
        '"ok"="fine"\n"broken" "no equals sign"\n',
    });
    try {
      const failing = winsys(['check'], { home });
      assert.equal(failing.status, 1, failing.stderr);
      assert.equal(failing.stdout,
        `HKEY_CURRENT_USER: ok, 3 keys, 3 values (${store}/HKEY_CURRENT_USER.reg)\n` +
        `HKEY_LOCAL_MACHINE: error at line 5: a value name without '=' ` +
        `(${store}/HKEY_LOCAL_MACHINE.reg)\n` +
        'HKEY_CLASSES_ROOT: ok, 0 keys, 0 values ' +
        `(no file yet, an empty hive: ${store}/HKEY_CLASSES_ROOT.reg)\n`);

      fs.writeFileSync(path.join(store, 'HKEY_LOCAL_MACHINE.reg'),
        'REGEDIT4\n\n  [HKEY_LOCAL_MACHINE\\K] \n"only" = "one"\n');
      const passing = winsys(['check'], { home });
      assert.equal(passing.status, 0, passing.stdout);
      assert.match(passing.stdout, /^HKEY_LOCAL_MACHINE: ok, 1 key, 1 value \(/m);
    } finally {
      fs.rmSync(home, { recursive: true, force: true });
    }
  });

test('check names a store folder that is not a folder', { skip: linuxOnly }, () => {
  const { home, store } = storeWith({});
  try {
    fs.mkdirSync(path.join(store, 'HKEY_CLASSES_ROOT.reg'));
    const result = winsys(['check'], { home });
    assert.equal(result.status, 1);
    assert.match(result.stdout,
      /^HKEY_CLASSES_ROOT: error: the file cannot be read: Is a directory \(/m);
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
});

test('check refuses a FIFO at a hive at once, as the store does', { skip: linuxOnly }, () => {
  const { home, store } = storeWith({});
  try {
    spawnSync('mkfifo', [path.join(store, 'HKEY_LOCAL_MACHINE.reg')]);
    const result = spawnSync(process.execPath, [command, 'check'],
      { env: { ...process.env, XDG_CONFIG_HOME: home }, encoding: 'utf8', timeout: 10000 });
    assert.equal(result.signal, null, 'check must not wait for a writer to the FIFO');
    assert.equal(result.status, 1);
    assert.match(result.stdout, /^HKEY_LOCAL_MACHINE: error: it is not a regular file/m);
  } finally {
    fs.rmSync(home, { recursive: true, force: true });
  }
});

test('on Windows check says plainly that there is no store to check', () => {
  const result = winsys(['check'], {
    preload: "Object.defineProperty(process, 'platform', { value: 'win32' }); " +
      'require(process.argv[1]);',
  });
  assert.equal(result.status, 0, result.stderr);
  assert.match(result.stdout, /the registry store exists only where there is no registry/);
});

test('ids prints the six identifiers as the addon reports them', () => {
  const sysident = require('../../lib/sysident');
  const result = winsys(['ids']);
  assert.equal(result.status, 0, result.stderr);
  const shown = (value) => (value === '' ? '(empty)' : String(value));
  const rows = [
    ['GetHddId()', shown(sysident.GetHddId())],
    ['GetMacAddress()', shown(sysident.GetMacAddress())],
    ['MacAddressExists(GetMacAddress())',
      shown(sysident.MacAddressExists(sysident.GetMacAddress()))],
    ['GetSerial()', '(undefined)'],
    ['GetUuid()', '(undefined)'],
  ];
  assert.match(result.stdout, /^Machine identifiers\n/);
  const literal = (text) => text.replace(/[()]/g, '\\$&');
  for (const [call, value] of rows) {
    assert.match(result.stdout, new RegExp(`^  ${literal(call)} +${literal(value)}$`, 'm'));
  }
  assert.match(result.stdout, /^ {2}GetBiosId\(\) +\S/m);
});

test('ids --json gives the same answers as one object, keyed by function name', () => {
  const sysident = require('../../lib/sysident');
  const result = winsys(['ids', '--json']);
  assert.equal(result.status, 0, result.stderr);
  const mac = sysident.GetMacAddress();
  assert.deepEqual(JSON.parse(result.stdout), {
    GetHddId: sysident.GetHddId(), GetBiosId: sysident.GetBiosId(), GetMacAddress: mac,
    MacAddressExists: sysident.MacAddressExists(mac), GetSerial: null, GetUuid: null,
  });
  const unknown = winsys(['ids', '--xml']);
  assert.equal(unknown.status, 2);
  assert.match(unknown.stderr, /^winsys ids: unknown option "--xml"\n\nUsage: winsys/);
});

test('--version prints the package\'s version', () => {
  for (const flag of ['--version', '-v']) {
    const result = winsys([flag]);
    assert.equal(result.status, 0, result.stderr);
    assert.equal(result.stdout, `${require('../../package.json').version}\n`);
  }
});

test('help, a missing command and an unknown one', () => {
  for (const flag of ['--help', '-h']) {
    const help = winsys([flag]);
    assert.equal(help.status, 0);
    assert.match(help.stdout, /^Usage: winsys <command>\n[^]*\n {2}check {3}[^]*\n {2}ids {5}/);
  }
  const missing = winsys([]);
  assert.equal(missing.status, 2);
  assert.match(missing.stderr, /^Usage: winsys/);
  const unknown = winsys(['chek']);
  assert.equal(unknown.status, 2);
  assert.match(unknown.stderr, /^winsys: unknown command "chek"\n\nUsage: winsys/);
});

// npm would run the package's install script first, rebuilding the binaries under the suites
// that load them; a scratch copy with scripts off shows the command's mapping alone.
test('runs through npx from the package', { skip: npmMissing }, () => {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-npx-'));
  try {
    for (const entry of ['package.json', 'bin', 'lib']) {
      fs.cpSync(path.join(packageRoot, entry), path.join(scratch, entry), { recursive: true });
    }
    const result = spawnSync('npx', ['--no', '--ignore-scripts', '--', 'winsys', '--help'],
      { cwd: scratch, encoding: 'utf8' });
    assert.equal(result.status, 0, result.stderr);
    assert.match(result.stdout, /^Usage: winsys <command>/);
    assert.deepEqual(fs.readdirSync(scratch).sort(), ['bin', 'lib', 'package.json'],
      'nothing was built or installed');
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
});

// Output that cannot be written is a failure, said in one line: not an exit 0 with the output
// lost, nor a stack trace.
test('a command whose output cannot be written fails with one line on stderr',
  { skip: fs.existsSync('/dev/full') ? false : 'needs /dev/full' }, () => {
    const full = fs.openSync('/dev/full', 'w');
    try {
      for (const args of [['ids', '--json'], ['ids'], ['--help'], ['--version'], ['check']]) {
        const child = spawnSync(process.execPath, [command, ...args],
          { stdio: ['ignore', full, 'pipe'], encoding: 'utf8' });
        assert.notEqual(child.status, 0, args.join(' '));
        assert.match(child.stderr,
          /^winsys: the output could not be written: ENOSPC: no space left on device, write\n$/,
          args.join(' '));
      }
    } finally {
      fs.closeSync(full);
    }
  });
