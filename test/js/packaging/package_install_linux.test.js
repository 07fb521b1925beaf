'use strict';

// The package as a user installs it: packed with npm, installed into fresh projects, then used from
// CommonJS, ES modules, TypeScript and the winsys command. On Linux x64 the install uses the
// prebuilt binary and compiles nothing; a prebuild that does not load is replaced by a local
// build; --build-from-source and npm rebuild compile; on a platform without an implementation the
// install builds nothing and the entries say which platforms are supported.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync, spawnSync } = require('node:child_process');

const { exportNames } = require('../../../lib/export_names');
const {
  packageRoot, packageJson, userEnvironment, npm, pack, tarballFiles, repack, application,
  recordingCompiler, compileJobs,
} = require('../support/packed_package');

const prebuild = path.join('prebuilds', 'linux-x64', 'node.napi.node');
const typescript = path.join(packageRoot, 'node_modules', 'typescript', 'bin', 'tsc');
const platformOverride = path.join(__dirname, '..', 'support', 'platform_override.js');
const skipWithoutPrebuild = fs.existsSync(path.join(packageRoot, prebuild)) ? false
  : 'no Linux prebuild in the checkout: npm run prebuild -- linux';

let scratch;
let tarball;
test.before(() => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-install-'));
  if (!skipWithoutPrebuild) tarball = pack(scratch);
});
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// Installs the tarball into a new application; npm's output, which --foreground-scripts makes
// include the install step's own.
function install(name, { flags = [], env = {}, from = tarball } = {}) {
  const folder = application(path.join(scratch, name));
  const run = npm(['install', '--prefer-offline', '--foreground-scripts', ...flags, from],
    { cwd: folder, env: userEnvironment(env) });
  return { folder, installed: path.join(folder, 'node_modules', packageJson.name), ...run };
}

function runNode(folder, args, env = {}) {
  return spawnSync(process.execPath, args,
    { cwd: folder, encoding: 'utf8', env: userEnvironment(env) });
}

// Both entries from CommonJS and ES modules, and the command as npx runs it.
function checkUsable(folder) {
  fs.writeFileSync(path.join(folder, 'use.cjs'), `
    const sysident = require('winsys-native/sysident');
    const registry = require('winsys-native/registry');
    console.log(JSON.stringify([Object.keys(sysident), Object.keys(registry),
      typeof sysident.GetMacAddress()]));`);
  const commonJs = runNode(folder, ['use.cjs']);
  assert.equal(commonJs.status, 0, commonJs.stderr);
  assert.deepEqual(JSON.parse(commonJs.stdout),
    [exportNames.sysident, exportNames.registry, 'string']);
  fs.writeFileSync(path.join(folder, 'use.mjs'), `
    import { GetMacAddress } from 'winsys-native/sysident';
    import registry, { getString } from 'winsys-native/registry';
    import * as promised from 'winsys-native/sysident/promises';
    import registryPromises from 'winsys-native/registry/promises';
    console.log(getString === registry.getString, typeof GetMacAddress(),
      await promised.GetMacAddress() === GetMacAddress(), Object.keys(registryPromises).join());`);
  const esm = runNode(folder, ['use.mjs']);
  assert.equal(esm.status, 0, esm.stderr);
  assert.equal(esm.stdout.trim(), `true string true ${exportNames.registryPromises.join()}`);
  const command = path.join(folder, 'node_modules', '.bin', 'winsys');
  const configHome = fs.mkdtempSync(path.join(scratch, 'config-'));
  assert.match(execFileSync(command, ['check'], { encoding: 'utf8',
    env: userEnvironment({ XDG_CONFIG_HOME: configHome }) }), /HKEY_CURRENT_USER/);
}

// The five prebuilds, as prebuildify would name them (arm64 with its ARM version), with the
// target of npm run prebuild that makes each.
const shippedPrebuilds = [['win32-x64/node.napi.node', 'win32'],
  ['win32-ia32/node.napi.node', 'win32-ia32'], ['win32-arm64/node.napi.armv8.node', 'win32-arm64'],
  ['linux-arm64/node.napi.armv8.node', 'linux-arm64']];

