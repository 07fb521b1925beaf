'use strict';

// Hands each entry its part of the one native binary, after checking that the file is a binary of
// this system and CPU and that the part holds exactly this package's functions. Every way that
// can fail becomes one error, with a code, that says what was looked for, what was found there,
// and what to do.
const os = require('os');
const path = require('path');
const { debuglog } = require('util');

const { inspectBinary } = require('./binary_file');
const { exportNames, partsOf } = require('./export_names');
const {
  describeHeader, expectedHeader, implementedPlatforms, prebuiltTargets,
} = require('./targets');

const packageName = 'winsys-native';
const buildCommand = 'npx winsys-native build';
const errorCodes = {
  // No binary for this platform and CPU ships, and none was built here.
  unsupportedPlatform: 'ERR_WINSYS_UNSUPPORTED_PLATFORM',
  // A supported target, but its binary is neither in the package nor in the bundle.
  notFound: 'ERR_WINSYS_BINARY_NOT_FOUND',
  notLoaded: 'ERR_WINSYS_BINARY_NOT_LOADED',
  notThisPackages: 'ERR_WINSYS_BINARY_MISMATCH',
};

// A file that only the running machine knows, required past bundlers: webpack would otherwise
// try to resolve the request when it bundles.
// eslint-disable-next-line no-undef -- webpack's name for Node's own require
const runtimeRequire = typeof __non_webpack_require__ === 'function' ? __non_webpack_require__
  : require;

// In a bundle this code runs from the bundle's own file, and binding.js's folder is the bundle's.
const bundled = typeof __filename !== 'string' || path.basename(__filename) !== 'load.js' ||
  typeof __webpack_require__ === 'function';

// ../binding.js: the package's folder and the shipped prebuilds. Required at the first load, so
// that importing the root entry loads nothing that can throw.
function binding() {
  return require('../binding');
}

// Yarn Plug'n'Play reads packages inside their zip files, from which no binary can load.
function zipped() {
  const { folder } = binding();
  return folder !== undefined && /\.zip[\\/]/.test(folder);
}

function currentTarget() {
  return `${os.platform()}-${os.arch()}`;
}

function loaderError(code, message, options) {
  const error = new Error(message, options);
  error.code = code;
  return error;
}

// Where a binary is looked for, in this order: a local build (a checkout's, or what
// `winsys-native build` made), preferred as node-gyp-build prefers one, the prebuild, and a
// prebuild beside the executable. PREBUILDS_ONLY leaves the local builds out.
function candidateFiles(target) {
  const { folder } = binding();
  const inPackage = folder === undefined ? [] : [
    ...(process.env.PREBUILDS_ONLY ? [] : ['Release', 'Debug'].map((configuration) =>
      path.join(folder, 'build', configuration, 'winsys.node'))),
    path.join(folder, 'prebuilds', target, 'node.napi.node'),
  ];
  return [...inPackage,
    path.join(path.dirname(process.execPath), 'prebuilds', target, 'node.napi.node')];
}

function fitsTarget(header, target) {
  const expected = expectedHeader(target);
  return expected !== undefined && header.format === expected.format &&
    header.machine === expected.machine;
}

// The first candidate that may be this target's binary: { file, shortfall, found }, with `found`
// the candidates skipped as { file, what } ("a Windows x64 binary", "a FIFO"). A file of no
// format known here is left to the system loader, which says what is wrong with it.
function firstFitting(target) {
  const found = [];
  for (const file of candidateFiles(target)) {
    const seen = inspectBinary(file);
    if (seen.missing) continue;
    if (seen.unusable !== undefined) {
      found.push({ file, what: seen.unusable });
    } else if (seen.header !== undefined && !fitsTarget(seen.header, target)) {
      found.push({ file, what: describeHeader(seen.header) });
    } else {
      return { file, shortfall: seen.shortfall, found };
    }
  }
  return { found };
}

// The prebuilds in the package's folder that are no candidate here: the other targets' binaries.
function otherPrebuilds(target) {
  const { folder, prebuilt } = binding();
  if (folder === undefined) return [];
  return Object.keys(prebuilt).filter((other) => other !== target).flatMap((other) => {
    const file = path.join(folder, 'prebuilds', other, 'node.napi.node');
    const seen = inspectBinary(file);
    if (seen.missing) return [];
    const what = seen.unusable ??
      (seen.header ? describeHeader(seen.header) : 'a file of no known format');
    return [{ file, what }];
  });
}

// The advice that fits where this code runs.
function whereAdvice() {
  if (zipped()) {
    return `Yarn Plug'n'Play keeps ${packageName} zipped, and a native binary cannot load from ` +
      `a zip file: unplug it (yarn unplug ${packageName}), then run yarn install.`;
  }
  if (bundled) {
    return 'This code runs from a bundle: let the bundler carry the binaries (webpack\'s asset ' +
      'relocator or node-loader, esbuild --loader:.node=copy), or keep ' +
      `${packageName} external (README, "Electron and bundlers").`;
  }
  return undefined;
}

function listed(title, lines) {
  return lines.length === 0 ? [] : [`${title}:`, ...lines.map((line) => `  ${line}`)];
}

// "a, b and c".
function inWords(items) {
  return items.length < 2 ? items.join('') : `${items.slice(0, -1).join(', ')} and ${items.at(-1)}`;
}

