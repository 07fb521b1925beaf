'use strict';

// How the entries find the one binary, and every way that can fail: a platform without a binary,
// a binary of another system in the way, something that is no regular file at a binary's path, no
// binary at all, a binary that does not load, and one whose exports are not this package's
// functions. Each case runs in a child process on a scratch copy of the package's loader (lib/,
// binding.js) with the files that the case puts there.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { exportNames } = require('../../lib/export_names');
const { inspectBinary } = require('../../lib/binary_file');
const { expectedHeader, prebuiltTargets } = require('../../lib/targets');

const packageRoot = path.join(__dirname, '..', '..');
const thisTarget = `${os.platform()}-${os.arch()}`;
// The binary that this process's entries load: a prebuild or a local build.
const workingBinary = require('../../lib/load').binaryFile();
const overrideModule = path.join(__dirname, 'support', 'platform_override.js');

let scratch;
test.before(() => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-loader-'));
});
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// The first bytes of a binary of `format` for `machine`, with headers that describe `extent`
// bytes, padded with zeros to `size`: enough for the loader's checks, not for a system loader.
function headerFixture(format, machine, { extent = 4096, size = extent } = {}) {
  const bytes = Buffer.alloc(size);
  if (format === 'ELF') {
    bytes.writeUInt32BE(0x7f454c46, 0);
    bytes[4] = 2; // ELFCLASS64
    bytes[5] = 1; // little-endian
    bytes.writeUInt16LE(machine, 0x12);
    // One program header at 64 (e_phoff, e_phentsize 56, e_phnum 1) whose segment ends at
    // `extent`: p_offset 0, p_filesz `extent`.
    bytes.writeBigUInt64LE(64n, 0x20);
    bytes.writeUInt16LE(56, 0x36);
    bytes.writeUInt16LE(1, 0x38);
    if (size >= 120) bytes.writeBigUInt64LE(BigInt(extent), 64 + 32);
  } else if (format === 'PE') {
    bytes.writeUInt16LE(0x5a4d, 0);
    bytes.writeUInt32LE(0x40, 0x3c); // e_lfanew
    bytes.writeUInt32LE(0x00004550, 0x40);
    bytes.writeUInt16LE(machine, 0x44);
    // Two sections, no optional header: the second's raw data ends at `extent`.
    bytes.writeUInt16LE(2, 0x46);
    bytes.writeUInt16LE(0, 0x54);
    const sections = 0x40 + 24;
    bytes.writeUInt32LE(0x100, sections + 16); // SizeOfRawData
    bytes.writeUInt32LE(0x200, sections + 20); // PointerToRawData
    bytes.writeUInt32LE(extent - 0x400, sections + 40 + 16);
    bytes.writeUInt32LE(0x400, sections + 40 + 20);
  } else {
    bytes.writeUInt32LE(0xfeedfacf, 0);
    bytes.writeUInt32LE(machine, 4);
  }
  return bytes;
}

// A binary of the kind that `target` loads, as a fixture.
function fixtureOf(target, options) {
  const { format, machine } = expectedHeader(target);
  return headerFixture(format, machine, options);
}

// A binary of the other shipped system, of this CPU: what a shared checkout puts in the way.
const foreignTarget = thisTarget.startsWith('win32-') ? 'linux-x64' : 'win32-x64';
const systemOf = (target) => (target.startsWith('win32-') ? 'Windows' : 'Linux');

