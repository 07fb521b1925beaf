'use strict';

// The Promise forms of the sysident functions, in the same order (lib/export_names.js). Each
// resolves to what the synchronous form returns; the work runs off the calling thread.
module.exports = require('./load').loadAddon('sysidentPromises');
