'use strict';

// The Promise forms of the sysident functions, in the same order: GetHddId, GetBiosId,
// GetMacAddress, GetSerial, GetUuid and MacAddressExists. Each resolves to what the synchronous
// form returns; the work runs off the calling thread.
module.exports = require('./load').loadAddon('sysidentPromises');
