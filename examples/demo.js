'use strict';

// Prints this machine's identifiers as the addons report them.
const sysident = require('../lib/sysident');

function printTable(title, rows) {
  const width = Math.max(...rows.map(([label]) => label.length));
  console.log(title);
  for (const [label, value] of rows) {
    const shown = value === '' ? '(empty)' : value === undefined ? '(undefined)' : String(value);
    console.log(`  ${label.padEnd(width)}  ${shown}`);
  }
}

printTable('Machine identifiers', [
  ['GetHddId()', sysident.GetHddId()],
  ['GetBiosId()', sysident.GetBiosId()],
  ['GetMacAddress()', sysident.GetMacAddress()],
  ['MacAddressExists(GetMacAddress())', sysident.MacAddressExists(sysident.GetMacAddress())],
  ['GetSerial()', sysident.GetSerial()],
  ['GetUuid()', sysident.GetUuid()],
]);