test('the header of a binary names its format and machine, and whether the file is whole', () => {
  const cases = [
    ['an ELF file for x64', headerFixture('ELF', 62), { header: { format: 'ELF', machine: 62 } }],
    ['an ELF file for arm64', headerFixture('ELF', 183),
      { header: { format: 'ELF', machine: 183 } }],
    ['an ELF file cut short', headerFixture('ELF', 62, { extent: 8192, size: 4096 }),
      { header: { format: 'ELF', machine: 62 },
        shortfall: 'the file is cut short: it has 4096 bytes where its headers describe 8192' }],
    ['a PE file for x64', headerFixture('PE', 0x8664),
      { header: { format: 'PE', machine: 0x8664 } }],
    ['a PE file for arm64', headerFixture('PE', 0xaa64),
      { header: { format: 'PE', machine: 0xaa64 } }],
    ['a PE file for ia32', headerFixture('PE', 0x14c),
      { header: { format: 'PE', machine: 0x14c } }],
    ['a PE file cut short', headerFixture('PE', 0x8664, { extent: 8192, size: 4096 }),
      { header: { format: 'PE', machine: 0x8664 },
        shortfall: 'the file is cut short: it has 4096 bytes where its headers describe 8192' }],
    ['an MZ file without a PE header', headerFixture('PE', 0x8664).fill(0, 0x40, 0x44),
      { header: undefined }],
    ['a Mach-O file for arm64', headerFixture('Mach-O', 0x0100000c, { extent: 64 }),
      { header: { format: 'Mach-O', machine: 0x0100000c } }],
    ['text', Buffer.from('#!/bin/sh\necho not a binary\n'), { header: undefined }],
    ['an empty file', Buffer.alloc(0), { header: undefined }],
  ];
  for (const [what, bytes, expected] of cases) {
    const file = path.join(scratch, 'header-case.node');
    fs.writeFileSync(file, bytes);
    assert.deepEqual(inspectBinary(file), { shortfall: undefined, ...expected }, what);
  }
  assert.deepEqual(inspectBinary(path.join(scratch, 'nothing-here.node')), { missing: true });
  assert.deepEqual(inspectBinary(scratch), { unusable: 'a folder' });
});

test('binding.js requires the prebuild of each shipped target, and only those', () => {
  const source = fs.readFileSync(path.join(packageRoot, 'binding.js'), 'utf8');
  const required = [...source.matchAll(
    /'([\w-]+)': \(\) => require\('\.\/prebuilds\/([\w-]+)\/node\.napi\.node'\)/g)];
  assert.deepEqual(required.map(([, key]) => key).sort(), [...prebuiltTargets].sort());
  for (const [line, key, folder] of required) assert.equal(folder, key, line);
});

// A copy of the package's loader with `files` ({ relative path: Buffer }) as its binaries.
function packageWith(name, files) {
  const root = path.join(scratch, name);
  for (const entry of ['lib', 'binding.js', 'package.json']) {
    fs.cpSync(path.join(packageRoot, entry), path.join(root, entry), { recursive: true });
  }
  for (const [file, bytes] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, file)), { recursive: true });
    fs.writeFileSync(path.join(root, file), bytes);
  }
  return root;
}

// Runs `body` (source text with `root` and `cases` in scope) in a child that loads nothing but
// what the case puts in `root`, and gives back what it printed as JSON, and its stderr.
function inChildWithLog(root, cases, body, env = {}) {
  const childEnv = { ...process.env, ...env };
  for (const name of ['PREBUILDS_ONLY', 'NODE_DEBUG']) {
    if (!(name in env)) delete childEnv[name];
  }
  const source = `
    const root = ${JSON.stringify(root)};
    const cases = ${JSON.stringify(cases)};
    const { overrideTarget } = require(${JSON.stringify(overrideModule)});
    function fresh() {
      for (const file of Object.keys(require.cache)) {
        if (file.startsWith(root)) delete require.cache[file];
      }
    }
    function attempt(entry) {
      fresh();
      try {
        return { keys: Object.keys(require(require('path').join(root, 'lib', entry))) };
      } catch (error) {
        return { error: error.message, code: error.code };
      }
    }
    ${body}`;
  // A hang (a FIFO opened for reading) ends the child; the status then fails the case.
  const child = spawnSync(process.execPath, ['-e', source],
    { env: childEnv, encoding: 'utf8', timeout: 60_000 });
  assert.equal(child.status, 0, `${child.signal ?? ''} ${child.stderr}`);
  return { results: JSON.parse(child.stdout), log: child.stderr };
}

const inChild = (...args) => inChildWithLog(...args).results;

const binaryBytes = () => fs.readFileSync(workingBinary);
const prebuildOf = (target) => `prebuilds/${target}/node.napi.node`;
const localBuild = 'build/Release/winsys.node';

