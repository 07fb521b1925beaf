'use strict';

// The package inside an Electron application's main process, built as Electron teams build one:
// webpack with Electron Forge's rules for native modules, on Linux and with the platform faked
// as macOS; esbuild with the package external or bundled in (CommonJS and ES module output);
// Rollup and electron-vite with the package external; and @electron/rebuild before packaging.
// Each bundle runs in Node.js and calls every function; its answers must be those of the same
// program unbundled. The webpack bundles also run in Windows' node.exe under Wine, away from
// node_modules: a bundle carries the binary of every shipped target. The tools' versions are
// pinned in the scratch application; npm's cache keeps them.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const { exportNames } = require('../../../lib/export_names');
const { prebuiltTargets } = require('../../../lib/targets');
const {
  packageRoot, packageJson, userEnvironment, npmOk, pack, application,
} = require('../support/packed_package');
const { windowsNode } = require('../support/windows_node');

const platformOverride = path.join(__dirname, '..', 'support', 'platform_override.js');

const tools = {
  webpack: '5.114.2',
  'node-loader': '2.1.0',
  // Electron Forge's webpack template pins this version of the relocator.
  '@vercel/webpack-asset-relocator-loader': '1.7.3',
  esbuild: '0.28.2',
  'electron-vite': '6.0.0',
  vite: '8.4.5',
  '@electron/rebuild': '4.2.1',
  rollup: '4.71.1',
  '@rollup/plugin-commonjs': '29.1.2',
  '@rollup/plugin-node-resolve': '16.1.0',
};
// The Electron release whose ABI and Node-API version @electron/rebuild checks against; its
// tables are in the package, so nothing is downloaded.
const electronVersion = '38.2.0';

const skip = fs.existsSync(path.join(packageRoot, 'prebuilds', 'linux-x64', 'node.napi.node'))
  ? false : 'no Linux prebuild in the checkout: npm run prebuild -- linux';

// The main process: every function of both entries, on a scratch key, and the Promise forms.
const mainSource = `'use strict';
const sysident = require('winsys-native/sysident');
const registry = require('winsys-native/registry');
const sysidentPromises = require('winsys-native/sysident/promises');
const registryPromises = require('winsys-native/registry/promises');
const key = 'HKEY_CURRENT_USER\\\\Software\\\\winsys bundled';
const mac = sysident.GetMacAddress();
async function promised() {
  return [await sysidentPromises.GetMacAddress(),
    await registryPromises.setString(key, 'promised', 'yes'),
    await registryPromises.getString(key, 'promised', 'none')];
}
promised().then((promises) => console.log(JSON.stringify({
  sysident: Object.keys(sysident),
  registry: Object.keys(registry),
  promiseForms: [Object.keys(sysidentPromises), Object.keys(registryPromises)],
  promises,
  identifiers: [sysident.GetHddId(), sysident.GetBiosId(), mac, sysident.MacAddressExists(mac),
    sysident.MacAddressExists('not an address'), sysident.GetSerial() ?? null,
    sysident.GetUuid() ?? null],
  values: [registry.setString(key, 'greeting', 'hello'),
    registry.getString(key, 'greeting', 'none'), registry.setUInt32(key, 'count', 65),
    registry.getUInt32(key, 'count', 0),
    registry.getKeyValues('Software\\\\winsys bundled')],
})));
`;

// Electron Forge's template rules for native modules, and the main-process settings that its
// webpack plugin merges under the application's own configuration.
const webpackBuild = `'use strict';
const path = require('path');
const webpack = require('webpack');
const rules = [
  { test: /native_modules[/\\\\].+\\.node$/, use: 'node-loader' },
  {
    test: /[/\\\\]node_modules[/\\\\].+\\.(m?js|node)$/,
    parser: { amd: false },
    use: { loader: '@vercel/webpack-asset-relocator-loader',
      options: { outputAssetBase: 'native_modules' } },
  },
];
// node build-webpack.js OUTPUT: the bundle goes to OUTPUT (.webpack/main by default).
const output = path.resolve(__dirname, process.argv[2] ?? path.join('.webpack', 'main'));
webpack({
  entry: path.resolve(__dirname, 'src', 'main.js'),
  module: { rules },
  devtool: 'source-map',
  target: 'electron-main',
  mode: 'production',
  output: { path: output, filename: 'index.js', libraryTarget: 'commonjs2' },
  node: { __dirname: false, __filename: false },
}, (error, stats) => {
  if (error || stats.hasErrors()) {
    console.error(error ?? stats.toString('errors-only'));
    process.exit(1);
  }
  console.log(stats.toString({ preset: 'errors-warnings' }));
});
`;

