'use strict';

// The Promise forms of the registry functions, in the same order (lib/export_names.js). Each
// resolves to what the synchronous form returns; the arguments are read at the call, and the work
// runs off the calling thread.
module.exports = require('./load').loadAddon('registryPromises');
