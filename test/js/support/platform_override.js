'use strict';

// Makes this process report another platform and CPU, such as "darwin-arm64", through
// process.platform, process.arch, os.platform() and os.arch() alike, so that installing and
// loading can be tried as on a machine that is not at hand. Preloaded with `node --require`
// (directly, or through NODE_OPTIONS for npm and every script it runs), it takes the target from
// WINSYS_TEST_TARGET.
const os = require('node:os');

function overrideTarget(target) {
  const [platform, arch] = target.split('-');
  if (!platform || !arch) throw new Error(`platform_override: not <platform>-<arch>: "${target}"`);
  const property = { enumerable: true, configurable: true };
  Object.defineProperty(process, 'platform', { ...property, value: platform });
  Object.defineProperty(process, 'arch', { ...property, value: arch });
  os.platform = () => platform;
  os.arch = () => arch;
}

if (process.env.WINSYS_TEST_TARGET) overrideTarget(process.env.WINSYS_TEST_TARGET);

module.exports = { overrideTarget };
