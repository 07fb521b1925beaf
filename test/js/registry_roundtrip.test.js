'use strict';

// Round trips through the registry functions alone, so that the same cases hold against the
// Windows registry (under Wine too) and against the Linux store.

const test = require('node:test');
const assert = require('node:assert/strict');
const registry = require('../../lib/registry');
const { useScratchRegistry } = require('./support/scratch_registry');

const scratchKey = 'Software\\winsys round trip';
const roots = ['HKEY_CURRENT_USER', 'HKEY_LOCAL_MACHINE', 'HKEY_CLASSES_ROOT'];
useScratchRegistry(roots.map((root) => `${root}\\${scratchKey}`));

const under = (root, subkey) => `${root}\\${scratchKey}\\${subkey}`;

test('text outside ASCII round-trips in paths, names and values', () => {
  const texts = ['é€', '日本語', 'emoji 😀 and ß', 'Ωmega\tTab'];
  for (const text of texts) {
    const where = under('HKEY_CURRENT_USER', `unicode ${text}`);
    assert.equal(registry.setString(where, `name ${text}`, text), true, text);
    assert.equal(registry.getString(where, `name ${text}`, 'missing'), text);
  }
});

test('a lone surrogate passes as U+FFFD, so it names the same value as U+FFFD', () => {
  const where = under('HKEY_CURRENT_USER', 'surrogates');
  assert.equal(registry.setString(where, 'a\uD800b', 'lone \uDC00'), true);
  assert.equal(registry.getString(where, 'a\uFFFDb', 'missing'), 'lone \uFFFD');
  assert.equal(registry.getString(where, 'a\uDBFFb', 'missing'), 'lone \uFFFD');
});

test('a REG_DWORD keeps its 32 bits, and reads back as a signed number', () => {
  const where = under('HKEY_CURRENT_USER', 'dword');
  const cases = [[0, 0], [1, 1], [-1, -1], [4294967295, -1], [2147483647, 2147483647],
    [2147483648, -2147483648], [-2147483648, -2147483648], [4294967296, 0], [3.9, 3],
    [-3.9, -3], ['12', 12], ['0x10', 16], ['abc', 0], [NaN, 0]];
  for (const [written, read] of cases) {
    assert.equal(registry.setUInt32(where, 'n', written), true, String(written));
    assert.equal(registry.getUInt32(where, 'n', 7), read, String(written));
  }
  assert.equal(registry.getUInt32(where, 'missing', -5), -5);
});

// The relative fallbacks need the machine-wide roots, which a plain user of Windows may not
// write; there the test says so and stops.
test('a relative path reads through the fallback roots in their order', (t) => {
  const subkey = `${scratchKey}\\relative`;
  if (!registry.setString(`HKEY_LOCAL_MACHINE\\${subkey}`, 'machine only', 'machine')) {
    t.skip('HKEY_LOCAL_MACHINE is not writable here');
    return;
  }
  assert.equal(registry.getString(subkey, 'machine only', 'none'), 'machine');

  assert.equal(registry.setString(`HKEY_LOCAL_MACHINE\\${subkey}`, 'both', 'machine'), true);
  assert.equal(registry.setString(`HKEY_CURRENT_USER\\${subkey}`, 'both', 'user'), true);
  assert.equal(registry.getString(subkey, 'both', 'none'), 'user');

  assert.equal(registry.setString(`HKEY_CLASSES_ROOT\\${subkey}`, 'classes only', 'classes'), true);
  assert.equal(registry.getString(subkey, 'classes only', 'none'), 'classes');
  // 32-bit reads stop before HKEY_CLASSES_ROOT.
  assert.equal(registry.setUInt32(`HKEY_CLASSES_ROOT\\${subkey}`, 'classes dword', 9), true);
  assert.equal(registry.getUInt32(subkey, 'classes dword', -1), -1);
  assert.equal(registry.setUInt32(`HKEY_LOCAL_MACHINE\\${subkey}`, 'machine dword', 8), true);
  assert.equal(registry.getUInt32(subkey, 'machine dword', -1), 8);

  // A relative write is refused, and a prefixed read tries its own root only.
  assert.equal(registry.setString(subkey, 'refused', 'x'), false);
  assert.equal(registry.getString(subkey, 'refused', 'none'), 'none');
  assert.equal(registry.getString(`HKEY_CURRENT_USER\\${subkey}`, 'machine only', 'none'), 'none');
});

test('getKeyValues lists every value of a key under the current user, paired', () => {
  const subkey = `${scratchKey}\\listing`;
  const where = `HKEY_CURRENT_USER\\${subkey}`;
  assert.equal(registry.setString(where, '', 'the unnamed value'), true);
  assert.equal(registry.setString(where, 'greeting', 'hello'), true);
  assert.equal(registry.setUInt32(where, 'letter', 65), true);
  assert.equal(registry.setUInt32(where, 'zero', 0), true);

  const [names, data] = registry.getKeyValues(subkey);
  assert.equal(names.length, data.length);
  // The registry's own order: creation order on Windows and in the Linux store, by name in Wine.
  const pairs = new Map(names.map((name, k) => [name, data[k]]));
  assert.deepEqual(pairs, new Map([['', 'the unnamed value'], ['greeting', 'hello'],
    ['letter', 'A'], ['zero', '']]));

  assert.deepEqual(registry.getKeyValues(`${subkey}\\missing`), [[], []]);
  assert.deepEqual(registry.getKeyValues(where), [[], []], 'a root name is a literal subkey');
});
