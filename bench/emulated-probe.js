'use strict';

// The calls that bench/emulated.js times in each emulated Node.js: the call's own cost
// (GetSerial), a registry read that opens nothing (an absent key) and the adapter list. Prints one
// line of JSON.

const { measureSync, median } = require('./measure');
const sysident = require('../lib/sysident');
const registry = require('../lib/registry');

const absent = 'HKEY_CURRENT_USER\\Software\\winsys bench absent key';
const timing = { batchMs: 20, batches: 7 };
console.log(JSON.stringify({
  arch: process.arch,
  getSerialNs: median(measureSync(() => sysident.GetSerial(), timing)),
  getStringAbsentNs: median(measureSync(() => registry.getString(absent, 'name', ''), timing)),
  getMacAddressNs: median(measureSync(() => sysident.GetMacAddress(), timing)),
}));
