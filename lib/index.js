'use strict';

// The package's root entry: asks whether the addons run here, so that an application can fall
// back before it imports winsys-native/sysident or winsys-native/registry, whose require throws
// (code ERR_WINSYS_UNSUPPORTED_PLATFORM) where they do not. Importing it loads nothing.
const { isSupported } = require('./load');

module.exports = { isSupported };
