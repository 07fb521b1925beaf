/**
 * Whether this platform and CPU have a binary of this package that loads, with every function of
 * its entries: true where `winsys-native/sysident` and `winsys-native/registry` (and their
 * `/promises` forms) can be required, false where requiring them throws an `Error` whose `code` is
 * `'ERR_WINSYS_UNSUPPORTED_PLATFORM'` (or, for a damaged or missing binary, another
 * `ERR_WINSYS_*` code). Never throws; the first call loads the binary when there is one.
 */
export function isSupported(): boolean;