function noBinaryError(target, found) {
  const [platform] = target.split('-');
  const supported = prebuiltTargets.includes(target);
  const buildable = implementedPlatforms.includes(platform);
  const summary = supported
    ? `${packageName}: no binary for ${target} was found.`
    : `${packageName} has no binary for ${target}: it ships binaries for ` +
      `${inWords(prebuiltTargets)}, and builds from source for ` +
      `${inWords(implementedPlatforms)} only.` +
      (buildable ? ` On ${platform} with another CPU, build it from source: ${buildCommand}.`
        : '') +
      ` To run without it, check isSupported() from ${packageName} first.`;
  const advice = whereAdvice() ??
    (supported ? `Reinstall the package, or build it from source: ${buildCommand}.` : undefined);
  return loaderError(supported ? errorCodes.notFound : errorCodes.unsupportedPlatform, [
    summary,
    ...listed('Looked for', candidateFiles(target)),
    ...listed('Found', [...found, ...otherPrebuilds(target)].map(({ file, what }) =>
      `${file}: ${what}`)),
    ...(advice ? [advice] : []),
  ].join('\n'));
}

function notLoadedError(target, file, error) {
  return loaderError(errorCodes.notLoaded, [
    `${packageName}: ${file} did not load: ${error.message.split('\n')[0]}`,
    ...listed('It is the first binary for this system found of', candidateFiles(target)),
    whereAdvice() ?? `Build a local one, which is preferred: ${buildCommand}.`,
  ].join('\n'), { cause: error });
}

// This thread's binary, once loaded: { binary, file }.
let loaded;

// NODE_DEBUG=winsys names what was passed over on the way to the binary that loaded.
const debug = debuglog('winsys');

function loadedFrom(binary, file, found) {
  for (const skipped of found) debug('loader: skipped %s: %s', skipped.file, skipped.what);
  loaded = { binary, file };
  return loaded;
}

// The binary's exports and its file's name, or the error that says why there are none.
function loadBinary() {
  if (loaded !== undefined) return loaded;
  const target = currentTarget();
  const { file, shortfall, found } = firstFitting(target);
  if (file !== undefined) {
    let binary;
    try {
      if (shortfall !== undefined) throw new Error(shortfall);
      binary = runtimeRequire(file);
    } catch (error) {
      throw notLoadedError(target, file, error);
    }
    return loadedFrom(binary, file, found);
  }
  // In a bundle the bundler has put the binary where only its own require finds it. In the
  // package's folder that require names the prebuild already looked at, so a file skipped there
  // is not loaded by this way round.
  const { folder, prebuilt } = binding();
  const bundledBinary = prebuilt[target];
  const packagePrebuild = folder === undefined ? undefined
    : path.join(folder, 'prebuilds', target, 'node.napi.node');
  const skippedThere = found.some(({ file: skipped }) => skipped === packagePrebuild);
  if (bundledBinary !== undefined && !skippedThere) {
    const bundledFile = `the bundled binary for ${target}`;
    let binary;
    try {
      binary = bundledBinary();
    } catch (error) {
      if (error.code !== 'MODULE_NOT_FOUND') throw notLoadedError(target, bundledFile, error);
    }
    if (binary !== undefined) return loadedFrom(binary, bundledFile, found);
  }
  throw noBinaryError(target, found);
}

function describeKeys(value) {
  if (value === null || typeof value !== 'object') {
    return `a ${value === null ? 'null' : typeof value}`;
  }
  const keys = Object.keys(value).map((key) =>
    (typeof value[key] === 'function' ? key : `${key} (a ${typeof value[key]})`));
  return keys.length > 0 ? keys.join(', ') : 'nothing';
}

// Throws unless `part` of `binary` has exactly the functions of that part, in their order; `file`
// names the binary in the message.
function checkPart(binary, part, file) {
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
  throw loaderError(errorCodes.notThisPackages, `${packageName}: ${file} is not this package's ` +
    `binary: it ${found}, where the functions ${expected.join(', ')} are expected, in that ` +
    `order. Reinstall the package, or build it from source: ${buildCommand}.`);
}

// One part of the binary by name (a key of lib/export_names.js), checked.
function loadAddon(part) {
  const { binary, file } = loadBinary();
  return checkPart(binary, part, file);
}

// Whether the entries load here: a binary for this platform and CPU loads, with every part that
// this platform's binary holds. Never throws.
function isSupported() {
  try {
    const { binary, file } = loadBinary();
    for (const part of partsOf(os.platform())) checkPart(binary, part, file);
    return true;
  } catch {
    return false;
  }
}

// Loads the binary at `file` and checks every part that a binary of `platform` holds: the
// prebuild step's test of what it made, run in the oldest userland supported.
function checkBinaryFile(file, platform = os.platform()) {
  const seen = inspectBinary(file);
  const problem = seen.missing ? 'it is missing' : seen.unusable ?? seen.shortfall;
  if (problem !== undefined) throw new Error(`${file}: ${problem}`);
  const binary = runtimeRequire(path.resolve(file));
  for (const part of partsOf(platform)) checkPart(binary, part, file);
}

// The file that the entries load here (for the tests and benches that compare binaries).
function binaryFile() {
  return loadBinary().file;
}

module.exports = {
  loadAddon, isSupported, binaryFile, checkBinaryFile, currentTarget, errorCodes, packageName,
  buildCommand,
};
