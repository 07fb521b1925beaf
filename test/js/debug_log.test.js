'use strict';

// NODE_DEBUG=winsys: each fallback prints one line to stderr, as util.debuglog('winsys') would
// print it, and nothing else changes. NODE_DEBUG is read once at start-up, so every case runs in
// a child of its own. The registry cases hold against the Linux store and, under Wine, against
// the Windows registry.

const test = require('node:test');
const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const path = require('node:path');
const { promisify } = require('node:util');

const { useScratchRegistry } = require('./support/scratch_registry');

const scratchKey = 'Software\\winsys debug log';
useScratchRegistry([`HKEY_CURRENT_USER\\${scratchKey}`]);

const lib = (name) => JSON.stringify(path.join(__dirname, '..', '..', 'lib', name));
const missingKey = `${scratchKey}\\missing`;

// Runs `script` in a child whose NODE_DEBUG is `nodeDebug` (unset for undefined). Gives its
// stdout, and its stderr as lines.
async function runChild(script, nodeDebug) {
  const env = { ...process.env };
  delete env.NODE_DEBUG;
  if (nodeDebug !== undefined) env.NODE_DEBUG = nodeDebug;
  const { stdout, stderr } = await promisify(execFile)(process.execPath, ['-e', script],
    { env, encoding: 'utf8' });
  return { stdout, lines: stderr.split(/\r?\n/).filter((line) => line !== '') };
}

// Our report lines, without their "WINSYS <pid>: " prefix.
const reports = (lines) => lines.filter((line) => /^WINSYS \d+: /.test(line))
  .map((line) => line.replace(/^WINSYS \d+: /, ''));

// The message that follows a status: the system's text in parentheses, and on Linux the store's
// own words after it.
const status = (code) => `error ${code} \\([^)]+\\)[^;]*`;
const escape = (text) => text.replace(/[\\^$.*+?()[\]{}|]/g, '\\$&');

test('reports are on exactly when util.debuglog(\'winsys\') is, with Node\'s own prefix', async () => {
  // Node turns NODE_DEBUG into a pattern of names: commas separate them, `*` is any run, case
  // is ignored, every other character stands for itself.
  const values = [undefined, '', 'winsys', 'WINSYS', 'WinSys', 'http,winsys', 'winsys,http',
    ',winsys', 'winsys,', '*', 'win*', '*sys', 'w*s*s', 'win**sys', 'winsys*', 'winsy', 'winsys2',
    'xwinsys', 'http', ' winsys', 'winsys ', 'win?ys', 'win.ys', 'winsys|http', '^winsys$',
    'win[s]ys', 'http;winsys', 'wínsys'];
  const script = `
    const util = require('node:util');
    const registry = require(${lib('registry')});
    registry.getString(${JSON.stringify(`HKEY_CURRENT_USER\\${missingKey}`)}, 'name', 'x');
    util.debuglog('winsys')('the same line from Node');
    process.stdout.write(JSON.stringify(util.debuglog('winsys').enabled));`;
  await Promise.all(values.map(async (value) => {
    const { stdout, lines } = await runChild(script, value);
    const enabled = JSON.parse(stdout);
    const ours = lines.filter((line) => line.includes(': getString: '));
    const nodes = lines.filter((line) => line.endsWith(': the same line from Node'));
    assert.equal(ours.length, enabled ? 1 : 0, `NODE_DEBUG=${JSON.stringify(value)}`);
    assert.equal(nodes.length, enabled ? 1 : 0, `NODE_DEBUG=${JSON.stringify(value)}`);
    if (enabled) assert.equal(ours[0].split(': ')[0], nodes[0].split(': ')[0]);
    // `*` names Node's own sections too, whose lines are left aside.
    assert.equal(reports(lines).length, ours.length + nodes.length, lines.join('\n'));
  }));
});

test('a missing key: one line per fallback, naming the function, path, value, call and status',
  async () => {
    const full = `HKEY_CURRENT_USER\\${missingKey}`;
    const script = `
      const registry = require(${lib('registry')});
      process.stdout.write(JSON.stringify([
        registry.getString(${JSON.stringify(full)}, 'name', 'default'),
        registry.getUInt32(${JSON.stringify(full)}, 'number', 7),
        registry.getString(${JSON.stringify(missingKey)}, 'name', 'default'),
        registry.getUInt32(${JSON.stringify(missingKey)}, 'number', 7),
        registry.setString(${JSON.stringify(missingKey)}, 'name', 'text'),
        registry.setUInt32(${JSON.stringify(missingKey)}, 'number', 1),
        registry.getKeyValues(${JSON.stringify(missingKey)}),
      ]));`;
    const { stdout, lines } = await runChild(script, 'winsys');
    assert.deepEqual(JSON.parse(stdout), ['default', 7, 'default', 7, false, false, [[], []]]);
    const open = `RegOpenKeyExW: ${status(2)}`;
    const noPrefix = 'no root prefix: a write needs HKEY_CURRENT_USER\\, HKEY_LOCAL_MACHINE\\ ' +
      'or HKEY_CLASSES_ROOT\\';
    const expected = [
      `getString: "${escape(full)}" value "name": ${open}`,
      `getUInt32: "${escape(full)}" value "number": ${open}`,
      `getString: "${escape(missingKey)}" value "name": no root prefix: ` +
        `HKEY_CURRENT_USER: ${open}; HKEY_LOCAL_MACHINE: ${open}; HKEY_CLASSES_ROOT: ${open}`,
      `getUInt32: "${escape(missingKey)}" value "number": no root prefix: ` +
        `HKEY_CURRENT_USER: ${open}; HKEY_LOCAL_MACHINE: ${open}`,
      `setString: "${escape(missingKey)}" value "name": ${escape(noPrefix)}`,
      `setUInt32: "${escape(missingKey)}" value "number": ${escape(noPrefix)}`,
      `getKeyValues: "${escape(full)}": ${open}`,
    ];
    const got = reports(lines);
    assert.equal(got.length, expected.length, lines.join('\n'));
    got.forEach((line, i) => assert.match(line, new RegExp(`^${expected[i]}$`)));
  });

