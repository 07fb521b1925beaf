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

// The native side gives absence, and setValue's nothing, as null, and a listing as columns; the
// script's values are made here.
function asNamedValues(columns) {
  if (columns === null) return undefined;
  const [names, types, data] = columns;
  const values = new Array(names.length);
  for (let i = 0; i < names.length; ++i) values[i] = { name: names[i], type: types[i], data: data[i] };
  return values;
}
const shapes = { listValues: asNamedValues };
const same = (result) => (result === null ? undefined : result);

// A native call gives undefined only when the engine let it neither return nor throw: its thread's
// scripts are being stopped (a worker's terminate()), and it may not have done its work. A
// script that goes on for a few statements must not take that for a write done or a value absent.
function notCompleted(name) {
  return new RegistryError(`${name}: the call did not complete: this thread is stopping`,
    { code: 'ERR_REG_NOT_COMPLETED', syscall: name });
}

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
    ? (a, b, c, d, e) => {
      const promise = call(a, b, c, d, e);
      if (promise === undefined) throw notCompleted(name);
      return promiseThen.call(promise, shape, rethrowAdopted);
    }
    : (a, b, c, d, e) => {
      let result;
      try {
        result = call(a, b, c, d, e);
      } catch (error) {
        throw adoptRegistryError(error);
      }
      if (result === undefined) throw notCompleted(name);
      return shape(result);
    };
  Object.defineProperty(wrapped, 'name', { value: name });
  return wrapped;
}

module.exports = { RegistryError, adoptRegistryError, withRegistryErrors };
