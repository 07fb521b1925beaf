'use strict';

// The hostile script values that every function must take in every argument position, and what
// the addons make of a value, worked out by the engine itself. Shared by the suites of both the
// synchronous and the Promise forms.

class HostileError extends Error {}

const revokedProxy = (() => {
  const { proxy, revoke } = Proxy.revocable({}, {});
  revoke();
  return proxy;
})();

const hugeLength = 16 * 1024 * 1024;

// Each entry makes a fresh value, so that a value with state cannot leak between calls.
const hostileValues = [
  ['a symbol', () => Symbol('hostile')],
  ['an object whose toString throws', () => ({
    toString() { throw new HostileError('toString'); },
  })],
  ['an object whose valueOf throws', () => ({
    valueOf() { throw new HostileError('valueOf'); },
    toString() { return 'text form'; },
  })],
  ['a Proxy', () => new Proxy({ toString: () => 'proxied', valueOf: () => 12 }, {})],
  ['a Proxy whose traps throw', () => new Proxy({}, {
    get() { throw new HostileError('trap'); },
  })],
  ['a revoked Proxy', () => revokedProxy],
  ['a BigInt', () => 2n ** 64n + 5n],
  ['null', () => null],
  ['undefined', () => undefined],
  ['NaN', () => NaN],
  ['Infinity', () => Infinity],
  ['-Infinity', () => -Infinity],
  ['-0', () => -0],
  ['2^53', () => 2 ** 53],
  ['1e308', () => 1e308],
  ['a lone high surrogate', () => 'a\uD800b'],
  ['a lone low surrogate', () => '\uDC00'],
  ['a string with U+0000 inside', () => 'ab\u0000cd'],
  ['a string that starts with U+0000', () => '\u0000rest'],
  ['a 16 MiB string', () => 'x'.repeat(hugeLength)],
  ['an array', () => ['a', 7]],
  ['a Date', () => new Date(1e12 + 123)],
];

// What the addons make of a value, worked out by the engine itself.
// Text: ToString (a template literal, which throws for a symbol), cut at the first U+0000. A lone
// surrogate has no UTF-8 form, so the engine hands it over as one U+FFFD.
function asText(value) {
  const loneSurrogate = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
  return `${value}`.split('\u0000')[0].replace(loneSurrogate, '\uFFFD');
}

// Number: ToInt32; a value whose conversion throws (a BigInt too) counts as 0.
function asNumber(value) {
  try {
    return (+value) | 0;
  } catch {
    return 0;
  }
}

// The exception that ToString of `value` raises, or null.
function conversionError(value) {
  try {
    asText(value);
    return null;
  } catch (error) {
    return error;
  }
}

module.exports = { hostileValues, asText, asNumber, conversionError };
