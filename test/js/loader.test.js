'use strict';

// How the entries find the one binary, and every way that can fail: a platform without an
// implementation, no binary at all, a binary that does not load, and one whose exports are not
// this package's functions. Each case runs in a child process on a scratch copy of the package's
// loader (lib/, binding.js, node-gyp-build) with the binaries that the case puts there.

const test = require('node:test');
const assert = require('node:assert/strict');
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const { exportNames } = require('../../lib/export_names');

const packageRoot = path.join(__dirname, '..', '..');
const thisTarget = `${os.platform()}-${os.arch()}`;
// The binary that this process's entries load: a prebuild or a local build.
const workingBinary = require('node-gyp-build').resolve(packageRoot);
const overrideModule = path.join(__dirname, 'support', 'platform_override.js');

let scratch;
test.before(() => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-loader-'));
});
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// A copy of the package's loader with `files` ({ relative path: Buffer }) as its binaries.
function packageWith(name, files) {
  const root = path.join(scratch, name);
  for (const entry of ['lib', 'binding.js', 'package.json']) {
    fs.cpSync(path.join(packageRoot, entry), path.join(root, entry), { recursive: true });
  }
  fs.cpSync(path.dirname(require.resolve('node-gyp-build/package.json')),
    path.join(root, 'node_modules', 'node-gyp-build'), { recursive: true });
  for (const [file, bytes] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(root, file)), { recursive: true });
    fs.writeFileSync(path.join(root, file), bytes);
  }
  return root;
}

// Runs `body` (source text with `root` and `cases` in scope) in a child that loads nothing but
// what the case puts in `root`, and gives back what it printed as JSON.
function inChild(root, cases, body) {
  const env = { ...process.env };
  for (const name of ['PREBUILDS_ONLY', 'npm_config_arch', 'npm_config_platform']) delete env[name];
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
        return { error: error.message };
      }
    }
    ${body}`;
  const child = spawnSync(process.execPath, ['-e', source], { env, encoding: 'utf8' });
  assert.equal(child.status, 0, child.stderr);
  return JSON.parse(child.stdout);
}

const binaryBytes = () => fs.readFileSync(workingBinary);
const prebuildOf = (target) => `prebuilds/${target}/node.napi.node`;

test('a platform without an implementation: each entry throws one error that names it and the ' +
  'supported ones, unless a local build is there', () => {
  const targets = ['darwin-arm64', 'darwin-x64', 'freebsd-x64', 'linux-riscv64', 'linux-arm'];
  // Both shipped prebuilds are there, as in the package; neither is for these targets.
  const shipped = { [prebuildOf('linux-x64')]: 'x', [prebuildOf('win32-x64')]: 'x' };
  const results = inChild(packageWith('other-platforms', shipped), targets, `
    const results = {};
    for (const target of cases) {
      overrideTarget(target);
      results[target] = [attempt('sysident.js'), attempt('registry.js')];
    }
    console.log(JSON.stringify(results));`);
  for (const target of targets) {
    const [sysidentResult, registryResult] = results[target];
    assert.deepEqual(registryResult, sysidentResult, 'both entries say the same');
    const [message] = sysidentResult.error.split('\n');
    assert.match(message, new RegExp(`^winsys-native has no implementation for ${target}: ` +
      'it runs on win32-x64, linux-x64, win32-ia32, win32-arm64 and linux-arm64 \\(prebuilt\\), ' +
      'and builds from source for win32 and linux only'));
    const buildable = /^(linux|win32)-/.test(target);
    assert.equal(message.includes('npm rebuild winsys-native --build-from-source'), buildable,
      message);
    assert.ok(sysidentResult.error.includes(path.join('prebuilds', target)), sysidentResult.error);
  }

  // A local build serves any CPU of a platform that the sources build for.
  const built = inChild(packageWith('local-build', { 'build/Release/winsys.node': binaryBytes() }),
    ['linux-riscv64'], `
    overrideTarget(cases[0]);
    console.log(JSON.stringify(attempt('registry.js')));`);
  assert.deepEqual(built, { keys: exportNames.registry });
});

test('with no binary at all, the error names the platform and every folder searched', () => {
  const root = packageWith('no-binary', {});
  const [result] = inChild(root, [], 'console.log(JSON.stringify([attempt("sysident.js")]));');
  const [first, ...rest] = result.error.split('\n');
  assert.match(first, new RegExp(`^winsys-native: no binary for ${thisTarget} was found`));
  const searched = rest.filter((line) => line.startsWith('  ')).map((line) => line.trim());
  assert.deepEqual(searched.slice(0, 3), [path.join(root, 'build', 'Release'),
    path.join(root, 'build', 'Debug'), path.join(root, 'prebuilds', thisTarget)]);
  assert.match(result.error, /npm rebuild winsys-native/);
});

test('a damaged binary: the error names the file, why it did not load, and the folders', () => {
  const root = packageWith('damaged', { [prebuildOf(thisTarget)]: binaryBytes().subarray(0, 512) });
  const [result] = inChild(root, [], 'console.log(JSON.stringify([attempt("registry.js")]));');
  const [first, ...rest] = result.error.split('\n');
  const file = path.join(root, prebuildOf(thisTarget));
  assert.ok(first.startsWith(`winsys-native: ${file} did not load: `), first);
  assert.ok(first.length > `winsys-native: ${file} did not load: `.length, 'the reason is given');
  assert.ok(rest.some((line) => line.trim() === path.join(root, 'build', 'Release')),
    result.error);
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
    'build/Release/winsys.node': binaryBytes(),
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
    const { error } = results[index];
    assert.ok(error, `${what}: refused`);
    assert.ok(error.startsWith(`winsys-native: ${file} is not this package's binary: it `),
      `${what}: ${error}`);
    assert.match(error, found, what);
    assert.ok(error.includes(`where the functions ${exportNames[part].join(', ')} are expected, ` +
      'in that order'), `${what}: ${error}`);
  });
});
