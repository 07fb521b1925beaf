'use strict';

// `winsys-native build`: compiles the binary from the package's sources with node-gyp, in the
// package's own folder, wherever the package manager put the package; the entries prefer that
// build (build/Release/winsys.node) to the prebuild. The package has no install script and ships
// no binding.gyp at its root, so that no package manager asks for a script to be approved or
// compiles on its own (Yarn 1 and pnpm 10 take a root binding.gyp for one): this command writes
// it for the build, and removes it after. It is the one way to build, under npm, pnpm, Yarn and
// Bun alike.
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const packageRoot = path.join(__dirname, '..');
// As this checkout's own binding.gyp: the definition is winsys.gypi.
const bindingGyp = '{"includes": ["winsys.gypi"]}\n';

// node-gyp's script as npm knows it (npm and npx pass npm_config_node_gyp to what they run), or
// the one that ships inside the npm beside this Node.js, or undefined.
function nodeGypScript(env, execPath) {
  const prefix = path.dirname(execPath);
  const candidates = [env.npm_config_node_gyp,
    // Windows keeps npm beside node.exe; elsewhere it is under lib/ of the prefix.
    path.join(prefix, 'node_modules', 'npm', 'node_modules', 'node-gyp', 'bin', 'node-gyp.js'),
    path.join(prefix, '..', 'lib', 'node_modules', 'npm', 'node_modules', 'node-gyp', 'bin',
      'node-gyp.js')];
  return candidates.find((file) => file && fs.existsSync(file));
}

// The command that runs node-gyp with `args`: { command, args, shell }.
function nodeGypCommand(args, env = process.env, execPath = process.execPath) {
  const script = nodeGypScript(env, execPath);
  if (script !== undefined) return { command: execPath, args: [script, ...args], shell: false };
  // node-gyp.cmd on Windows runs only through the shell.
  return { command: 'node-gyp', args, shell: process.platform === 'win32' };
}

// Runs node-gyp rebuild in the package's folder; the exit status.
function buildFromSource() {
  const { command, args, shell } = nodeGypCommand(['rebuild']);
  const gypFile = path.join(packageRoot, 'binding.gyp');
  // A checkout has a binding.gyp of its own, which stays.
  const written = !fs.existsSync(gypFile);
  if (written) fs.writeFileSync(gypFile, bindingGyp);
  console.log(`winsys-native: building in ${packageRoot}`);
  let run;
  try {
    run = spawnSync(command, args, { cwd: packageRoot, stdio: 'inherit', shell });
  } finally {
    if (written) fs.rmSync(gypFile, { force: true });
  }
  if (run.error) {
    console.error(`winsys-native: node-gyp did not start (${run.error.message}); install it ` +
      'with npm install -g node-gyp, or run this command through npx');
    return 1;
  }
  if (run.status !== 0) return run.status ?? 1;
  const built = path.join(packageRoot, 'build', 'Release', 'winsys.node');
  console.log(fs.existsSync(built) ? `winsys-native: built ${built}, which the entries now load`
    : 'winsys-native: this system has no implementation, so nothing was built');
  return 0;
}

module.exports = { buildFromSource, nodeGypCommand };
