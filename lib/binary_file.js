'use strict';

// Whether a native binary's file holds all that its own headers say it holds. The system loader
// maps a shared object without checking its length, so a cut-short ELF file (an interrupted copy
// or download) kills the process with SIGBUS at the first touch of a missing page, before any
// error can reach a script. Reading the headers first turns that into an ordinary error. A file
// of another format, or too damaged to have headers, is left to the system loader, which refuses
// it with an error of its own.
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

// Undefined when `file` is whole, or a sentence that says how it falls short.
function shortfallOf(file) {
  const descriptor = fs.openSync(file, 'r');
  try {
    const { size } = fs.fstatSync(descriptor);
    const read = (position, length) => {
      const bytes = Buffer.alloc(Math.max(0, Math.min(length, size - position)));
      if (bytes.length > 0) fs.readSync(descriptor, bytes, 0, bytes.length, position);
      return bytes;
    };
    const extent = elfExtent(read) ?? peExtent(read);
    if (extent === undefined || size >= extent) return undefined;
    return `the file is cut short: it has ${size} bytes where its headers describe ${extent}`;
  } finally {
    fs.closeSync(descriptor);
  }
}

module.exports = { shortfallOf };
