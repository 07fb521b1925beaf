/**
 * Values of the Windows registry by full path, such as
 * "HKEY_CURRENT_USER\\Software\\Example". A path begins with HKEY_CURRENT_USER\,
 * HKEY_LOCAL_MACHINE\ or HKEY_CLASSES_ROOT\ (any ASCII case); a path without one of these
 * prefixes is relative: reads look for it below fallback roots, writes refuse it. On Linux a
 * persistent store of .reg files stands in for the registry.
 *
 * Every function is synchronous and never throws for a registry failure. Text arguments are
 * converted with String() and cut at their first U+0000, so a missing one is the text
 * "undefined"; number arguments are converted by ToInt32 (missing or not a number: 0). The only
 * exceptions are those that an argument's own conversion throws.
 */

/**
 * The string value `name` of the key at `path`: REG_SZ, REG_MULTI_SZ (the NULs between its
 * strings kept) or REG_EXPAND_SZ (expanded). Values larger than 4096 bytes and other types are not
 * readable. A relative path is tried below HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and
 * HKEY_CLASSES_ROOT. When nothing is readable the result is `defaultValue` as text, which is
 * "undefined" when it is left out. The empty name is the key's unnamed value.
 */
export function getString(path: string, name: string, defaultValue?: string): string;

/**
 * The names and data texts of all values of HKEY_CURRENT_USER\`path`, as two arrays of the same
 * length.
 */
export function getKeyValues(path: string): [string[], string[]];

/**
 * The 32-bit value `name` of the key at `path` (a REG_DWORD, or a REG_BINARY of exactly 4 bytes),
 * as a signed 32-bit number: 4294967295 is returned as -1. A relative path is tried below
 * HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE only. When nothing is readable the result is
 * `defaultValue` (0 when it is left out).
 */
export function getUInt32(path: string, name: string, defaultValue?: number): number;

/**
 * Stores `value`, taken as its 32 bits (-1 and 4294967295 both store 0xffffffff), as a REG_DWORD,
 * creating the key when it is missing. False when it could not be stored or the path is relative.
 */
export function setUInt32(path: string, name: string, value: number): boolean;

/**
 * Stores `value` as a REG_SZ with its terminating NUL, creating the key when it is missing. False
 * when it could not be stored or the path is relative.
 */
export function setString(path: string, name: string, value: string): boolean;
