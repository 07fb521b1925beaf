'use strict';

// Every exported function of both addons, on its ordinary and its failure paths, a few hundred
// times: the script that bench/memory.js runs under valgrind. It expects XDG_CONFIG_HOME to name
// a store with the bench fixture (memory.js makes it).

const sysident = require('../lib/sysident');
const registry = require('../lib/registry');

const CALLS = Number(process.env.WINSYS_EXERCISE_CALLS || 200);
const key = 'HKEY_CURRENT_USER\\Software\\WinsysBench\\Key0';
const longText = 'x'.repeat(5000);  // beyond the 4096-byte read buffer once stored

for (let i = 0; i < CALLS; ++i) {
  sysident.GetHddId();
  sysident.GetBiosId();
  sysident.GetMacAddress();
  sysident.GetSerial();
  sysident.GetUuid();
  sysident.MacAddressExists(sysident.GetMacAddress());
  sysident.MacAddressExists('fe:ed:fa:ce:00:01');
  sysident.MacAddressExists({ toString: () => 'a\u0000b' });

  registry.getString(key, 'value000', 'default');
  registry.getString(key, 'missing', 'default');
  registry.getString('Software\\WinsysBench\\Key0', 'value000');  // relative: fallback roots
  registry.getString('HKEY_LOCAL_MACHINE\\Software\\Missing', 'name', 'default');
  registry.getUInt32(key, 'value001', 7);
  registry.getUInt32(key, 'value000', 7);  // wrong type
  registry.setString(key, `name${i % 10}`, `text ${i}`);
  registry.setString(key, 'long', longText);
  registry.getString(key, 'long', 'too long');
  registry.setString('relative\\path', 'name', 'refused');
  registry.setUInt32(`${key}\\Sub${i % 3}`, 'number', i);
  registry.setUInt32(key, 'negative', -1);
  registry.getKeyValues('Software\\WinsysBench\\Key0');
  registry.getKeyValues('Software\\Missing');
}