test('calls from several threads at once print whole lines, one per fallback', async () => {
  const full = `HKEY_CURRENT_USER\\${missingKey}`;
  const script = `
    const { Worker } = require('node:worker_threads');
    const body = 'const registry = require(' + JSON.stringify(${lib('registry')}) + ');' +
      'for (let i = 0; i < 50; i++) registry.getString(' + JSON.stringify(${JSON.stringify(full)}) +
      ', "name", "d");';
    let running = 4;
    for (let i = 0; i < running; i++) {
      new Worker(body, { eval: true }).on('exit', () => { if (--running === 0) process.exit(0); });
    }`;
  const { lines } = await runChild(script, 'winsys');
  const expected = new RegExp(`^getString: "${escape(full)}" value "name": RegOpenKeyExW: ` +
    `${status(2)}$`);
  const got = reports(lines);
  assert.equal(got.length, 4 * 50, lines.join('\n'));
  for (const line of got) assert.match(line, expected);
});

test('a value that is there but refused names its type, size and the rule', async () => {
  const key = `HKEY_CURRENT_USER\\${scratchKey}\\typed`;
  const script = `
    const registry = require(${lib('registry')});
    const key = ${JSON.stringify(key)};
    const stored = [registry.setUInt32(key, 'number', 5), registry.setString(key, 'text', 'abc')];
    process.stdout.write(JSON.stringify([...stored, registry.getString(key, 'number', 'default'),
      registry.getUInt32(key, 'text', 7), registry.getString(key, 'absent', 'default')]));`;
  const { stdout, lines } = await runChild(script, 'winsys');
  assert.deepEqual(JSON.parse(stdout), [true, true, 'default', 7, 'default']);
  const where = (name) => `^[a-zA-Z0-9]+: "${escape(key)}" value "${name}": `;
  const got = reports(lines);
  assert.equal(got.length, 3, lines.join('\n'));
  assert.match(got[0], new RegExp(`${where('number')}REG_DWORD of 4 bytes: not a string type$`));
  // "abc" and its terminator are 8 bytes, more than the 4 that a 32-bit read offers.
  assert.match(got[1], new RegExp(`${where('text')}RegQueryValueExW: ${status(234)}: ` +
    'REG_SZ of 8 bytes: larger than 4 bytes$'));
  assert.match(got[2], new RegExp(`${where('absent')}RegQueryValueExW: ${status(2)}$`));
});

test('without NODE_DEBUG naming winsys nothing is printed, and results are the same', async () => {
  const script = `
    const sysident = require(${lib('sysident')});
    const registry = require(${lib('registry')});
    const key = ${JSON.stringify(`HKEY_CURRENT_USER\\${scratchKey}\\same`)};
    process.stdout.write(JSON.stringify({
      GetHddId: sysident.GetHddId(), GetBiosId: sysident.GetBiosId(),
      GetMacAddress: sysident.GetMacAddress(),
      MacAddressExists: sysident.MacAddressExists('00:00:00:00:00:00'),
      registry: [registry.setString(key, 'kept', 'value'), registry.getString(key, 'kept', 'd'),
        registry.getString(key, 'gone', 'd'), registry.getUInt32(key, 'kept', 3),
        registry.setString('relative', 'x', 'y'), registry.getKeyValues(${JSON.stringify(
    `${scratchKey}\\same`)})],
    }));`;
  const quiet = [undefined, '', 'http,net', 'winsysx', 'module'];
  const [reported, ...silent] = await Promise.all(
    ['winsys', ...quiet].map((value) => runChild(script, value)));
  // NODE_DEBUG=module makes Node print lines of its own, none of them ours.
  for (const run of silent) {
    assert.deepEqual(reports(run.lines), []);
    assert.equal(run.stdout, reported.stdout);
  }
  const results = JSON.parse(reported.stdout);
  assert.deepEqual(results.registry,
    [true, 'value', 'd', 3, false, [['kept'], ['value']]]);
  const got = reports(reported.lines);
  const linesOf = (name) => got.filter((line) => line.startsWith(`${name}: `)).length;
  // The three registry fallbacks, and each identifier that came back empty.
  assert.equal(linesOf('getString'), 1);
  assert.equal(linesOf('getUInt32'), 1);
  assert.equal(linesOf('setString'), 1);
  for (const name of ['GetHddId', 'GetBiosId', 'GetMacAddress']) {
    assert.equal(linesOf(name), results[name] === '' ? 1 : 0, `${name}: ${got.join('\n')}`);
  }
  // Not finding an address is an answer; only a list that cannot be had is reported.
  assert.ok(linesOf('MacAddressExists') <= (results.GetMacAddress === '' ? 1 : 0));
  assert.equal(got.length, reported.lines.length, reported.lines.join('\n'));
});
