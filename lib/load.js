'use strict';

// Hands each entry its part of the one native binary (../binding.js finds it), after checking that
// the part holds exactly this package's functions, and turns every way that can fail into one
// error that says what was looked for, where, and what to do.
const os = require('os');
const path = require('path');

const { shortfallOf } = require('./binary_file');
const { exportNames, partsOf } = require('./export_names');

const packageName = 'winsys-native';
// The platforms whose binary ships in prebuilds/, and the systems the sources build for.
const prebuiltTargets = ['win32-x64', 'linux-x64', 'win32-ia32', 'win32-arm64', 'linux-arm64'];
const implementedPlatforms = ['win32', 'linux'];

// The prebuild's file name in prebuilds/<target>/, as prebuildify names it: an arm64 build carries
// its ARM version, without which @electron/rebuild does not see it (node-gyp-build reads both).
function prebuildFileName(target) {
  return target.endsWith('-arm64') ? 'node.napi.armv8.node' : 'node.napi.node';
}

// As node-gyp-build names the running platform, so that messages name the folder it searched.
function currentTarget() {
  return `${os.platform()}-${os.arch()}`;
}

// The folders that node-gyp-build searches, in its order; the first binary found is loaded.
function searchedFolders(root, target = currentTarget()) {
  const localBuilds = process.env.PREBUILDS_ONLY ? []
    : [path.join(root, 'build', 'Release'), path.join(root, 'build', 'Debug')];
  return [...localBuilds, path.join(root, 'prebuilds', target),
    path.join(path.dirname(process.execPath), 'prebuilds', target)];
}

function packageRoot() {
  return path.join(__dirname, '..');
}

// The file that node-gyp-build picks here, or undefined when it finds none.
function chosenBinary(root) {
  try {
    return require('node-gyp-build').resolve(root);
  } catch {
    return undefined;
  }
}

// "a, b and c", as a sentence lists them.
function listed(items) {
  return items.length < 2 ? items.join('') : `${items.slice(0, -1).join(', ')} and ${items.at(-1)}`;
}

function unsupportedPlatformMessage(target) {
  const [platform] = target.split('-');
  const buildable = implementedPlatforms.includes(platform)
    ? ` On ${platform} with another CPU, build it from source: ` +
      `npm rebuild ${packageName} --build-from-source.`
    : '';
  return `${packageName} has no implementation for ${target}: it runs on ` +
    `${listed(prebuiltTargets)} (prebuilt), and builds from source for ` +
    `${listed(implementedPlatforms)} only.${buildable}`;
}

function notFoundError(root) {
  const target = currentTarget();
  const looked = `Looked in:\n  ${searchedFolders(root, target).join('\n  ')}`;
  if (!prebuiltTargets.includes(target)) {
    return new Error(`${unsupportedPlatformMessage(target)}\n${looked}`);
  }
  return new Error(`${packageName}: no binary for ${target} was found, neither a local build ` +
    `nor the prebuilt prebuilds/${target}/${prebuildFileName(target)}. ${looked}\n` +
    `Reinstall the package, or build it: npm rebuild ${packageName}. If this code is bundled, ` +
    `keep ${packageName} external or copy its prebuilds folder beside the bundle (README, ` +
    '"Electron and bundlers").');
}

function notLoadedError(root, error) {
  const file = chosenBinary(root) ?? 'the native binary';
  return new Error(`${packageName}: ${file} did not load: ${error.message.split('\n')[0]}\n` +
    `It is the first binary found in:\n  ${searchedFolders(root).join('\n  ')}\n` +
    `Build a local one, which is preferred: npm rebuild ${packageName} --build-from-source.`,
  { cause: error });
}

// The folder that node-gyp-build searched, as its error names it. In a bundle, binding.js and
// this file share one folder, so packageRoot() would name the folder above the one searched.
function searchedRoot(error) {
  const [, folder] = error.message.match(/\n\s*loaded from: (.+)\n/) ?? [];
  return folder ?? packageRoot();
}

// Throws the error of a file that cannot load, before the system loader maps it.
function requireWhole(file) {
  const shortfall = file === undefined ? undefined : shortfallOf(file);
  if (shortfall !== undefined) throw new Error(shortfall);
}

// The binary's exports, or the error that says why there are none.
function loadBinary() {
  try {
    // In a bundle the relocated binary is not where node-gyp-build looks, and none is checked.
    requireWhole(chosenBinary(packageRoot()));
    return require('../binding');
  } catch (error) {
    if (/^No native build was found/.test(error.message)) throw notFoundError(searchedRoot(error));
    throw notLoadedError(packageRoot(), error);
  }
}

function describeKeys(value) {
  if (value === null || typeof value !== 'object') {
    return `a ${value === null ? 'null' : typeof value}`;
  }
  const keys = Object.keys(value).map((key) =>
    (typeof value[key] === 'function' ? key : `${key} (a ${typeof value[key]})`));
  return keys.length > 0 ? keys.join(', ') : 'nothing';
}

// Throws unless `part` of `binary` has exactly the functions of that part, in their order;
// `fileName()` names the binary in the message.
function checkPart(binary, part, fileName) {
  if (!Object.hasOwn(exportNames, part)) throw new Error(`${packageName} has no part ${part}`);
  const expected = exportNames[part];
  const actual = binary?.[part];
  const matches = actual !== null && typeof actual === 'object' &&
    Object.keys(actual).length === expected.length &&
    Object.keys(actual).every((key, index) =>
      key === expected[index] && typeof actual[key] === 'function');
  if (matches) return actual;
  const found = actual === undefined
    ? `has no ${part} part (its exports: ${describeKeys(binary)})`
    : `has the ${part} part ${describeKeys(actual)}`;
  throw new Error(`${packageName}: ${fileName()} is not this package's binary: it ${found}, ` +
    `where the functions ${expected.join(', ')} are expected, in that order. Reinstall the ` +
    `package, or build it: npm rebuild ${packageName} --build-from-source.`);
}

// One part of the binary by name (a key of lib/export_names.js), checked.
function loadAddon(part) {
  // Naming the file costs a search of the folders, so only a refusal pays for it.
  return checkPart(loadBinary(), part,
    () => chosenBinary(packageRoot()) ?? 'the native binary');
}

// Loads the binary at `file` and checks every part that a binary of this platform holds: the
// install step's test of a prebuild, run in a child process, since a damaged file may crash it.
function checkBinaryFile(file, platform = os.platform()) {
  requireWhole(file);
  const binary = require(path.resolve(file));
  for (const part of partsOf(platform)) checkPart(binary, part, () => file);
}

module.exports = {
  loadAddon, checkBinaryFile, currentTarget, prebuiltTargets, implementedPlatforms, packageName,
  prebuildFileName, unsupportedPlatformMessage,
};