test('a platform without a binary: each entry throws ERR_WINSYS_UNSUPPORTED_PLATFORM, naming ' +
  'it, the supported ones and the files found, and isSupported() says false', () => {
  const targets = ['darwin-arm64', 'darwin-x64', 'freebsd-x64', 'linux-arm', 'linux-ppc64',
    'win32-arm64'].filter((target) => !prebuiltTargets.includes(target));
  // Every shipped prebuild is there, as in the package; none is for these targets.
  const shipped = Object.fromEntries(prebuiltTargets.map((target) =>
    [prebuildOf(target), fixtureOf(target)]));
  const root = packageWith('other-platforms', shipped);
  const results = inChild(root, targets, `
    const results = {};
    for (const target of cases) {
      overrideTarget(target);
      fresh();
      const { isSupported } = require(require('path').join(root, 'lib', 'index.js'));
      results[target] = [attempt('sysident.js'), attempt('registry.js'),
        attempt('registry_promises.js'), isSupported()];
    }
    console.log(JSON.stringify(results));`);
  for (const target of targets) {
    const [sysidentResult, ...others] = results[target];
    const supported = others.pop();
    assert.equal(supported, false, target);
    for (const other of others) assert.deepEqual(other, sysidentResult, 'each entry says it');
    assert.equal(sysidentResult.code, 'ERR_WINSYS_UNSUPPORTED_PLATFORM', target);
    const [message, ...rest] = sysidentResult.error.split('\n');
    assert.ok(message.startsWith(`winsys-native has no binary for ${target}: it ships binaries ` +
      'for win32-x64, linux-x64, win32-ia32, win32-arm64 and linux-arm64, and builds from ' +
      'source for win32 and linux only.'), message);
    const buildable = /^(linux|win32)-/.test(target);
    assert.equal(message.includes('build it from source: npx winsys-native build'), buildable,
      message);
    assert.ok(rest.includes(`  ${path.join(root, 'prebuilds', target, 'node.napi.node')}`),
      sysidentResult.error);
    for (const shippedTarget of prebuiltTargets) {
      assert.ok(rest.includes(`  ${path.join(root, prebuildOf(shippedTarget))}: ` +
        `a ${systemOf(shippedTarget)} ${shippedTarget.split('-')[1]} binary`),
      sysidentResult.error);
    }
  }
});

test('a local build of this platform serves a CPU without a prebuild, and isSupported() says ' +
  'true', () => {
  const target = 'linux-ia32';
  const root = packageWith('local-build', { [localBuild]: fixtureOf(target) });
  // Loading the .node file gives this package's parts, as such a build's would.
  const results = inChild(root, [target], `
    overrideTarget(cases[0]);
    const Module = require('module');
    const loaded = [];
    const names = require(require('path').join(root, 'lib', 'export_names.js')).exportNames;
    Module._extensions['.node'] = (module, file) => {
      loaded.push(file);
      module.exports = Object.fromEntries(Object.entries(names).map(([part, functions]) =>
        [part, Object.fromEntries(functions.map((name) => [name, () => {}]))]));
    };
    const { isSupported } = require(require('path').join(root, 'lib', 'index.js'));
    console.log(JSON.stringify([attempt('registry.js'), isSupported(), loaded]));`);
  assert.deepEqual(results, [{ keys: exportNames.registry }, true,
    [path.join(root, localBuild)]]);
});

test('a binary of another system in the way is skipped, and the next one loads', () => {
  const root = packageWith('foreign-first', {
    [localBuild]: fixtureOf(foreignTarget),
    [prebuildOf(thisTarget)]: binaryBytes(),
  });
  const { results, log } = inChildWithLog(root, [], `
    console.log(JSON.stringify([attempt('sysident.js'), attempt('registry.js')]));`,
  { NODE_DEBUG: 'winsys' });
  assert.deepEqual(results, [{ keys: exportNames.sysident }, { keys: exportNames.registry }]);
  assert.ok(log.includes(`loader: skipped ${path.join(root, localBuild)}: ` +
    `a ${systemOf(foreignTarget)} x64 binary`), log);
  assert.match(log, /^WINSYS \d+: loader: skipped /m, log);
});

