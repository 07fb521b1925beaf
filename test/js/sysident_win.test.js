'use strict';

// sysident against what Windows itself reports through other routes: wmic for the firmware
// serials and the host's own adapter list for the hardware addresses.

const test = require('node:test');
const assert = require('node:assert/strict');
const os = require('node:os');
const { spawnSync } = require('node:child_process');

const sysident = require('../../lib/sysident');

// wmic writes UTF-16 with a byte order mark; the first line is the column's name.
function wmicBiosSerials() {
  const result = spawnSync('wmic', ['bios', 'get', 'serialnumber']);
  assert.equal(result.status, 0, 'wmic bios get serialnumber');
  const output = result.stdout;
  const text = output[0] === 0xff && output[1] === 0xfe
    ? output.subarray(2).toString('utf16le') : output.toString('utf8');
  return text.split(/\r?\n/).slice(1);
}

test('GetBiosId is the trimmed, sorted and joined Win32_BIOS serials that wmic lists', () => {
  const serials = wmicBiosSerials().map((line) => line.replace(/^[ \t]+|[ \t]+$/g, ''))
    .filter((serial) => serial !== '');
  serials.sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  assert.equal(sysident.GetBiosId(), serials.join(''));
});

test('every adapter address that the host lists is found, in its exact form only', () => {
  const addresses = new Set(Object.values(os.networkInterfaces()).flat()
    .filter((entry) => !entry.internal && entry.mac !== '00:00:00:00:00:00')
    .map((entry) => entry.mac));
  for (const address of addresses) {
    assert.equal(sysident.MacAddressExists(address), true, address);
    assert.equal(sysident.MacAddressExists(address.toUpperCase().replace(/:/g, '-')), false);
  }
  const first = sysident.GetMacAddress();
  assert.match(first, /^$|^([0-9a-f]{2}:){5}[0-9a-f]{2}$/);
  if (first !== '') assert.equal(sysident.MacAddressExists(first), true);
});

test('GetHddId is printable ASCII of at most 999 bytes, the same at every call', () => {
  const id = sysident.GetHddId();
  assert.match(id, /^[\x20-\x7e]{0,999}$/);
  assert.equal(sysident.GetHddId(), id);
});
