'use strict';

const { spawnSync } = require('node:child_process');
const path = require('node:path');

// Exit status of the shell when `setup` failed, which means the mounts could not be made here.
const SETUP_FAILED = 97;

// Runs `script` with `node -e` as root in a private mount namespace, after the shell command
// `setup` has changed the mounts there; the machine's own mounts stay as they are. The script
// runs in test/js, so it requires the addons as "../../lib/NAME". Gives the
// finished child (a hang ends at `timeout` ms with a signal), or null where a private namespace
// cannot be made (not root, no unshare, a mount refused).
function runInPrivateMounts(setup, script, { env = {}, timeout = 20000 } = {}) {
  if (process.getuid?.() !== 0) return null;
  const shell = `(${setup}) || exit ${SETUP_FAILED}; exec "$NODE" -e "$SCRIPT"`;
  const child = spawnSync('unshare', ['--mount', '--propagation', 'private', 'sh', '-c', shell], {
    cwd: path.join(__dirname, '..'),
    env: { ...process.env, ...env, NODE: process.execPath, SCRIPT: script },
    encoding: 'utf8',
    timeout,
  });
  if (child.error?.code === 'ENOENT') return null;
  if (child.status === SETUP_FAILED || /^unshare: /m.test(child.stderr)) return null;
  return child;
}

module.exports = { runInPrivateMounts };
