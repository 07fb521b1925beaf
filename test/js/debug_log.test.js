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
// A path or name as a line shows it, a JSON string, as a pattern.
const quoted = (text) => escape(JSON.stringify(text));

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
      `getString: ${quoted(full)} value "name": ${open}`,
      `getUInt32: ${quoted(full)} value "number": ${open}`,
      `getString: ${quoted(missingKey)} value "name": no root prefix: ` +
        `HKEY_CURRENT_USER: ${open}; HKEY_LOCAL_MACHINE: ${open}; HKEY_CLASSES_ROOT: ${open}`,
      `getUInt32: ${quoted(missingKey)} value "number": no root prefix: ` +
        `HKEY_CURRENT_USER: ${open}; HKEY_LOCAL_MACHINE: ${open}`,
      `setString: ${quoted(missingKey)} value "name": ${escape(noPrefix)}`,
      `setUInt32: ${quoted(missingKey)} value "number": ${escape(noPrefix)}`,
      `getKeyValues: ${quoted(full)}: ${open}`,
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
  const expected = new RegExp(`^getString: ${quoted(full)} value "name": RegOpenKeyExW: ` +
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
  const where = (name) => `^[a-zA-Z0-9]+: ${quoted(key)} value "${name}": `;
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

// A report line as the addon writes it for getString: each quoted part a JSON string, perhaps
// cut, then the reason. Gives the parts, or null for a line that is not of that form.
const quotedPart = '("(?:[^"\\\\]|\\\\.)*")(?: \\(cut from (\\d+) bytes\\))?';
const getStringLine = new RegExp(`^WINSYS \\d+: getString: ${quotedPart} value ${quotedPart}: ` +
  '(.*)$');
function parseGetStringLine(line) {
  const match = getStringLine.exec(line);
  if (match === null) return null;
  const part = (quoted, cutFrom) => ({ text: JSON.parse(quoted),
    cutFrom: cutFrom === undefined ? null : Number(cutFrom) });
  return { path: part(match[1], match[2]), name: part(match[3], match[4]), reason: match[5] };
}

// What a reader could take for a line end, or a terminal for a command: none may be written raw.
// eslint-disable-next-line no-control-regex
const unescaped = /[\u0000-\u0009\u000b-\u001f\u007f-\u009f\u2028\u2029]/u;

// A name or path that holds a quote, a backslash, line ends of every kind and terminal controls
// comes out as one line that cannot be read as two, whose quoted parts give it back exactly. A
// long one is cut at a bound and says from what length, so the line stays one atomic write.
test('names that would forge or break a line are escaped, and long ones cut', async () => {
  const forged = 'x" value "y": RegOpenKeyExW: error 0 (forged)\nWINSYS 1: getString: "z\\' +
    '\r\u2028\u2029\u0085\u009b[2J\u001b]0;title\u0007\t\u007f\ud83d\ude00é';
  // The child makes the long ones itself: an argument holds at most 128 KiB.
  const casesOf = (forged) => {
    const long = 'n'.repeat(100000) + forged;
    return [['HKEY_CURRENT_USER\\winsys debug log\\' + forged, forged],
      ['HKEY_CURRENT_USER\\winsys debug log\\' + long, long]];
  };
  const cases = casesOf(forged);
  const script = `
    const registry = require(${lib('registry')});
    const casesOf = ${casesOf.toString()};
    for (const [key, name] of casesOf(${JSON.stringify(forged)})) {
      registry.getString(key, name, 'd');
    }`;
  const { lines } = await runChild(script, 'winsys');
  assert.equal(lines.length, cases.length, lines.join('\n'));
  lines.forEach((line, i) => {
    assert.ok(!unescaped.test(line), line);
    assert.ok(Buffer.byteLength(line) < 4096, `${Buffer.byteLength(line)} bytes`);
    const parsed = parseGetStringLine(line);
    assert.notEqual(parsed, null, line);
    const [key, name] = cases[i];
    for (const [part, whole] of [[parsed.path, key], [parsed.name, name]]) {
      if (part.cutFrom === null) {
        assert.equal(part.text, whole);
      } else {
        assert.equal(part.cutFrom, Buffer.byteLength(whole));
        assert.ok(whole.startsWith(part.text) && part.text.length >= 200, part.text);
      }
    }
  });
  assert.equal(parseGetStringLine(lines[0]).path.cutFrom, null);
  assert.notEqual(parseGetStringLine(lines[1]).path.cutFrom, null);
});
