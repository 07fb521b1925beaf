'use strict';

// The error of every registry/ext failure but absence, which is never one. The native side throws
// a plain Error named RegistryError with the fields below; adoptRegistryError gives it this
// class, keeping its stack.
class RegistryError extends Error {
  constructor(message, { code, errno, syscall, path, valueName, file, line } = {}) {
    super(message);
    Object.assign(this, { code, errno, syscall, path });
    if (valueName !== undefined) this.valueName = valueName;
    if (file !== undefined) Object.assign(this, { file, line });
  }
}
Object.defineProperty(RegistryError.prototype, 'name',
  { value: 'RegistryError', writable: true, configurable: true });

function adoptRegistryError(error) {
  if (error instanceof Error && error.name === 'RegistryError' &&
    !(error instanceof RegistryError)) {
    Object.setPrototypeOf(error, RegistryError.prototype);
    delete error.name;  // the class's own, as for errors made by the constructor
  }
  return error;
}

// The native side gives a listing as columns; its objects are made here.
function asNamedValues(columns) {
  if (columns === undefined) return undefined;
  const [names, types, data] = columns;
  const values = new Array(names.length);
  for (let i = 0; i < names.length; ++i) values[i] = { name: names[i], type: types[i], data: data[i] };
  return values;
}
const shapes = { listValues: asNamedValues };
const same = (result) => result;

// `native`'s function `name`, whose errors come as RegistryErrors: thrown, or the rejection of
// the Promise that it returns.
const promiseThen = Promise.prototype.then;
function rethrowAdopted(error) {
  throw adoptRegistryError(error);
}
function withRegistryErrors(native, name, returnsPromise) {
  const call = native[name];
  const shape = shapes[name] ?? same;
  const wrapped = returnsPromise
    ? (a, b, c, d, e) => promiseThen.call(call(a, b, c, d, e), shape, rethrowAdopted)
    : (a, b, c, d, e) => {
      let result;
      try {
        result = call(a, b, c, d, e);
      } catch (error) {
        throw adoptRegistryError(error);
      }
      return shape(result);
    };
  Object.defineProperty(wrapped, 'name', { value: name });
  return wrapped;
}

module.exports = { RegistryError, adoptRegistryError, withRegistryErrors };
