'use strict';

// The addon's own exports object, unchanged: GetHddId, GetBiosId, GetMacAddress, GetSerial,
// GetUuid and MacAddressExists, in that order.
module.exports = require('./load').loadAddon('sysident');
