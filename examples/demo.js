'use strict';

// Prints this machine's identifiers as the addons report them, then writes a registry value and
// reads it back.
const registry = require('../lib/registry');
const sysident = require('../lib/sysident');
const { identifierRows, tableText } = require('../lib/identifiers');

console.log(tableText('Machine identifiers', identifierRows(sysident)));

// A round trip through the registry (on Linux, the store under ~/.config/winsys/registry/).
const demoKey = 'HKEY_CURRENT_USER\\Software\\winsys-demo';
const written = `written at ${new Date().toISOString()}`;
const counter = (registry.getUInt32(demoKey, 'runs', 0) + 1) | 0;
console.log();
console.log(tableText(`Registry round trip under ${demoKey}`, [
  ['setString(key, "message", text)', registry.setString(demoKey, 'message', written)],
  ['  text written', written],
  ['getString(key, "message", "(missing)")', registry.getString(demoKey, 'message', '(missing)')],
  ['setUInt32(key, "runs", runs + 1)', registry.setUInt32(demoKey, 'runs', counter)],
  ['getUInt32(key, "runs", 0)', registry.getUInt32(demoKey, 'runs', 0)],
]));
