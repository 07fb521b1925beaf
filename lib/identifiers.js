'use strict';

// This machine's identifiers as a table of rows, and how such a table is printed: shared by the
// demo (npm start) and `winsys ids`.

function identifierRows(sysident) {
  const mac = sysident.GetMacAddress();
  return [
    ['GetHddId()', sysident.GetHddId()],
    ['GetBiosId()', sysident.GetBiosId()],
    ['GetMacAddress()', mac],
    ['MacAddressExists(GetMacAddress())', sysident.MacAddressExists(mac)],
    ['GetSerial()', sysident.GetSerial()],
    ['GetUuid()', sysident.GetUuid()],
  ];
}

function printTable(title, rows) {
  const width = Math.max(...rows.map(([label]) => label.length));
  console.log(title);
  for (const [label, value] of rows) {
    const shown = value === '' ? '(empty)' : value === undefined ? '(undefined)' : String(value);
    console.log(`  ${label.padEnd(width)}  ${shown}`);
  }
}

module.exports = { identifierRows, printTable };
