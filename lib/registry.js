'use strict';

// The addon's own exports object, unchanged: getString, getKeyValues, getUInt32, setUInt32 and
// setString, in that order.
module.exports = require('./load').loadAddon('registry');
