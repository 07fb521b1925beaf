'use strict';

// One measurement of bench/scaling.js, in a process of its own: so that the first read is a new
// process's, a peak RSS is this measurement's alone, and a call that runs for too long can be
// stopped. XDG_CONFIG_HOME names the fixture's store. The job is a JSON argument; the results,
// and any events a job waits on, are JSON lines on stdout.

const fs = require('fs');
const path = require('path');

const { measureSync, median, nowNs } = require('./measure');
const { runFloor } = require('./floors');

const job = JSON.parse(process.argv[2]);
const registry = require('../lib/registry');

function send(message) {
  process.stdout.write(`${JSON.stringify(message)}\n`);
}

function timeOnce(fn) {
  const start = nowNs();
  fn();
  return nowNs() - start;
}

// Single timed calls, for calls of milliseconds or more: at least one, then more until there are
// `samples` or `capMs` has gone by.
function sampleBounded(fn, { samples, capMs }) {
  const taken = [];
  const started = Date.now();
  do {
    taken.push(fn());
  } while (taken.length < samples && Date.now() - started < capMs);
  return taken;
}

// The job's value, read through the store.
function readValue() {
  return registry.getString(job.readKey, job.stringName, '');
}

const jobs = {
  // Warm reads, interleaved with their floor, after a first call that parses the hive; with
  // `job.other`, also the warm getString of a value in another root's hive, as a reference from
  // the same process.
  warm() {
    const readOther = () => registry.getString(job.other.readKey, job.other.stringName, '');
    const calls = {
      getString: readValue,
      statSync: () => fs.statSync(job.hivePath),
      ...(job.list && { getKeyValues: () => registry.getKeyValues(job.listKey) }),
      ...(job.other && { otherGetString: readOther }),
    };
    const samples = Object.fromEntries(Object.keys(calls).map((name) => [name, []]));
    for (const call of Object.values(calls)) call();
    for (let round = 0; round < job.rounds; ++round) {
      for (const [name, call] of Object.entries(calls)) {
        samples[name].push(...measureSync(call, job.timing));
      }
    }
    return Object.fromEntries(Object.entries(samples).map(([name, taken]) =>
      [`${name}Ns`, median(taken)]));
  },

  // The first getString of a fresh hive: before each sample the file gets new content (a blank
  // line more or less at its end), so that neither its identity nor its bytes match a parse.
  firstRead() {
    registry.getString('HKEY_LOCAL_MACHINE\\Software\\WinsysBenchAbsent', 'name', '');
    const text = fs.readFileSync(job.hivePath);
    const variants = [text, Buffer.concat([text, Buffer.from('\n')])];
    let variant = 0;
    const readFile = measureSync(() => fs.readFileSync(job.hivePath), job.floorTiming);
    send({ event: 'floor', figures: { readFileSyncNs: median(readFile) } });
    const firstRead = sampleBounded(() => {
      fs.writeFileSync(job.hivePath, variants[(variant = 1 - variant)]);
      const ns = timeOnce(readValue);
      readFile.push(...measureSync(() => fs.readFileSync(job.hivePath), job.floorTiming));
      return ns;
    }, job.bounds);
    fs.writeFileSync(job.hivePath, text);
    return { firstReadNs: median(firstRead), readFileSyncNs: median(readFile),
      samples: firstRead.length };
  },

  // setString of a text of constant length, against the durable replace of a file of the size
  // that every write gives the hive, in the same folder.
  write() {
    const original = readValue();
    const texts = ['A', 'B'].map((letter) => letter.repeat(original.length));
    let flip = 0;
    const write = () => registry.setString(job.readKey, job.stringName, texts[(flip = 1 - flip)]);
    write();
    const size = fs.statSync(job.hivePath).size;
    const floorTarget = path.join(path.dirname(job.hivePath), 'floor-target.reg');
    const setString = [];
    const floor = [];
    for (let round = 0; round < job.rounds; ++round) {
      setString.push(...measureSync(write, job.timing));
      floor.push(...runFloor(job.floors, 'durable_replace', [floorTarget, size, 'sync-folder'],
        job.timing));
    }
    fs.rmSync(floorTarget, { force: true });
    return { setStringNs: median(setString), durableReplaceNs: median(floor), size };
  },

  // Listings idle, then listings while another process writes to the same root: the parent
  // starts that writer once it sees the "idle" event, and answers on stdin when it is running.
  listing() {
    const list = () => timeOnce(() => registry.getKeyValues(job.listKey));
    list();
    const idle = sampleBounded(list, job.bounds);
    send({ event: 'idle', figures: { idleNs: median(idle) } });
    fs.readSync(0, Buffer.alloc(16));
    // As many samples as idle: a single listing under writes varies with what the writer is doing.
    return { idleNs: median(idle), underWritesNs: median(sampleBounded(list, job.bounds)) };
  },

  // The process's peak resident set over one first read of the hive.
  peakRss() {
    const before = { rssBeforeBytes: process.resourceUsage().maxRSS * 1024,
      size: fs.statSync(job.hivePath).size };
    send({ event: 'before', figures: before });
    readValue();
    return { ...before, peakRssBytes: process.resourceUsage().maxRSS * 1024 };
  },

  // The other process of `listing`: writes to a key of its own until it is stopped, or until its
  // parent is gone.
  writer() {
    const parent = process.ppid;
    for (let count = 0; process.ppid === parent; ++count) {
      registry.setString(job.writeKey, 'counter', String(count));
      if (count === 0) send({ event: 'writing' });
    }
    return {};
  },
};

send({ result: jobs[job.kind]() });
