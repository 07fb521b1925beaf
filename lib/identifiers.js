'use strict';

// This machine's identifiers as a table of rows, and how such a table is shown: shared by the
// demo (npm start) and `winsys ids`.

// Each row: [label, value, key], the key naming the value in `winsys ids --json`.
function identifierRows(sysident) {
  const mac = sysident.GetMacAddress();
  return [
    ['GetHddId()', sysident.GetHddId(), 'GetHddId'],
    ['GetBiosId()', sysident.GetBiosId(), 'GetBiosId'],
    ['GetMacAddress()', mac, 'GetMacAddress'],
    ['MacAddressExists(GetMacAddress())', sysident.MacAddressExists(mac), 'MacAddressExists'],
    ['GetSerial()', sysident.GetSerial(), 'GetSerial'],
    ['GetUuid()', sysident.GetUuid(), 'GetUuid'],
  ];
}

// The title and a line for each row, without a final line end. The caller writes it, so that
// the command can tell when its output could not be written.
function tableText(title, rows) {
  const width = Math.max(...rows.map(([label]) => label.length));
  return [title, ...rows.map(([label, value]) => {
    const shown = value === '' ? '(empty)' : value === undefined ? '(undefined)' : String(value);
    return `  ${label.padEnd(width)}  ${shown}`;
  })].join('\n');
}

// The rows as one JSON object; undefined, which JSON cannot hold, is null, so that every key is
// always there.
function rowsAsJson(rows) {
  return JSON.stringify(Object.fromEntries(rows.map(([, value, key]) => [key, value ?? null])),
    null, 2);
}

module.exports = { identifierRows, rowsAsJson, tableText };
