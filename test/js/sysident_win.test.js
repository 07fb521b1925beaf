'use strict';

// sysident against what the system reports through other routes: wmic for the firmware serials,
// libuv's adapter list (os.networkInterfaces) and, under Wine, the host kernel's interfaces. What
// only a Windows machine can show: a real disk's serial (Wine's storage driver reports none),
// adapters that no Linux host describes (Wine's come from the kernel's), and firmware serials
// from real SMBIOS data.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');

const sysident = require('../../lib/sysident');

// wmic writes UTF-16LE with a byte order mark (Wine 8), UTF-16LE without one (Wine 10, into a
// pipe), or the ANSI code page (Windows, into a pipe, with "\r\r\n" line ends).
function decodeWmicOutput(bytes) {
  if (bytes[0] === 0xff && bytes[1] === 0xfe) return bytes.subarray(2).toString('utf16le');
  if (bytes.length >= 2 && bytes[0] !== 0 && bytes[1] === 0) return bytes.toString('utf16le');
  return bytes.toString('utf8');
}

// The lines after the column's name.
function wmicBiosSerials() {
  const result = spawnSync('wmic', ['bios', 'get', 'serialnumber']);
  assert.equal(result.status, 0, 'wmic bios get serialnumber');
  return decodeWmicOutput(result.stdout).split(/\r*\n/).slice(1);
}

test('GetBiosId is the trimmed, sorted and joined Win32_BIOS serials that wmic lists', () => {
  const serials = wmicBiosSerials().map((line) => line.replace(/^[ \t]+|[ \t]+$/g, ''))
    .filter((serial) => serial !== '');
  serials.sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  assert.equal(sysident.GetBiosId(), serials.join(''));
});

// Under Wine, Z: is the host's root: the kernel lists every interface, up or down, in the index
// order that Wine keeps. Null on Windows, where nothing outside the system lists its adapters.
function wineHostInterfaces() {
  const folder = 'Z:/sys/class/net';
  let names;
  try {
    names = fs.readdirSync(folder);
  } catch {
    return null;
  }
  const read = (name, file) => fs.readFileSync(path.join(folder, name, file), 'utf8').trim();
  const arphrdLoopback = 772;
  return names.map((name) => ({
    index: Number(read(name, 'ifindex')),
    address: Number(read(name, 'addr_len')) === 6 ? read(name, 'address') : '',
    loopback: Number(read(name, 'type')) === arphrdLoopback,
  })).sort((a, b) => a.index - b.index);
}

const hostInterfaces = wineHostInterfaces();
const underWine = hostInterfaces !== null;
const libuvAdapters = Object.values(os.networkInterfaces()).map((entries) => entries[0]);
const knownAddresses = [...new Set([
  ...libuvAdapters.filter((entry) => !entry.internal && entry.mac !== '00:00:00:00:00:00')
    .map((entry) => entry.mac),
  ...(hostInterfaces ?? []).filter((host) => !host.loopback && host.address !== '')
    .map((host) => host.address),
])];

// A layer may name a fault of its system's adapter query (scripts/test.sh, under Wine 10); the
// comparisons step aside only while the answers are exactly those of a failed query.
function knownAdapterFault() {
  const fault = process.env.WINSYS_KNOWN_ADAPTER_FAULT;
  const answersOfAFailedQuery = sysident.GetMacAddress() === '' &&
    !knownAddresses.some((address) => sysident.MacAddressExists(address));
  return fault && answersOfAFailedQuery ? fault : false;
}

test('every adapter address that the host lists is found, in its exact form only', (t) => {
  if (knownAdapterFault()) return t.skip(knownAdapterFault());
  assert.notEqual(knownAddresses.length, 0, 'no adapter with a hardware address to compare with');
  for (const address of knownAddresses) {
    assert.equal(sysident.MacAddressExists(address), true, address);
    assert.equal(sysident.MacAddressExists(address.toUpperCase().replace(/:/g, '-')), false);
  }
  assert.equal(sysident.MacAddressExists(''), false);
});

test('GetMacAddress is the address of the first adapter in the system\'s list', (t) => {
  if (knownAdapterFault()) return t.skip(knownAdapterFault());
  const first = sysident.GetMacAddress();
  assert.match(first, /^$|^([0-9a-f]{2}:){5}[0-9a-f]{2}$/);
  if (first !== '') assert.equal(sysident.MacAddressExists(first), true);
  if (!underWine || libuvAdapters.length === 0) return;
  // libuv walks the same list: its first entry says whether this Wine puts the loopback first
  // (Wine 8) or last (Wine 10, as Windows does), and the host says what comes first otherwise.
  const firstHost = libuvAdapters[0].internal
    ? hostInterfaces.find((host) => host.loopback)
    : hostInterfaces.find((host) => !host.loopback);
  assert.equal(first, firstHost.loopback ? '' : firstHost.address);
});

test('GetHddId is printable ASCII of at most 999 bytes, the same at every call', () => {
  const id = sysident.GetHddId();
  assert.match(id, /^[\x20-\x7e]{0,999}$/);
  assert.equal(sysident.GetHddId(), id);
  // Wine's storage driver gives the system drive no serial.
  if (underWine) assert.equal(id, '');
});
