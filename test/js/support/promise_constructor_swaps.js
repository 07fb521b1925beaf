'use strict';

// node promise_constructor_swaps.js ROUNDS: a script that puts Promise constructors of its own
// where a native addon might look for one (Promise.prototype.constructor while the entries
// load, the global Promise before each call), keeps every executor such a constructor is handed,
// and calls each one after the calls of its round have settled, while new calls are in flight,
// so that memory the addon freed is written to if an executor still points there. Prints one
// JSON line: the constructors' calls, the results that are not promises of the engine's own,
// and the results that are not what the call gives.

const path = require('node:path');

const lib = path.join(__dirname, '..', '..', '..', 'lib');
const rounds = Number(process.argv[2] ?? 100);

const IntrinsicPromise = Promise;
const keptExecutors = [];
let constructorCalls = 0;
function SwappedPromise(executor) {
  ++constructorCalls;
  keptExecutors.push(executor);
  return new IntrinsicPromise(executor);
}
SwappedPromise.prototype = IntrinsicPromise.prototype;
Object.setPrototypeOf(SwappedPromise, IntrinsicPromise);

const prototypeConstructor = Object.getOwnPropertyDescriptor(IntrinsicPromise.prototype,
  'constructor');
Object.defineProperty(IntrinsicPromise.prototype, 'constructor',
  { ...prototypeConstructor, value: SwappedPromise });
const registry = require(path.join(lib, 'registry_promises'));
const sysident = require(path.join(lib, 'sysident_promises'));
Object.defineProperty(IntrinsicPromise.prototype, 'constructor', prototypeConstructor);

const calls = [
  [() => registry.getString('HKEY_CURRENT_USER\\Software\\winsys swaps', 'none', 'default'),
    'default'],
  [() => sysident.MacAddressExists('not an address'), false],
  [() => registry.setString({ toString() { throw new Error('refused'); } }, 'n', 'v'),
    'rejected'],
];

(async () => {
  let notIntrinsic = 0;
  let wrongResults = 0;
  let earlierExecutors = [];
  for (let round = 0; round < rounds; ++round) {
    const pending = [];
    for (let i = 0; i < 20; ++i) {
      const [call, expected] = calls[i % calls.length];
      globalThis.Promise = SwappedPromise;
      const promise = call();
      globalThis.Promise = IntrinsicPromise;
      if (Object.getPrototypeOf(promise) !== IntrinsicPromise.prototype ||
          !(promise instanceof IntrinsicPromise)) {
        ++notIntrinsic;
      }
      pending.push(IntrinsicPromise.resolve(promise).then(
        (value) => { if (value !== expected) ++wrongResults; },
        () => { if (expected !== 'rejected') ++wrongResults; }));
    }
    // The previous round's calls have settled, and what they held is freed.
    for (const executor of earlierExecutors) executor(() => {}, () => {});
    await IntrinsicPromise.all(pending);
    earlierExecutors = keptExecutors.splice(0);
  }
  console.log(JSON.stringify({ constructorCalls, notIntrinsic, wrongResults }));
})();