// The main-process part of an electron-vite configuration: its defaults keep the application's
// dependencies external.
const electronViteConfig = `export default {
  main: { build: { lib: { entry: 'src/main.js' } } },
};
`;

// Rollup as its documentation sets it up for Node.js, with the package external (README).
const rollupConfig = `import commonjs from '@rollup/plugin-commonjs';
import { nodeResolve } from '@rollup/plugin-node-resolve';
export default {
  input: 'src/main.js',
  output: { file: 'rollup-out/main.cjs', format: 'cjs' },
  external: [/^winsys-native(\\/|$)/],
  plugins: [nodeResolve(), commonjs()],
};
`;

// @electron/rebuild as Forge and electron-builder run it before packaging, for each platform, with
// Electron's headers out of reach: a compile would fail instead of downloading them.
const rebuildScript = `import { rebuild } from '@electron/rebuild';
const [platform, arch, electronVersion] = process.argv.slice(2);
const events = [];
const run = rebuild({ buildPath: process.cwd(), electronVersion, arch, platform,
  onlyModules: [${JSON.stringify(packageJson.name)}], force: true, useCache: false,
  headerURL: 'http://127.0.0.1:9/unreachable' });
for (const name of ['module-found', 'module-done', 'module-skip']) {
  run.lifecycle.on(name, (module) => events.push([name, module]));
}
await run;
console.log(JSON.stringify(events));
`;

