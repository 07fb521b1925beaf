'use strict';

// The addon's own exports object, unchanged: the functions that lib/export_names.js lists as
// `sysident`, in that order.
module.exports = require('./load').loadAddon('sysident');
