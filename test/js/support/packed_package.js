'use strict';

// The package as users get it: packed with npm into a scratch folder, then installed into scratch
// applications there, never in the checkout. Installs go through the npm cache, so a repeat run
// fetches nothing.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const packageRoot = path.join(__dirname, '..', '..', '..');
const packageJson = require(path.join(packageRoot, 'package.json'));

// The environment of a user's shell: nothing that steers this checkout's own tests (which binary
// the loader takes) or a cross build.
function userEnvironment(extra = {}) {
  const env = { ...process.env, npm_config_audit: 'false', npm_config_fund: 'false',
    npm_config_update_notifier: 'false' };
  for (const name of ['PREBUILDS_ONLY', 'npm_config_arch', 'npm_config_platform',
    'npm_config_build_from_source', 'WINSYS_TEST_TARGET']) {
    delete env[name];
  }
  return { ...env, ...extra };
}

// npm as the one running this suite, or the one beside this Node.js: { status, output }.
function npm(args, { cwd, env = userEnvironment() }) {
  const npmCli = process.env.npm_execpath && process.env.npm_execpath.endsWith('.js')
    ? [process.env.npm_execpath] : [];
  const command = npmCli.length ? process.execPath : 'npm';
  const run = spawnSync(command, [...npmCli, ...args],
    { cwd, env, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
  if (run.error) throw run.error;
  return { status: run.status, output: `${run.stdout}${run.stderr}` };
}

// Like npm(), but a failure throws with npm's output.
function npmOk(args, options) {
  const run = npm(args, options);
  if (run.status !== 0) throw new Error(`npm ${args.join(' ')} failed:\n${run.output}`);
  return run.output;
}

// Packs `sourceFolder` (the checkout by default) into `destination`; the tarball's path.
function pack(destination, sourceFolder = packageRoot) {
  const output = npmOk(['pack', '--silent', '--pack-destination', destination],
    { cwd: sourceFolder });
  return path.join(destination, output.trim().split('\n').pop());
}

// The tarball's files, relative to the package folder.
function tarballFiles(tarball) {
  const list = spawnSync('tar', ['-tzf', tarball], { encoding: 'utf8' });
  return list.stdout.split('\n').filter(Boolean).map((entry) => entry.replace(/^package\//, ''));
}

// Unpacks `tarball` into `folder`, lets `change(folder)` alter it, and packs it again.
function repack(tarball, folder, change) {
  fs.mkdirSync(folder, { recursive: true });
  spawnSync('tar', ['-xzf', tarball, '-C', folder, '--strip-components=1']);
  change(folder);
  return pack(path.dirname(folder), folder);
}

// A scratch application in `folder` whose package.json has `fields`.
function application(folder, fields = {}) {
  fs.mkdirSync(folder, { recursive: true });
  fs.writeFileSync(path.join(folder, 'package.json'),
    JSON.stringify({ name: path.basename(folder), version: '1.0.0', private: true, ...fields },
      null, 2));
  return folder;
}

// A stand-in C and C++ compiler that notes each call and fails, so that an install that compiles
// shows, and one that must not compile cannot.
function recordingCompiler(folder) {
  const log = path.join(folder, 'compiler-calls.log');
  const compiler = path.join(folder, 'recording-compiler');
  fs.writeFileSync(compiler, `#!/bin/sh\necho "$0 $*" >> '${log}'\nexit 1\n`, { mode: 0o755 });
  return {
    env: { CC: compiler, CXX: compiler },
    calls: () => (fs.existsSync(log) ? fs.readFileSync(log, 'utf8').split('\n').filter(Boolean)
      : []),
  };
}

// Jobs for a real compile: the machine's cores, at most 6, as other work shares them.
const compileJobs = String(Math.min(os.availableParallelism(), 6));

module.exports = {
  packageRoot, packageJson, userEnvironment, npm, npmOk, pack, tarballFiles, repack, application,
  recordingCompiler, compileJobs,
};
