'use strict';

// What stands at a native binary's path, read from its headers before the system loader maps it:
// - Only a regular file is a binary. It is opened without blocking and judged by its descriptor,
//   so a FIFO there cannot hang the process in open, nor a link to /dev/zero in the loader.
// - The format and machine type (ELF, PE, Mach-O), so that a binary of another system or CPU is
//   told apart instead of being refused by the loader with a message that names neither.
// - Whether the file holds all that its own headers say it holds. The system loader maps a shared
//   object without checking its length, so a cut-short ELF file (an interrupted copy or download)
//   kills the process with SIGBUS at the first touch of a missing page, before any error can reach
//   a script. Reading the headers first turns that into an ordinary error.
const fs = require('fs');

// How many bytes the ELF64 little-endian image `read` describes, or undefined when it is none.
function elfExtent(read) {
  const header = read(0, 64);
  if (header.length < 64 || header.readUInt32BE(0) !== 0x7f454c46 || header[4] !== 2 ||
      header[5] !== 1) {
    return undefined;
  }
  const programHeaders = Number(header.readBigUInt64LE(0x20));
  const sectionHeaders = Number(header.readBigUInt64LE(0x28));
  const programHeaderSize = header.readUInt16LE(0x36);
  const programHeaderCount = header.readUInt16LE(0x38);
  const sectionHeaderSize = header.readUInt16LE(0x3a);
  const sectionHeaderCount = header.readUInt16LE(0x3c);
  let extent = Math.max(programHeaders + programHeaderSize * programHeaderCount,
    sectionHeaders === 0 ? 0 : sectionHeaders + sectionHeaderSize * sectionHeaderCount);
  // Each segment's bytes in the file: p_offset at 8 and p_filesz at 32 of a program header.
  const table = read(programHeaders, programHeaderSize * programHeaderCount);
  for (let offset = 0; offset + 40 <= table.length; offset += programHeaderSize) {
    extent = Math.max(extent,
      Number(table.readBigUInt64LE(offset + 8)) + Number(table.readBigUInt64LE(offset + 32)));
  }
  return extent;
}

// How many bytes the PE image `read` describes (the end of its last section's raw data), or
// undefined when it is none.
function peExtent(read) {
  const dosHeader = read(0, 64);
  if (dosHeader.length < 64 || dosHeader.readUInt16LE(0) !== 0x5a4d) return undefined;
  const peHeader = dosHeader.readUInt32LE(0x3c);
  const fileHeader = read(peHeader, 24);
  if (fileHeader.length < 24 || fileHeader.readUInt32LE(0) !== 0x00004550) return undefined;
  const sectionCount = fileHeader.readUInt16LE(6);
  const sectionTable = peHeader + 24 + fileHeader.readUInt16LE(20);
  const sections = read(sectionTable, 40 * sectionCount);
  let extent = sectionTable + 40 * sectionCount;
  // SizeOfRawData at 16 and PointerToRawData at 20 of a section header.
  for (let offset = 0; offset + 40 <= sections.length; offset += 40) {
    extent = Math.max(extent, sections.readUInt32LE(offset + 20) + sections.readUInt32LE(offset + 16));
  }
  return extent;
}

// The format and machine type that the first bytes of a binary name: { format, machine }, or
// undefined for a file of no format here.
function headerOf(read) {
  const start = read(0, 64);
  if (start.length >= 20 && start.readUInt32BE(0) === 0x7f454c46) {
    // e_machine, in the byte order that EI_DATA names (1: little-endian).
    return { format: 'ELF', machine: start[5] === 1 ? start.readUInt16LE(0x12)
      : start.readUInt16BE(0x12) };
  }
  if (start.length >= 64 && start.readUInt16LE(0) === 0x5a4d) {
    const signature = read(start.readUInt32LE(0x3c), 6);
    if (signature.length === 6 && signature.readUInt32LE(0) === 0x00004550) {
      return { format: 'PE', machine: signature.readUInt16LE(4) };
    }
    return undefined;
  }
  if (start.length >= 8 && start.readUInt32LE(0) === 0xfeedfacf) {
    return { format: 'Mach-O', machine: start.readUInt32LE(4) };
  }
  return undefined;
}

// What a descriptor's fstat says stands there, for anything but a regular file.
function kindOfNonRegular(stats) {
  if (stats.isDirectory()) return 'a folder';
  if (stats.isFIFO()) return 'a FIFO';
  if (stats.isCharacterDevice()) return 'a character device';
  if (stats.isBlockDevice()) return 'a block device';
  if (stats.isSocket()) return 'a socket';
  return 'not a regular file';
}

const openFlags = fs.constants.O_RDONLY | (fs.constants.O_NONBLOCK ?? 0);

// What stands at `file`, one of:
//   { missing: true }                 nothing (or a link to nothing)
//   { unusable: 'a FIFO' }            something that is no regular file, or cannot be opened
//   { header, shortfall }             a regular file: its header (undefined for an unknown format)
//                                     and, when it is cut short, a sentence that says how
function inspectBinary(file) {
  let descriptor;
  try {
    descriptor = fs.openSync(file, openFlags);
  } catch (error) {
    if (error.code === 'ENOENT' || error.code === 'ENOTDIR') return { missing: true };
    if (error.code === 'EISDIR') return { unusable: 'a folder' };
    return { unusable: `a file that cannot be opened (${error.code ?? error.message})` };
  }
  try {
    const stats = fs.fstatSync(descriptor);
    if (!stats.isFile()) return { unusable: kindOfNonRegular(stats) };
    const { size } = stats;
    const read = (position, length) => {
      const bytes = Buffer.alloc(Math.max(0, Math.min(length, size - position)));
      if (bytes.length > 0) fs.readSync(descriptor, bytes, 0, bytes.length, position);
      return bytes;
    };
    const header = headerOf(read);
    const extent = elfExtent(read) ?? peExtent(read);
    const shortfall = extent === undefined || size >= extent ? undefined
      : `the file is cut short: it has ${size} bytes where its headers describe ${extent}`;
    return { header, shortfall };
  } finally {
    fs.closeSync(descriptor);
  }
}

module.exports = { inspectBinary };
