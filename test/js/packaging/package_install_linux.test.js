// The package as a user installs it: packed with npm, installed into fresh projects by npm, pnpm
// and Yarn, then used from CommonJS, ES modules, TypeScript and the command. On Linux x64 every
// package manager installs it with nothing to approve, no warning about it, and nothing compiled:
// the prebuild serves. `winsys-native build` compiles in the installed package, and the entries
// then prefer that build. On a platform without an implementation the install builds nothing,
// and the entries throw a coded error that isSupported() foresees.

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

// Each package manager as a user runs it, pinned, and its command that adds a tarball. npm exec
// fetches each once into npm's cache; the package has no dependencies, so nothing else is fetched.
const packageManagers = [
  ['npm (this one)', (tarball) => ['install', '--prefer-offline', tarball]],
  ['npm 10', (tarball) => ['exec', '--yes', '--package=npm@10.9.4', '--', 'npm', 'install',
    '--prefer-offline', tarball]],
  ['pnpm 10', (tarball) => ['exec', '--yes', '--package=pnpm@10.34.10', '--', 'pnpm', 'add',
    tarball]],
  ['pnpm 12', (tarball) => ['exec', '--yes', '--package=pnpm@12.30.1', '--', 'pnpm', 'add',
    tarball]],
  // Yarn 1 compiles any package with a binding.gyp at its root, whatever "gypfile" says.
  ['yarn 1', (tarball) => ['exec', '--yes', '--package=yarn@1.22.22', '--', 'yarn', 'add',
    `file:${tarball}`]],
];

let scratch;
let tarball;
test.before(() => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-install-'));
  if (!skipWithoutPrebuild) tarball = pack(scratch);
});
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// Installs the tarball into a new application with npm; npm's output.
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

// The root entry and both entries from CommonJS and ES modules, and both commands.
function checkUsable(folder) {
  fs.writeFileSync(path.join(folder, 'use.cjs'), `
    const { isSupported } = require('winsys-native');
    const sysident = require('winsys-native/sysident');
    const registry = require('winsys-native/registry');
    console.log(JSON.stringify([isSupported(), Object.keys(sysident), Object.keys(registry),
      typeof sysident.GetMacAddress()]));`);
  const commonJs = runNode(folder, ['use.cjs']);
  assert.equal(commonJs.status, 0, commonJs.stderr);
  assert.deepEqual(JSON.parse(commonJs.stdout),
    [true, exportNames.sysident, exportNames.registry, 'string']);
  fs.writeFileSync(path.join(folder, 'use.mjs'), `
    import { isSupported } from 'winsys-native';
    import { GetMacAddress } from 'winsys-native/sysident';
    import registry, { getString } from 'winsys-native/registry';
    import * as promised from 'winsys-native/sysident/promises';
    import registryPromises from 'winsys-native/registry/promises';
    console.log(isSupported(), getString === registry.getString, typeof GetMacAddress(),
      await promised.GetMacAddress() === GetMacAddress(), Object.keys(registryPromises).join());`);
  const esm = runNode(folder, ['use.mjs']);
  assert.equal(esm.status, 0, esm.stderr);
  assert.equal(esm.stdout.trim(), `true true string true ${exportNames.registryPromises.join()}`);
  const configHome = fs.mkdtempSync(path.join(scratch, 'config-'));
  for (const name of ['winsys', 'winsys-native']) {
    const command = path.join(folder, 'node_modules', '.bin', name);
    assert.match(execFileSync(command, ['check'], { encoding: 'utf8',
      env: userEnvironment({ XDG_CONFIG_HOME: configHome }) }), /HKEY_CURRENT_USER/, name);
  }
}

// The other four prebuilds, with the target of npm run prebuild that makes each.
const otherPrebuilds = [['win32-x64', 'win32'], ['win32-ia32', 'win32-ia32'],
  ['win32-arm64', 'win32-arm64'], ['linux-arm64', 'linux-arm64']];