test('the tarball holds the prebuilds in the layout that node-gyp-build and Electron\'s tools ' +
  'know, and every file that its documents link to', { skip: skipWithoutPrebuild }, () => {
  const files = new Set(tarballFiles(tarball));
  assert.ok(files.has(prebuild), [...files].join('\n'));
  for (const [file, target] of shippedPrebuilds) {
    if (fs.existsSync(path.join(packageRoot, 'prebuilds', file))) {
      assert.ok(files.has(`prebuilds/${file}`), file);
    } else if (process.env.CI === 'true') {
      assert.fail(`CI ships all five prebuilds: npm run prebuild -- ${target}`);
    }
  }
  assert.deepEqual([...files].filter((file) => file.startsWith('prebuilds/')).sort(),
    [prebuild, ...shippedPrebuilds.map(([file]) => `prebuilds/${file}`)]
      .filter((file) => fs.existsSync(path.join(packageRoot, file))).sort(),
    'nothing else in prebuilds/');
  for (const needed of ['binding.js', 'binding.gyp', 'scripts/install.js', 'CHANGELOG.md']) {
    assert.ok(files.has(needed), `${needed} ships`);
  }
  for (const document of [...files].filter((file) => file.endsWith('.md'))) {
    const text = fs.readFileSync(path.join(packageRoot, document), 'utf8');
    for (const [, target] of text.matchAll(/\]\(([^)\s]+)\)/g)) {
      if (/^[a-z]+:/.test(target) || target.startsWith('#')) continue;
      const file = path.posix.normalize(path.posix.join(path.posix.dirname(document),
        target.split('#')[0]));
      assert.ok(files.has(file), `${document} links to ${target}, which does not ship`);
    }
  }
});

test('on Linux x64 the install uses the prebuild, compiles nothing, and the package works',
  { skip: skipWithoutPrebuild }, () => {
    const compiler = recordingCompiler(scratch);
    const { folder, installed, status, output } = install('prebuilt', { env: compiler.env });
    assert.equal(status, 0, output);
    assert.match(output, /winsys-native: using prebuilds\/linux-x64\/node\.napi\.node/);
    assert.deepEqual(compiler.calls(), [], 'no compiler was called');
    assert.equal(fs.existsSync(path.join(installed, 'build')), false, 'nothing was built');
    checkUsable(folder);

    const command = path.join(folder, 'node_modules', '.bin', 'winsys');
    const run = (args) => execFileSync(command, args, { encoding: 'utf8', env: userEnvironment() });
    assert.equal(run(['--version']), `${packageJson.version}\n`);
    const ids = JSON.parse(run(['ids', '--json']));
    const answers = runNode(folder, ['-e', `const s = require('winsys-native/sysident');
      console.log(JSON.stringify([s.GetHddId(), s.GetBiosId(), s.GetMacAddress(),
        s.MacAddressExists(s.GetMacAddress())]))`]);
    const [hddId, biosId, mac, macExists] = JSON.parse(answers.stdout);
    assert.deepEqual(ids, { GetHddId: hddId, GetBiosId: biosId, GetMacAddress: mac,
      MacAddressExists: macExists, GetSerial: null, GetUuid: null });
  });

test('with install scripts off, the prebuild still serves', { skip: skipWithoutPrebuild }, () => {
  const { folder, status, output } = install('scripts-off', { flags: ['--ignore-scripts'] });
  assert.equal(status, 0, output);
  checkUsable(folder);
});

test('on macOS and FreeBSD the install builds nothing, even when asked to, and each entry says ' +
  'which platforms are supported', { skip: skipWithoutPrebuild }, () => {
  const compiler = recordingCompiler(scratch);
  for (const [target, flags] of [['darwin-arm64', []], ['darwin-x64', ['--build-from-source']],
    ['freebsd-x64', []]]) {
    // npm itself, the install step and every child see the other platform.
    const env = { ...compiler.env, WINSYS_TEST_TARGET: target,
      NODE_OPTIONS: `--require ${platformOverride}` };
    const { folder, installed, status, output } = install(`on-${target}`, { flags, env });
    assert.equal(status, 0, output);
    assert.match(output, new RegExp(`winsys-native has no implementation for ${target}: .* ` +
      'Nothing was built\\.'));
    assert.deepEqual(compiler.calls(), [], `${target}: no compiler was called`);
    assert.equal(fs.existsSync(path.join(installed, 'build')), false, `${target}: nothing built`);
    for (const entry of ['sysident', 'registry']) {
      const loaded = runNode(folder, ['-e', `require('winsys-native/${entry}')`], env);
      assert.notEqual(loaded.status, 0);
      assert.match(loaded.stderr, new RegExp(`Error: winsys-native has no implementation for ` +
        `${target}: it runs on win32-x64, linux-x64, win32-ia32, win32-arm64 and linux-arm64 ` +
        '\\(prebuilt\\)'), loaded.stderr);
    }
  }
});

