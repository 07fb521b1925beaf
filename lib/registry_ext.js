'use strict';

// winsys-native/registry/ext: typed values, keys, their listing and information, both views, and
// change notification (lib/export_names.js lists the functions). Absence gives undefined or
// false; every other failure throws a RegistryError.
const { EventEmitter } = require('node:events');

const native = require('./load').loadAddon('registryExt');
const { exportNames } = require('./export_names');
const { RegistryError, adoptRegistryError, withRegistryErrors } = require('./registry_ext_error');

// What watchKey returns, as fs.watch returns an FSWatcher: 'change' after changes, 'error' once
// when watching cannot go on (the key was deleted), then 'close'; close() ends it at once.
class RegistryWatcher extends EventEmitter {
  #handle;
  #closed = false;

  constructor(start) {
    super();
    this.#handle = start((error) => this.#deliver(error));
  }

  get started() {
    return this.#handle !== undefined;
  }

  close() {
    if (this.#closed) return;
    this.#closed = true;
    this.#handle.close();
    this.emit('close');
  }

  ref() {
    if (!this.#closed) this.#handle.ref();
    return this;
  }

  unref() {
    if (!this.#closed) this.#handle.unref();
    return this;
  }

  #deliver(error) {
    if (this.#closed) return;
    if (error === undefined) {
      this.emit('change');
      return;
    }
    this.#closed = true;  // the native side has stopped already
    try {
      this.emit('error', adoptRegistryError(error));
    } finally {
      this.emit('close');
    }
  }
}

const startWatch = withRegistryErrors(native, 'watchKey', false);

function watchKey(path, options, listener) {
  if (typeof listener !== 'function') {
    throw Object.assign(new TypeError('The "listener" argument must be a function'),
      { code: 'ERR_INVALID_ARG_TYPE' });
  }
  const watcher = new RegistryWatcher((deliver) => startWatch(path, options, deliver));
  if (!watcher.started) return undefined;  // the key is absent
  watcher.on('change', listener);
  return watcher;
}

const functions = Object.fromEntries(exportNames.registryExt.map((name) =>
  [name, name === 'watchKey' ? watchKey : withRegistryErrors(native, name, false)]));

module.exports = { ...functions, RegistryError, RegistryWatcher };