test('the tarball holds what a user needs, in the layout that the loader and Electron\'s tools ' +
  'know, no maintainer documents, nothing that a package manager runs or compiles at install, ' +
  'and every file that its documents link to', { skip: skipWithoutPrebuild }, () => {
  const files = new Set(tarballFiles(tarball));
  assert.ok(files.has(prebuild), [...files].join('\n'));
  for (const [target, prebuildTarget] of otherPrebuilds) {
    const file = `prebuilds/${target}/node.napi.node`;
    if (fs.existsSync(path.join(packageRoot, file))) {
      assert.ok(files.has(file), file);
    } else if (process.env.CI === 'true') {
      assert.fail(`CI ships all five prebuilds: npm run prebuild -- ${prebuildTarget}`);
    }
  }
  for (const needed of ['binding.js', 'winsys.gypi', 'sources.gypi', 'addon/module.cc',
    'lib/index.js', 'lib/index.d.ts', 'bin/winsys.js', 'README.md', 'LICENSE', 'CHANGELOG.md']) {
    assert.ok(files.has(needed), `${needed} ships`);
  }
  const maintainerFiles =
    /^(CONTRIBUTING\.md|binding\.gyp|bench\/|scripts\/|test\/|fuzz\/|examples\/|cmake\/)/;
  const maintainers = [...files].filter((file) => maintainerFiles.test(file));
  assert.deepEqual(maintainers, [], 'no maintainer files, and no binding.gyp at the root');
  const manifest = JSON.parse(spawnSync('tar', ['-xzOf', tarball, 'package/package.json'],
    { encoding: 'utf8' }).stdout);
  // `dependencies` runs in the package's own checkout only.
  for (const script of ['preinstall', 'install', 'postinstall', 'prepare']) {
    assert.equal(manifest.scripts?.[script], undefined, `no ${script} script`);
  }
  assert.equal(manifest.gypfile, false);
  assert.ok(manifest.author, 'author is set');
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

test('npm, pnpm and Yarn install it on Linux x64 with nothing to approve, no warning about it, ' +
  'nothing compiled, and the prebuild serves', { skip: skipWithoutPrebuild }, () => {
  for (const [manager, addArgs] of packageManagers) {
    const compiler = recordingCompiler(fs.mkdtempSync(path.join(scratch, 'compiler-')));
    const folder = application(path.join(scratch, `by-${manager.replace(/\W+/g, '-')}`));
    const { status, output } = npm(addArgs(tarball),
      { cwd: folder, env: userEnvironment(compiler.env) });
    assert.equal(status, 0, `${manager}:\n${output}`);
    assert.doesNotMatch(output, /ignored build|approve|install-scripts|allowScripts|gyp/i,
      `${manager}:\n${output}`);
    assert.deepEqual(compiler.calls(), [], `${manager}: no compiler was called`);
    const installed = path.join(folder, 'node_modules', packageJson.name);
    assert.equal(fs.existsSync(path.join(installed, 'build')), false, `${manager}: nothing built`);
    checkUsable(folder);
  }
});

test('the command, through npx from an empty folder, and as installed: --version and ids',
  { skip: skipWithoutPrebuild }, () => {
    const empty = fs.mkdtempSync(path.join(scratch, 'empty-'));
    const throughNpx = npm(['exec', '--yes', `--package=${tarball}`, '--', 'winsys-native', 'ids',
      '--json'], { cwd: empty });
    assert.equal(throughNpx.status, 0, throughNpx.output);
    const { folder } = install('commands');
    const command = path.join(folder, 'node_modules', '.bin', 'winsys-native');
    const run = (args) => execFileSync(command, args, { encoding: 'utf8', env: userEnvironment() });
    assert.equal(run(['--version']), `${packageJson.version}\n`);
    const ids = JSON.parse(run(['ids', '--json']));
    assert.deepEqual(JSON.parse(throughNpx.output.slice(throughNpx.output.indexOf('{'))), ids);
    const answers = runNode(folder, ['-e', `const s = require('winsys-native/sysident');
      console.log(JSON.stringify([s.GetHddId(), s.GetBiosId(), s.GetMacAddress(),
        s.MacAddressExists(s.GetMacAddress())]))`]);
    const [hddId, biosId, mac, macExists] = JSON.parse(answers.stdout);
    assert.deepEqual(ids, { GetHddId: hddId, GetBiosId: biosId, GetMacAddress: mac,
      MacAddressExists: macExists, GetSerial: null, GetUuid: null });
  });

test('on macOS and FreeBSD the install builds nothing, isSupported() says false, and each entry ' +
  'throws ERR_WINSYS_UNSUPPORTED_PLATFORM', { skip: skipWithoutPrebuild }, () => {
  const compiler = recordingCompiler(scratch);
  for (const target of ['darwin-arm64', 'darwin-x64', 'freebsd-x64']) {
    // npm itself, the install and every child see the other platform.
    const env = { ...compiler.env, WINSYS_TEST_TARGET: target,
      NODE_OPTIONS: `--require ${platformOverride}` };
    const { folder, installed, status, output } = install(`on-${target}`, { env });
    assert.equal(status, 0, output);
    assert.deepEqual(compiler.calls(), [], `${target}: no compiler was called`);
    assert.equal(fs.existsSync(path.join(installed, 'build')), false, `${target}: nothing built`);
    const probe = runNode(folder, ['-e', `
      const results = [require('winsys-native').isSupported()];
      for (const entry of ['sysident', 'registry', 'sysident/promises', 'registry/promises']) {
        try { require('winsys-native/' + entry); results.push('loaded'); }
        catch (error) { results.push([error.code, error.message.split('\\n')[0]]); }
      }
      console.log(JSON.stringify(results));`], env);
    assert.equal(probe.status, 0, probe.stderr);
    const [supported, ...entries] = JSON.parse(probe.stdout);
    assert.equal(supported, false, target);
    for (const [code, message] of entries) {
      assert.equal(code, 'ERR_WINSYS_UNSUPPORTED_PLATFORM', target);
      assert.match(message, new RegExp(`^winsys-native has no binary for ${target}: it ships ` +
        'binaries for win32-x64, linux-x64, win32-ia32, win32-arm64 and linux-arm64'), message);
    }
  }
});

test('winsys-native build compiles in the installed package, and the entries then prefer its ' +
  'build to a prebuild that does not load', { skip: skipWithoutPrebuild }, () => {
  // A download cut short: half of the file.
  const damaged = repack(tarball, path.join(scratch, 'damaged-package'), (folder) => {
    const file = path.join(folder, prebuild);
    fs.truncateSync(file, Math.floor(fs.statSync(file).size / 2));
  });
  const { folder, installed, status, output } = install('damaged', { from: damaged });
  assert.equal(status, 0, output);
  const before = runNode(folder, ['-e', `try { require('winsys-native/registry'); }
    catch (error) { console.log(JSON.stringify([error.code, error.message])); }`]);
  const [code, message] = JSON.parse(before.stdout);
  assert.equal(code, 'ERR_WINSYS_BINARY_NOT_LOADED');
  assert.match(message, /the file is cut short/);
  assert.match(message, /npx winsys-native build/);

  const build = npm(['exec', '--', 'winsys-native', 'build'],
    { cwd: folder, env: userEnvironment({ JOBS: compileJobs }) });
  assert.equal(build.status, 0, build.output);
  const built = path.join(installed, 'build', 'Release', 'winsys.node');
  assert.ok(build.output.includes(`winsys-native: built ${built}`), build.output);
  assert.equal(fs.existsSync(path.join(installed, 'binding.gyp')), false,
    'the binding.gyp written for the build is gone');
  assert.ok(fs.existsSync(path.join(installed, prebuild)), 'the damaged prebuild is still there');
  checkUsable(folder);
});

// gyp takes the system from GYP_DEFINES, so the macOS and FreeBSD branches run here.
test('winsys-native build for macOS or FreeBSD builds nothing and succeeds, as npm rebuild and ' +
  '@electron/rebuild need on a Mac', { skip: skipWithoutPrebuild }, () => {
  const compiler = recordingCompiler(fs.mkdtempSync(path.join(scratch, 'other-system-')));
  const { folder, installed } = install('built-for-other-systems');
  for (const system of ['mac', 'freebsd']) {
    const build = npm(['exec', '--', 'winsys-native', 'build'],
      { cwd: folder, env: userEnvironment({ ...compiler.env, GYP_DEFINES: `OS=${system}` }) });
    assert.equal(build.status, 0, `${system}:\n${build.output}`);
    assert.match(build.output, /this system has no implementation, so nothing was built/);
    // gyp asks the compiler for its predefined macros; nothing is compiled.
    assert.deepEqual(compiler.calls().filter((call) => /\.cc\b/.test(call)), [], system);
    assert.equal(fs.existsSync(path.join(installed, 'build', 'Release', 'winsys.node')), false);
  }
});

test('TypeScript finds the typings with current and with older module resolution', (t) => {
  const project = path.join(scratch, 'commands');
  if (!fs.existsSync(path.join(project, 'node_modules', packageJson.name)) ||
    !fs.existsSync(typescript)) {
    t.skip('needs the installed package and typescript (npm install)');
    return;
  }
  // A wrong call proves that the typings were found: without them the import is untyped.
  const source = `
    import { isSupported } from 'winsys-native';
    import { getString } from 'winsys-native/registry';
    import * as sysident from 'winsys-native/sysident';
    import { GetBiosId } from 'winsys-native/sysident/promises';
    import { setUInt32 } from 'winsys-native/registry/promises';
    import { getValue, watchKey, RegistryError } from 'winsys-native/registry/ext';
    import * as extPromises from 'winsys-native/registry/ext/promises';
    const text: string = getString('HKEY_CURRENT_USER\\\\Software', 'name', 'default');
    const mac: string = sysident.GetMacAddress();
    const bios: Promise<string> = GetBiosId();
    const supported: boolean = isSupported();
    // @ts-expect-error a Promise form gives a Promise
    const written: boolean = setUInt32('HKEY_CURRENT_USER\\\\Software', 'count', 1);
    // @ts-expect-error setUInt32 is not a sysident function
    sysident.setUInt32();
    const value: { type: string | number } | undefined = getValue('HKCU\\\\Software', 'v');
    const listed: Promise<{ name: string }[] | undefined> = extPromises.listValues('HKCU');
    const watcher = watchKey('HKCU\\\\Software', { subtree: true }, () => {});
    watcher?.on('error', (error: RegistryError) => error.code).unref();
    // @ts-expect-error the Promise entry has no watchKey
    extPromises.watchKey('HKCU', {}, () => {});
    // @ts-expect-error a QWORD's data is typed, not any
    const wrong: boolean = getValue('HKCU', 'q')?.data;
    export { text, mac, bios, written, supported, value, listed, wrong };`;
  fs.writeFileSync(path.join(project, 'use.mts'), source);
  fs.writeFileSync(path.join(project, 'use-node10.ts'), source);
  const tsc = (args) => execFileSync(process.execPath,
    [typescript, '--noEmit', '--strict', ...args], { cwd: project, encoding: 'utf8' });
  tsc(['--module', 'node16', '--moduleResolution', 'node16', 'use.mts']);
  tsc(['--module', 'commonjs', '--moduleResolution', 'node', 'use-node10.ts']);
});
