'use strict';

// node terminate_workers.js ROUNDS: starts workers that use the addons and terminates them at
// varied moments, ROUNDS times over, then prints "survived ROUNDS" and exits 0. Each round has
// a worker of each kind:
//   calls   every function of both addons, in a loop;
//   text    calls whose text argument's toString runs for a while;
//   number  calls whose number argument's valueOf runs for a while;
//   load    terminated as soon as it is online, while it may still be loading the binary;
//   promises  batches of Promise-form calls of every function, so that some are always pending.
// A termination that the addons mishandle aborts this whole process.

const { Worker } = require('node:worker_threads');
const path = require('node:path');

const lib = path.join(__dirname, '..', '..', '..', 'lib');
const rounds = Number(process.argv[2] ?? 20);

const workerSource = `
  const { workerData } = require('node:worker_threads');
  const sysident = require(${JSON.stringify(path.join(lib, 'sysident'))});
  const registry = require(${JSON.stringify(path.join(lib, 'registry'))});
  const sysidentPromises = require(${JSON.stringify(path.join(lib, 'sysident_promises'))});
  const registryPromises = require(${JSON.stringify(path.join(lib, 'registry_promises'))});
  const where = 'HKEY_CURRENT_USER\\\\Software\\\\winsys terminations\\\\' + workerData.kind;
  // A conversion that spins for up to 3 ms, so that terminations land inside it, between calls
  // and inside the native part alike.
  let spins = 0;
  const busy = (result) => () => {
    const end = Date.now() + (spins++ % 4);
    while (Date.now() < end);
    return result;
  };
  const slowText = { toString: busy('text') };
  const slowNumber = { valueOf: busy(7) };
  const loops = {
    calls() {
      sysident.GetHddId(); sysident.GetBiosId(); sysident.GetMacAddress();
      sysident.GetSerial(); sysident.GetUuid(); sysident.MacAddressExists('00:00:00:00:00:00');
      registry.setString(where, 'text', 'value'); registry.getString(where, 'text', 'default');
      registry.setUInt32(where, 'number', 5); registry.getUInt32(where, 'number', 1);
      registry.getKeyValues('Software\\\\winsys terminations\\\\calls');
    },
    text() {
      sysident.MacAddressExists(slowText);
      registry.setString(where, slowText, slowText); registry.getString(slowText, 'x', slowText);
      registry.getKeyValues(slowText);
    },
    number() {
      registry.setUInt32(where, 'number', slowNumber); registry.getUInt32(where, 'x', slowNumber);
    },
    load() {},
  };
  async function callPromiseForms() {
    for (let batch = 0; ; ++batch) {
      await Promise.all([
        sysidentPromises.GetHddId(), sysidentPromises.GetBiosId(), sysidentPromises.GetMacAddress(),
        sysidentPromises.GetSerial(), sysidentPromises.GetUuid(),
        sysidentPromises.MacAddressExists('00:00:00:00:00:00'),
        registryPromises.setString(where, 'text', 'value ' + batch),
        registryPromises.getString(where, 'text', 'default'),
        registryPromises.setUInt32(where, 'number', batch), registryPromises.getUInt32(where, 'n', 1),
        registryPromises.getKeyValues('Software\\\\winsys terminations\\\\promises'),
      ]);
    }
  }
  if (workerData.kind === 'promises') callPromiseForms();
  else for (;;) loops[workerData.kind]();`;

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function startAndTerminate(kind, delayMs) {
  const worker = new Worker(workerSource, { eval: true, workerData: { kind } });
  worker.on('error', () => {}); // a worker stopped mid-load may report it; only survival counts
  await new Promise((resolve) => worker.once('online', resolve));
  if (delayMs > 0) await sleep(delayMs);
  await worker.terminate();
}

(async () => {
  for (let round = 0; round < rounds; ++round) {
    await Promise.all([
      startAndTerminate('calls', 5 + (round * 7) % 23),
      startAndTerminate('text', 5 + (round * 5) % 19),
      startAndTerminate('number', 5 + (round * 3) % 17),
      startAndTerminate('load', 0),
      startAndTerminate('promises', 5 + (round * 11) % 29),
    ]);
  }
  console.log(`survived ${rounds}`);
})();
