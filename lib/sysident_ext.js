'use strict';

// winsys-native/sysident/ext: the machine id as node-machine-id gives it, app-scoped ids, the
// firmware's system UUID and the adapter list, each read in process. The functions that
// lib/export_names.js lists as `sysidentExt`, in that order.
const native = require('./load').loadAddon('sysidentExt');
const { machineIdOptions, machineIdFrom } = require('./machine_id');

module.exports = {
  machineId(options) {
    const chosen = machineIdOptions(options);
    return machineIdFrom(native.machineId(), chosen);
  },
  systemUuid: native.systemUuid,
  adapters: native.adapters,
};