test('with only binaries of other systems, the error names each file and what it is', () => {
  const otherArch = os.arch() === 'arm64' ? 'x64' : 'arm64';
  const otherCpu = `${os.platform()}-${otherArch}`;
  const root = packageWith('only-foreign', {
    [localBuild]: fixtureOf(foreignTarget),
    [prebuildOf(thisTarget)]: fixtureOf(otherCpu),
  });
  const [result] = inChild(root, [], 'console.log(JSON.stringify([attempt("sysident.js")]));');
  assert.equal(result.code, 'ERR_WINSYS_BINARY_NOT_FOUND');
  const lines = result.error.split('\n');
  assert.equal(lines[0], `winsys-native: no binary for ${thisTarget} was found.`);
  const found = lines.indexOf('Found:');
  assert.deepEqual(lines.slice(found + 1, found + 3), [
    `  ${path.join(root, localBuild)}: a ${systemOf(foreignTarget)} x64 binary`,
    `  ${path.join(root, prebuildOf(thisTarget))}: a ${systemOf(otherCpu)} ${otherArch} binary`]);
});

test('only a regular file is a binary: a FIFO or a link to /dev/zero at a binary\'s path is ' +
  'skipped at once, and the prebuild loads', { skip: process.platform !== 'linux' }, () => {
  for (const [name, make, what] of [
    ['fifo', (file) => spawnSync('mkfifo', [file]), 'a FIFO'],
    ['dev-zero', (file) => fs.symlinkSync('/dev/zero', file), 'a character device'],
  ]) {
    const root = packageWith(`not-regular-${name}`, { [prebuildOf(thisTarget)]: binaryBytes() });
    const file = path.join(root, localBuild);
    fs.mkdirSync(path.dirname(file), { recursive: true });
    make(file);
    const { results, log } = inChildWithLog(root, [], `
      console.log(JSON.stringify([attempt('registry.js')]));`, { NODE_DEBUG: 'winsys' });
    assert.deepEqual(results, [{ keys: exportNames.registry }], name);
    assert.ok(log.includes(`loader: skipped ${file}: ${what}`), log);
  }
});

test('with no binary at all, the error names the platform and every file looked for', () => {
  const root = packageWith('no-binary', {});
  const [result] = inChild(root, [], 'console.log(JSON.stringify([attempt("sysident.js")]));');
  assert.equal(result.code, 'ERR_WINSYS_BINARY_NOT_FOUND');
  const [first, ...rest] = result.error.split('\n');
  assert.equal(first, `winsys-native: no binary for ${thisTarget} was found.`);
  assert.deepEqual(rest.slice(0, 4), ['Looked for:', `  ${path.join(root, localBuild)}`,
    `  ${path.join(root, 'build', 'Debug', 'winsys.node')}`,
    `  ${path.join(root, prebuildOf(thisTarget))}`]);
  assert.ok(!rest.includes('Found:'), result.error);
  assert.match(result.error,
    /Reinstall the package, or build it from source: npx winsys-native build/);
});

test('under Yarn Plug\'n\'Play, a zipped package is told to be unplugged', () => {
  const root = packageWith(path.join('cache', 'winsys-native-npm-1.0.0.zip', 'node_modules',
    'winsys-native'), {});
  const [result] = inChild(root, [], 'console.log(JSON.stringify([attempt("sysident.js")]));');
  assert.equal(result.code, 'ERR_WINSYS_BINARY_NOT_FOUND');
  assert.match(result.error, new RegExp('\nYarn Plug\'n\'Play keeps winsys-native zipped, and a ' +
    'native binary cannot load from a zip file: unplug it \\(yarn unplug winsys-native\\)'));
  assert.doesNotMatch(result.error, /Reinstall/);
});

test('a damaged binary: the error names the file, why it did not load, and the files looked ' +
  'for', () => {
  const root = packageWith('damaged', { [prebuildOf(thisTarget)]: binaryBytes().subarray(0, 512) });
  const [result] = inChild(root, [], 'console.log(JSON.stringify([attempt("registry.js")]));');
  assert.equal(result.code, 'ERR_WINSYS_BINARY_NOT_LOADED');
  const [first, ...rest] = result.error.split('\n');
  const file = path.join(root, prebuildOf(thisTarget));
  assert.ok(first.startsWith(`winsys-native: ${file} did not load: `), first);
  assert.ok(first.length > `winsys-native: ${file} did not load: `.length, 'the reason is given');
  assert.ok(rest.includes(`  ${path.join(root, localBuild)}`), result.error);
});

