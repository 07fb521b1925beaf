'use strict';

// The Promise forms of winsys-native/sysident/ext, in the same order: each resolves to what the
// synchronous form returns, or rejects with what it throws; the reading runs off the calling
// thread. The options are read at the call.
const native = require('./load').loadAddon('sysidentExtPromises');
const { machineIdOptions, machineIdFrom } = require('./machine_id');

module.exports = {
  async machineId(options) {
    const chosen = machineIdOptions(options);
    return machineIdFrom(await native.machineId(), chosen);
  },
  systemUuid: native.systemUuid,
  adapters: native.adapters,
};
