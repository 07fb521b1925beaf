'use strict';

// The package's install step. With no request to build, the prebuilt binary of this platform is
// used when it loads here with every part in place, so nothing is compiled; where it does not
// (another C library, a damaged file), node-gyp builds one. `npm install --build-from-source` and
// `npm rebuild` always build. A platform without an implementation, or without a prebuild for its
// CPU, installs without building: requiring an entry then says which platforms are supported.
const { spawnSync } = require('child_process');
const fs = require('fs');
const path = require('path');

const {
  currentTarget, implementedPlatforms, packageName, prebuildFileName, prebuiltTargets,
  unsupportedPlatformMessage,
} = require('../lib/load');

const packageRoot = path.join(__dirname, '..');

// npm passes `--build-from-source` (true, or a list of package names) as this variable, and
// names the command that runs the script.
function buildRequested(env) {
  const fromSource = env.npm_config_build_from_source ?? '';
  return fromSource === 'true' || fromSource.split(',').includes(packageName) ||
    env.npm_command === 'rebuild';
}

// What the install does: { action: 'build' | 'prebuild' | 'nothing', reason }. `prebuildProblem()`
// tries the shipped binary and gives why it is unusable, or '' when it loads.
function installPlan({ target, env, prebuildProblem }) {
  const [platform] = target.split('-');
  const nothing = { action: 'nothing', reason: `${unsupportedPlatformMessage(target)} ` +
    'Nothing was built.' };
  if (!implementedPlatforms.includes(platform)) return nothing;
  if (buildRequested(env)) return { action: 'build', reason: 'building from source, as asked' };
  if (!prebuiltTargets.includes(target)) return nothing;
  const problem = prebuildProblem();
  return problem
    ? { action: 'build', reason: `the prebuilt binary is not usable here (${problem}); building` }
    : { action: 'prebuild', reason: `using prebuilds/${target}/${prebuildFileName(target)}` };
}

// Loads the prebuild in a child process, where a damaged file may crash without taking the
// install with it.
function prebuildProblem(target) {
  const file = path.join(packageRoot, 'prebuilds', target, prebuildFileName(target));
  if (!fs.existsSync(file)) return 'it is missing';
  const loader = JSON.stringify(require.resolve('../lib/load'));
  const check = spawnSync(process.execPath, ['-e', `try {
      require(${loader}).checkBinaryFile(${JSON.stringify(file)});
    } catch (error) {
      process.stderr.write(error.message.split('\\n')[0]);
      process.exit(1);
    }`], { encoding: 'utf8', stdio: ['ignore', 'ignore', 'pipe'] });
  if (check.error) return check.error.message;
  if (check.signal) return `loading it ended the process with ${check.signal}`;
  if (check.status !== 0) return check.stderr.trim() || `loading it exited with ${check.status}`;
  return '';
}

// node-gyp as npm provides it to install scripts, or the one on PATH.
function nodeGyp(args) {
  const script = process.env.npm_config_node_gyp;
  const [command, commandArgs] = script && fs.existsSync(script)
    ? [process.execPath, [script, ...args]]
    : ['node-gyp', args];
  const run = spawnSync(command, commandArgs,
    { cwd: packageRoot, stdio: 'inherit', shell: process.platform === 'win32' && !script });
  if (run.error) throw run.error;
  return run.status ?? 1;
}

function main() {
  const target = currentTarget();
  const plan = installPlan({ target, env: process.env,
    prebuildProblem: () => prebuildProblem(target) });
  console.log(`${packageName}: ${plan.reason}`);
  if (plan.action === 'build') process.exitCode = nodeGyp(['rebuild']);
}

main();
