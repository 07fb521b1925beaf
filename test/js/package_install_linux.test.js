'use strict';

// The package as a user installs it: packed with npm, installed into a fresh project, then used
// from CommonJS, ES modules and TypeScript. With prebuilt binaries nothing is compiled; without
// them the install builds with node-gyp.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const packageRoot = path.join(__dirname, '..', '..');
const prebuilds = path.join(packageRoot, 'prebuilds', `${process.platform}-${process.arch}`);
const typescript = path.join(packageRoot, 'node_modules', 'typescript', 'bin', 'tsc');

let scratch;
test.before(() => {
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'winsys-install-'));
});
test.after(() => fs.rmSync(scratch, { recursive: true, force: true }));

// npm as the one running this suite, or the one beside this Node.js.
function npm(args, cwd) {
  const npmCli = process.env.npm_execpath && process.env.npm_execpath.endsWith('.js')
    ? [process.env.npm_execpath] : [];
  const command = npmCli.length ? process.execPath : 'npm';
  return execFileSync(command, [...npmCli, ...args],
    { cwd, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'],
      env: { ...process.env, npm_config_audit: 'false', npm_config_fund: 'false' } });
}

function pack(sourceFolder) {
  const name = npm(['pack', '--silent', '--pack-destination', scratch], sourceFolder).trim()
    .split('\n').pop();
  return path.join(scratch, name);
}

function installInto(project, tarball) {
  fs.mkdirSync(project, { recursive: true });
  fs.writeFileSync(path.join(project, 'package.json'), '{"name": "user-app", "private": true}');
  npm(['install', '--prefer-offline', '--no-package-lock', tarball], project);
  return path.join(project, 'node_modules', 'winsys');
}

const sysidentNames = 'GetHddId,GetBiosId,GetMacAddress,GetSerial,GetUuid,MacAddressExists';
const registryNames = 'getString,getKeyValues,getUInt32,setUInt32,setString';

function checkUsable(project) {
  const run = (file) => execFileSync(process.execPath, [file], { cwd: project, encoding: 'utf8' });
  fs.writeFileSync(path.join(project, 'use.cjs'), `
    const sysident = require('winsys/sysident');
    const registry = require('winsys/registry');
    console.log(Object.keys(sysident).join(), Object.keys(registry).join(),
      typeof sysident.GetMacAddress());`);
  assert.equal(run('use.cjs').trim(), `${sysidentNames} ${registryNames} string`);
  fs.writeFileSync(path.join(project, 'use.mjs'), `
    import { GetMacAddress } from 'winsys/sysident';
    import registry, { getString } from 'winsys/registry';
    console.log(getString === registry.getString, typeof GetMacAddress());`);
  assert.equal(run('use.mjs').trim(), 'true string');
  // The command, as npx runs it, with its own addon from the same place.
  const command = path.join(project, 'node_modules', '.bin', 'winsys');
  const configHome = fs.mkdtempSync(path.join(scratch, 'config-'));
  assert.match(execFileSync(command, ['check'], { encoding: 'utf8',
    env: { ...process.env, XDG_CONFIG_HOME: configHome } }), /HKEY_CURRENT_USER/);
}

test('with prebuilt binaries the install compiles nothing, and the package works', (t) => {
  if (!fs.existsSync(path.join(prebuilds, 'node.napi.node'))) {
    t.skip('no prebuilds for this platform: npm run prebuild');
    return;
  }
  const installed = installInto(path.join(scratch, 'prebuilt'), pack(packageRoot));
  assert.ok(fs.existsSync(path.join(installed, 'prebuilds', path.basename(prebuilds),
    'node.napi.node')));
  assert.equal(fs.existsSync(path.join(installed, 'build')), false, 'nothing was compiled');
  checkUsable(path.join(scratch, 'prebuilt'));
});

test('without prebuilt binaries the install builds them with node-gyp', () => {
  // The package as packed, less its prebuilds.
  const unpacked = path.join(scratch, 'unpacked');
  fs.mkdirSync(unpacked);
  execFileSync('tar', ['-xzf', pack(packageRoot), '-C', unpacked, '--strip-components=1']);
  fs.rmSync(path.join(unpacked, 'prebuilds'), { recursive: true, force: true });
  const installed = installInto(path.join(scratch, 'built'), pack(unpacked));
  assert.ok(fs.existsSync(path.join(installed, 'build', 'Release', 'winsys.node')));
  checkUsable(path.join(scratch, 'built'));
});

test('TypeScript finds the typings with current and with older module resolution', (t) => {
  const project = path.join(scratch, 'prebuilt');
  if (!fs.existsSync(path.join(project, 'node_modules', 'winsys')) || !fs.existsSync(typescript)) {
    t.skip('needs the installed package and typescript (npm install)');
    return;
  }
  // A wrong call proves that the typings were found: without them the import is untyped.
  const source = `
    import { getString } from 'winsys/registry';
    import * as sysident from 'winsys/sysident';
    const text: string = getString('HKEY_CURRENT_USER\\\\Software', 'name', 'default');
    const mac: string = sysident.GetMacAddress();
    // @ts-expect-error setUInt32 is not a sysident function
    sysident.setUInt32();
    export { text, mac };`;
  fs.writeFileSync(path.join(project, 'use.mts'), source);
  fs.writeFileSync(path.join(project, 'use-node10.ts'), source);
  const tsc = (args) => execFileSync(process.execPath, [typescript, '--noEmit', '--strict', ...args],
    { cwd: project, encoding: 'utf8' });
  tsc(['--module', 'node16', '--moduleResolution', 'node16', 'use.mts']);
  tsc(['--module', 'commonjs', '--moduleResolution', 'node', 'use-node10.ts']);
});