let scratch;
let app;
test.before(() => {
  if (skip) return;
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-bundlers-'));
  const tarball = pack(scratch);
  app = application(path.join(scratch, 'electron-app'), {
    main: 'src/main.js',
    dependencies: { [packageJson.name]: `file:${tarball}` },
    devDependencies: tools,
  });
  fs.mkdirSync(path.join(app, 'src'));
  fs.writeFileSync(path.join(app, 'src', 'main.js'), mainSource);
  fs.writeFileSync(path.join(app, 'build-webpack.js'), webpackBuild);
  fs.writeFileSync(path.join(app, 'electron.vite.config.mjs'), electronViteConfig);
  fs.writeFileSync(path.join(app, 'rebuild.mjs'), rebuildScript);
  fs.writeFileSync(path.join(app, 'rollup.config.mjs'), rollupConfig);
  npmOk(['install', '--prefer-offline', '--no-package-lock'], { cwd: app });
});
let windows;
test.after(() => {
  windows?.stop?.();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

function run(command, args, { cwd = app, env = {} } = {}) {
  const result = spawnSync(command, args, { cwd, encoding: 'utf8', env: userEnvironment(env) });
  assert.equal(result.status, 0, `${command} ${args.join(' ')}\n${result.stdout}${result.stderr}`);
  return result.stdout;
}

const tool = (name) => path.join(app, 'node_modules', '.bin', name);

// What a program prints when it runs in Node.js with a store of its own.
function answersOf(script, cwd = app) {
  const configHome = fs.mkdtempSync(path.join(scratch, 'config-'));
  return JSON.parse(run(process.execPath, [script], { cwd, env: { XDG_CONFIG_HOME: configHome } }));
}

let unbundled;
function expectSameAnswers(bundled) {
  unbundled ??= answersOf(path.join(app, 'src', 'main.js'));
  assert.deepEqual(unbundled.sysident, exportNames.sysident);
  assert.deepEqual(unbundled.registry, exportNames.registry);
  assert.deepEqual(unbundled.promiseForms, [exportNames.sysident, exportNames.registry]);
  assert.deepEqual(unbundled.promises, [unbundled.identifiers[2], true, 'yes']);
  assert.deepEqual(unbundled.values, [true, 'hello', true, 65,
    [['promised', 'greeting', 'count'], ['yes', 'hello', 'A']]]);
  assert.deepEqual(bundled, unbundled);
}

// What a bundle answers in Windows' node.exe: the same functions, forms and round trips. Wine
// lists a key's values sorted by name, so the listing is compared as pairs.
function expectWindowsAnswers(answers) {
  assert.deepEqual(answers.sysident, exportNames.sysident);
  assert.deepEqual(answers.registry, exportNames.registry);
  assert.deepEqual(answers.promiseForms, [exportNames.sysident, exportNames.registry]);
  assert.deepEqual(answers.promises, [answers.identifiers[2], true, 'yes']);
  const [names, values] = answers.values[4];
  assert.deepEqual([...answers.values.slice(0, 4),
    names.map((name, index) => [name, values[index]]).sort()],
  [true, 'hello', true, 65, [['count', 'A'], ['greeting', 'hello'], ['promised', 'yes']]]);
}

// Builds with Forge's webpack rules into `name` (a platform faked while bundling, if given), as
// Forge packages .webpack/ alone, without node_modules, and checks that it carries every binary.
function webpackBundle(name, target) {
  const env = target ? { WINSYS_TEST_TARGET: target, NODE_OPTIONS: `--require ${platformOverride}` }
    : {};
  const warnings = run(process.execPath, ['build-webpack.js', path.join('bundles', name)], { env });
  assert.doesNotMatch(warnings, /Critical dependency|WARNING/, warnings);
  const packaged = path.join(scratch, `packaged-${name}`);
  fs.cpSync(path.join(app, 'bundles', name), packaged, { recursive: true });
  const binaries = fs.readdirSync(packaged, { recursive: true })
    .filter((file) => file.endsWith('.node'));
  assert.equal(binaries.length, prebuiltTargets.length, binaries.join(', '));
  return packaged;
}

// Runs the packaged webpack bundle in Windows' node.exe under Wine, when both are here.
function expectRunsOnWindows(t, packaged) {
  windows ??= windowsNode();
  if (windows.skip) {
    if (process.env.CI === 'true') assert.fail(windows.skip);
    t.diagnostic(`not run in Windows' node.exe: ${windows.skip}`);
    return;
  }
  if (!fs.existsSync(path.join(packageRoot, 'prebuilds', 'win32-x64', 'node.napi.node'))) {
    if (process.env.CI === 'true') assert.fail('no win32-x64 prebuild in the package');
    t.diagnostic('not run in node.exe: no win32-x64 prebuild (npm run prebuild -- win32)');
    return;
  }
  const { status, output } = windows.run(path.join(packaged, 'index.js'), packaged);
  assert.equal(status, 0, output);
  expectWindowsAnswers(JSON.parse(output.slice(output.indexOf('{'))));
}

test('webpack with Electron Forge\'s native-module rules: the bundle carries the binary of ' +
  'every shipped target, and runs on Linux and in Windows\' node.exe', { skip }, (t) => {
  const packaged = webpackBundle('linux');
  expectSameAnswers(answersOf(path.join(packaged, 'index.js'), packaged));
  expectRunsOnWindows(t, packaged);
});

test('webpack on a faked macOS: the bundle runs on Linux and in Windows\' node.exe', { skip },
  (t) => {
    const packaged = webpackBundle('darwin', 'darwin-arm64');
    expectSameAnswers(answersOf(path.join(packaged, 'index.js'), packaged));
    expectRunsOnWindows(t, packaged);
    // Run on the Mac itself, the bundle says that it has no binary for it, and that it is one.
    const onMac = spawnSync(process.execPath, ['--require', platformOverride,
      path.join(packaged, 'index.js')], { cwd: packaged, encoding: 'utf8',
      env: userEnvironment({ WINSYS_TEST_TARGET: 'darwin-arm64' }) });
    assert.notEqual(onMac.status, 0);
    assert.match(onMac.stderr, /winsys-native has no binary for darwin-arm64: it ships binaries/);
    assert.match(onMac.stderr, /This code runs from a bundle/);
    assert.match(onMac.stderr, /code: 'ERR_WINSYS_UNSUPPORTED_PLATFORM'/);
  });

// The esbuild command line of the README's "Electron and bundlers", word for word.
function readmeEsbuildCommand() {
  const readme = fs.readFileSync(path.join(packageRoot, 'README.md'), 'utf8');
  const section = readme.slice(readme.indexOf('## Electron and bundlers'));
  const [, command] = section.match(/`esbuild ([^`]+)`/) ?? [];
  assert.ok(command, 'the README gives an esbuild command');
  return command.split(/\s+/);
}

test('esbuild with the README\'s command line, the package left external', { skip }, () => {
  const args = readmeEsbuildCommand();
  run(tool('esbuild'), args);
  const outfile = args.find((arg) => arg.startsWith('--outfile=')).slice('--outfile='.length);
  expectSameAnswers(answersOf(path.join(app, outfile)));
});

// The esbuild command lines of the README's "Electron and bundlers" for the package bundled in.
function readmeBundledInCommands() {
  const readme = fs.readFileSync(path.join(packageRoot, 'README.md'), 'utf8');
  const section = readme.slice(readme.indexOf('## Electron and bundlers'));
  return [...section.matchAll(/^esbuild (.+--loader:\.node=copy.*)$/gm)].map(([, line]) =>
    [...line.matchAll(/--banner:js="([^"]+)"|(\S+)/g)].map(([word, banner]) =>
      (banner === undefined ? word : `--banner:js=${banner}`)));
}

test('esbuild with the package bundled in, as the README says, in CommonJS and ES module ' +
  'output: each bundle carries every binary and runs away from node_modules', { skip }, () => {
  const commands = readmeBundledInCommands();
  assert.deepEqual(commands.map((args) => args.find((arg) => arg.startsWith('--format='))),
    ['--format=cjs', '--format=esm'], 'the README gives both recipes');
  for (const args of commands) {
    run(tool('esbuild'), args);
    const outdir = path.join(app, args.find((arg) => arg.startsWith('--outdir=')).slice(9));
    const binaries = fs.readdirSync(outdir).filter((file) => file.endsWith('.node'));
    assert.equal(binaries.length, prebuiltTargets.length, binaries.join(', '));
    const packaged = path.join(scratch, `packaged-${path.basename(outdir)}`);
    fs.cpSync(outdir, packaged, { recursive: true });
    const [main] = fs.readdirSync(packaged).filter((file) => /^main\.m?js$/.test(file));
    expectSameAnswers(answersOf(path.join(packaged, main), packaged));
  }
});

test('Rollup with the package external, as the README says', { skip }, () => {
  const readme = fs.readFileSync(path.join(packageRoot, 'README.md'), 'utf8');
  assert.ok(readme.includes("external: [/^winsys-native(\\/|$)/]"), 'the README gives it');
  run(tool('rollup'), ['--config', 'rollup.config.mjs']);
  expectSameAnswers(answersOf(path.join(app, 'rollup-out', 'main.cjs')));
});

test('electron-vite\'s main-process build, which keeps dependencies external', { skip }, () => {
  // electron-vite reads Electron's major version from the electron package, or from here.
  run(tool('electron-vite'), ['build'],
    { env: { ELECTRON_MAJOR_VER: electronVersion.split('.')[0] } });
  expectSameAnswers(answersOf(path.join(app, 'out', 'main', 'main.js')));
});

// The package has no binding.gyp at its root: @electron/rebuild, which rebuilds what has one,
// leaves it as it is, on every platform, a Mac's included, and needs neither compiler nor headers.
test('@electron/rebuild passes and compiles nothing, for each Windows and Linux target that ' +
  'Electron ships for and a faked macOS', { skip }, () => {
    const installed = path.join(app, 'node_modules', packageJson.name);
    for (const target of ['linux-x64', 'linux-arm64', 'win32-x64', 'win32-ia32', 'win32-arm64',
      'darwin-arm64']) {
      const [platform, arch] = target.split('-');
      const env = platform === 'darwin' ? { WINSYS_TEST_TARGET: target,
        NODE_OPTIONS: `--require ${platformOverride}` } : {};
      const events = JSON.parse(run(process.execPath,
        ['rebuild.mjs', platform, arch, electronVersion], { env }));
      assert.deepEqual(events.filter(([name]) => name === 'module-found'), [], target);
      assert.equal(fs.existsSync(path.join(installed, 'build')), false, `${target}: no build`);
    }
  });