// Cut past its headers, the file still maps; before the check, the first touch of a missing page
// killed the process with SIGBUS (inChild then fails on the child's status).
test('a binary cut short is refused with an error, not a crash of the process', () => {
  const whole = binaryBytes();
  const kept = whole.length >> 1;
  const root = packageWith('cut-short', { [prebuildOf(thisTarget)]: whole.subarray(0, kept) });
  const results = inChild(root, [], `
    console.log(JSON.stringify([attempt('sysident.js'), attempt('registry.js')]));`);
  const prefix = `winsys-native: ${path.join(root, prebuildOf(thisTarget))} did not load: ` +
    `the file is cut short: it has ${kept} bytes where its headers describe `;
  for (const result of results) {
    const [first] = result.error.split('\n');
    assert.ok(first.startsWith(prefix), first);
    const described = Number(first.slice(prefix.length));
    assert.ok(described > kept && described <= whole.length, first);
  }
});

test('a local build is preferred, so a damaged prebuild does not stop the entries', () => {
  const root = packageWith('local-and-damaged', {
    [localBuild]: binaryBytes(),
    [prebuildOf(thisTarget)]: binaryBytes().subarray(0, 512),
  });
  const results = inChild(root, [], `
    console.log(JSON.stringify([attempt('sysident.js'), attempt('registry.js')]));`);
  assert.deepEqual(results, [{ keys: exportNames.sysident }, { keys: exportNames.registry }]);
});

test('a binary whose parts are not exactly this package\'s functions is refused', () => {
  const { sysident, registry } = exportNames;
  // A binary's exports as a shape: 'function', 'string', or an object of shapes.
  const functions = (names) => Object.fromEntries(names.map((name) => [name, 'function']));
  const cases = [
    ['the parts swapped', { sysident: functions(registry), registry: functions(sysident) },
      'sysident', /has the sysident part getString, getKeyValues, /],
    ['an older per-addon binary', functions(sysident),
      'sysident', /has no sysident part \(its exports: GetHddId, GetBiosId, /],
    ['another order', { sysident: functions([sysident[1], sysident[0], ...sysident.slice(2)]),
      registry: functions(registry) }, 'sysident', /has the sysident part GetBiosId, GetHddId, /],
    ['a value that is no function', { sysident: functions(sysident),
      registry: { ...functions(registry), setString: 'string' } },
    'registry', /setUInt32, setString \(a string\), where/],
    ['one function more', { sysident: functions(sysident),
      registry: functions([...registry, 'deleteValue']) },
    'registry', /has the registry part getString, [^(]*, setString, deleteValue, where/],
    ['the last functions missing', { sysident: functions(sysident),
      registry: functions(registry.slice(0, -2)) },
    'registry', /has the registry part getString, getKeyValues, getUInt32, where/],
  ];
  const root = packageWith('foreign-exports', { [prebuildOf(thisTarget)]: binaryBytes() });
  // Loading the .node file gives the exports of the case, as a foreign binary's would be.
  const results = inChild(root, cases.map(([, exportsShape, part]) => [exportsShape, part]), `
    const Module = require('module');
    const made = (shape) => (typeof shape === 'object'
      ? Object.fromEntries(Object.entries(shape).map(([key, value]) => [key, made(value)]))
      : shape === 'function' ? () => {} : '');
    console.log(JSON.stringify(cases.map(([exportsShape, part]) => {
      Module._extensions['.node'] = (module) => { module.exports = made(exportsShape); };
      return attempt(part + '.js');
    })));`);
  const file = path.join(root, prebuildOf(thisTarget));
  cases.forEach(([what, , part, found], index) => {
    const { error, code } = results[index];
    assert.ok(error, `${what}: refused`);
    assert.equal(code, 'ERR_WINSYS_BINARY_MISMATCH', what);
    assert.ok(error.startsWith(`winsys-native: ${file} is not this package's binary: it `),
      `${what}: ${error}`);
    assert.match(error, found, what);
    assert.ok(error.includes(`where the functions ${exportNames[part].join(', ')} are expected, ` +
      'in that order'), `${what}: ${error}`);
  });
});