test('npm install --build-from-source and npm rebuild compile, even with a usable prebuild',
  { skip: skipWithoutPrebuild }, () => {
    // The recording compiler fails, so each shows that it compiled by failing there, fast.
    const asked = recordingCompiler(fs.mkdtempSync(path.join(scratch, 'asked-')));
    const fromSource = install('from-source', { flags: ['--build-from-source'], env: asked.env });
    assert.notEqual(fromSource.status, 0, fromSource.output);
    assert.match(fromSource.output, /winsys-native: building from source, as asked/);
    assert.ok(asked.calls().length > 0, 'the compiler was called');

    const rebuilt = recordingCompiler(fs.mkdtempSync(path.join(scratch, 'rebuilt-')));
    const { folder } = install('rebuilt');
    const rebuild = npm(['rebuild', '--foreground-scripts', packageJson.name],
      { cwd: folder, env: userEnvironment(rebuilt.env) });
    assert.notEqual(rebuild.status, 0, rebuild.output);
    assert.match(rebuild.output, /winsys-native: building from source, as asked/);
    assert.ok(rebuilt.calls().length > 0, 'the compiler was called');
  });

test('a prebuild that does not load is replaced at install by a local build, which the entries ' +
  'then prefer', { skip: skipWithoutPrebuild }, () => {
  // A download cut short: half of the file.
  const damaged = repack(tarball, path.join(scratch, 'damaged-package'), (folder) => {
    const file = path.join(folder, prebuild);
    fs.truncateSync(file, Math.floor(fs.statSync(file).size / 2));
  });
  const { folder, installed, status, output } = install('damaged',
    { from: damaged, env: { JOBS: compileJobs } });
  assert.equal(status, 0, output);
  assert.match(output, /winsys-native: the prebuilt binary is not usable here \(.+\); building/);
  assert.ok(fs.existsSync(path.join(installed, 'build', 'Release', 'winsys.node')));
  assert.ok(fs.existsSync(path.join(installed, prebuild)), 'the damaged prebuild is still there');
  checkUsable(folder);
});

test('TypeScript finds the typings with current and with older module resolution', (t) => {
  const project = path.join(scratch, 'prebuilt');
  if (!fs.existsSync(path.join(project, 'node_modules', packageJson.name)) ||
    !fs.existsSync(typescript)) {
    t.skip('needs the installed package and typescript (npm install)');
    return;
  }
  // A wrong call proves that the typings were found: without them the import is untyped.
  const source = `
    import { getString } from 'winsys-native/registry';
    import * as sysident from 'winsys-native/sysident';
    import { GetBiosId } from 'winsys-native/sysident/promises';
    import { setUInt32 } from 'winsys-native/registry/promises';
    const text: string = getString('HKEY_CURRENT_USER\\\\Software', 'name', 'default');
    const mac: string = sysident.GetMacAddress();
    const bios: Promise<string> = GetBiosId();
    // @ts-expect-error a Promise form gives a Promise
    const written: boolean = setUInt32('HKEY_CURRENT_USER\\\\Software', 'count', 1);
    // @ts-expect-error setUInt32 is not a sysident function
    sysident.setUInt32();
    export { text, mac, bios, written };`;
  fs.writeFileSync(path.join(project, 'use.mts'), source);
  fs.writeFileSync(path.join(project, 'use-node10.ts'), source);
  const tsc = (args) => execFileSync(process.execPath,
    [typescript, '--noEmit', '--strict', ...args], { cwd: project, encoding: 'utf8' });
  tsc(['--module', 'node16', '--moduleResolution', 'node16', 'use.mts']);
  tsc(['--module', 'commonjs', '--moduleResolution', 'node', 'use-node10.ts']);
});
