'use strict';

// The package inside an Electron application's main process, built as Electron teams build one:
// webpack with Electron Forge's rules for native modules, esbuild and electron-vite with the
// package left external, and @electron/rebuild's check before packaging. Each bundle runs in
// Node.js and calls every function; its answers must be those of the same program unbundled.
// The tools' versions are pinned in the scratch application; npm's cache keeps them.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const { exportNames } = require('../../../lib/export_names');
const { prebuildFileName } = require('../../../lib/load');
const {
  packageRoot, packageJson, userEnvironment, npmOk, pack, application,
} = require('../support/packed_package');

const tools = {
  webpack: '5.114.2',
  'node-loader': '2.1.0',
  // Electron Forge's webpack template pins this version of the relocator.
  '@vercel/webpack-asset-relocator-loader': '1.7.3',
  esbuild: '0.28.2',
  'electron-vite': '6.0.0',
  vite: '8.4.5',
  '@electron/rebuild': '4.2.1',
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
webpack({
  entry: path.resolve(__dirname, 'src', 'main.js'),
  module: { rules },
  devtool: 'source-map',
  target: 'electron-main',
  mode: 'production',
  output: { path: path.resolve(__dirname, '.webpack', 'main'), filename: 'index.js',
    libraryTarget: 'commonjs2' },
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
  npmOk(['install', '--prefer-offline', '--no-package-lock'], { cwd: app });
});
test.after(() => scratch && fs.rmSync(scratch, { recursive: true, force: true }));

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

test('webpack with Electron Forge\'s native-module rules: the bundle carries the binary',
  { skip }, () => {
    const warnings = run(process.execPath, ['build-webpack.js']);
    assert.doesNotMatch(warnings, /Critical dependency|WARNING/, warnings);
    // Forge packages .webpack/ alone, without node_modules: so does this run.
    const packaged = path.join(scratch, 'packaged-webpack');
    fs.cpSync(path.join(app, '.webpack', 'main'), packaged, { recursive: true });
    const binaries = fs.readdirSync(packaged, { recursive: true })
      .filter((file) => file.endsWith('.node'));
    assert.equal(binaries.length, 1, binaries.join(', '));
    expectSameAnswers(answersOf(path.join(packaged, 'index.js'), packaged));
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

test('esbuild with the package bundled in: the error names the folders searched beside the ' +
  'bundle, and the prebuilds copied there serve', { skip }, () => {
  const bundled = path.join(scratch, 'bundled-in');
  run(tool('esbuild'), ['src/main.js', '--bundle', '--platform=node',
    `--outfile=${path.join(bundled, 'main.js')}`]);
  const failed = spawnSync(process.execPath, [path.join(bundled, 'main.js')],
    { cwd: app, encoding: 'utf8', env: userEnvironment() });
  assert.notEqual(failed.status, 0);
  const [, firstFolder] = failed.stderr.match(/Looked in:\n {2}(.+)\n/) ?? [];
  assert.equal(firstFolder, path.join(bundled, 'build', 'Release'), failed.stderr);
  assert.ok(failed.stderr.includes(path.join(bundled, 'prebuilds', 'linux-x64')), failed.stderr);
  fs.cpSync(path.join(app, 'node_modules', packageJson.name, 'prebuilds'),
    path.join(bundled, 'prebuilds'), { recursive: true });
  expectSameAnswers(answersOf(path.join(bundled, 'main.js')));
});

test('electron-vite\'s main-process build, which keeps dependencies external', { skip }, () => {
  // electron-vite reads Electron's major version from the electron package, or from here.
  run(tool('electron-vite'), ['build'],
    { env: { ELECTRON_MAJOR_VER: electronVersion.split('.')[0] } });
  expectSameAnswers(answersOf(path.join(app, 'out', 'main', 'main.js')));
});

// Every target that Electron ships for, and the prebuild target that names it.
const electronTargets = [['linux', 'x64', 'linux'], ['win32', 'x64', 'win32'],
  ['linux', 'arm64', 'linux-arm64'], ['win32', 'ia32', 'win32-ia32'],
  ['win32', 'arm64', 'win32-arm64']];

test('@electron/rebuild finds the prebuilt binary for each of Electron\'s targets and compiles ' +
  'nothing', { skip }, (t) => {
  const installed = path.join(app, 'node_modules', packageJson.name);
  for (const [platform, arch, prebuildTarget] of electronTargets) {
    const target = `${platform}-${arch}`;
    if (!fs.existsSync(path.join(installed, 'prebuilds', target, prebuildFileName(target)))) {
      if (process.env.CI === 'true') assert.fail(`no ${target} prebuild in the package`);
      t.diagnostic(`no ${target} prebuild in the package: npm run prebuild -- ${prebuildTarget}`);
      continue;
    }
    fs.rmSync(path.join(installed, 'build'), { recursive: true, force: true });
    const events = JSON.parse(run(process.execPath,
      ['rebuild.mjs', platform, arch, electronVersion]));
    assert.deepEqual(events,
      [['module-found', packageJson.name], ['module-done', packageJson.name]], target);
    // It notes its check in build/Release and builds nothing there.
    const built = fs.readdirSync(path.join(installed, 'build', 'Release'));
    assert.deepEqual(built, ['.forge-meta'], `${target}: ${built.join(', ')}`);
  }
});
