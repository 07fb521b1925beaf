'use strict';

// What machineId(options) of winsys-native/sysident/ext makes of the OS machine id's line, in
// both forms. The line is read natively; the white space is taken out and the rest lower-cased
// with the same JavaScript rules as node-machine-id 1.1.12, so that the ids match that package's
// byte for byte.
const crypto = require('node:crypto');

// The options as the call's result needs them. Throws a TypeError for options that are not an
// object, an `original` that is not a boolean, a `scope` that is not a string, and both at once
// (a scoped id is never the original one). Each property is read once.
function machineIdOptions(options) {
  if (options === undefined) return { original: false, scope: undefined };
  if (options === null || typeof options !== 'object') {
    throw new TypeError('machineId: options must be an object, such as { scope: "com.example.app" }');
  }
  const { original, scope } = options;
  if (original !== undefined && typeof original !== 'boolean') {
    throw new TypeError('machineId: options.original must be a boolean');
  }
  if (scope !== undefined && typeof scope !== 'string') {
    throw new TypeError('machineId: options.scope must be a string');
  }
  if (original === true && scope !== undefined) {
    throw new TypeError('machineId: options.original and options.scope exclude each other');
  }
  return { original: original === true, scope };
}

// The id for `line`: "" when the machine has none; the id itself when asked for the original;
// HMAC-SHA256 keyed with the scope over it; else its SHA-256, all in lower-case hex.
function machineIdFrom(line, { original, scope }) {
  const id = line.replace(/\s+/g, '').toLowerCase();
  if (id === '') return '';
  if (original) return id;
  if (scope !== undefined) return crypto.createHmac('sha256', scope).update(id).digest('hex');
  return crypto.createHash('sha256').update(id).digest('hex');
}

module.exports = { machineIdOptions, machineIdFrom };
