'use strict';

// The platforms and CPUs that the package knows, in one place: which ship a binary, which build
// from source, and how a binary's header names each, so that the loader can tell a binary of this
// system from one of another before the system loader maps it.

// Each kind of binary as its header names it: the format, and the machine field (ELF e_machine,
// PE FileHeader.Machine, Mach-O cputype) for each CPU, as Node.js names the CPU.
const binaryFormats = {
  ELF: { system: 'Linux', machines: { x64: 62, arm64: 183, ia32: 3, arm: 40 } },
  PE: { system: 'Windows', machines: { x64: 0x8664, arm64: 0xaa64, ia32: 0x14c } },
  'Mach-O': { system: 'macOS', machines: { x64: 0x01000007, arm64: 0x0100000c } },
};

// The format of each platform's binaries, as Node.js names the platform.
const platformFormats = { linux: 'ELF', win32: 'PE', darwin: 'Mach-O' };

// The platforms that the sources build for (binding.gyp has a branch for each).
const implementedPlatforms = ['win32', 'linux'];

// The targets whose binary ships as prebuilds/<target>/node.napi.node. binding.js requires each
// of them by name, so that bundlers carry them all; test/js/loader.test.js holds the two together.
const prebuiltTargets = ['win32-x64', 'linux-x64', 'win32-ia32', 'win32-arm64', 'linux-arm64'];

// What a binary of `target` ("<platform>-<arch>") has in its header: { format, machine }, or
// undefined for a target that no format here describes.
function expectedHeader(target) {
  const [platform, arch] = target.split('-');
  const format = platformFormats[platform];
  const machine = format === undefined ? undefined : binaryFormats[format].machines[arch];
  return machine === undefined ? undefined : { format, machine };
}

// "a Linux x64 binary", for a header as lib/binary_file.js reads it.
function describeHeader({ format, machine }) {
  const { system, machines } = binaryFormats[format];
  const [arch] = Object.entries(machines).find(([, value]) => value === machine) ?? [];
  return arch === undefined ? `a ${system} binary for machine type 0x${machine.toString(16)}`
    : `a ${system} ${arch} binary`;
}

module.exports = {
  binaryFormats, implementedPlatforms, prebuiltTargets, expectedHeader, describeHeader,
};
