/**
 * The whole registry for applications: typed values, keys created, listed, described and
 * deleted, both views, and change notification. On Linux a persistent store of .reg files
 * stands in for the registry.
 *
 * Every path is a full path whose root is HKEY_CURRENT_USER/HKCU, HKEY_LOCAL_MACHINE/HKLM,
 * HKEY_CLASSES_ROOT/HKCR, HKEY_USERS/HKU or HKEY_CURRENT_CONFIG/HKCC, in any case; a relative
 * path or an unknown root throws a RegistryError ERR_REG_INVALID_PATH. Absence is never an
 * error: it gives undefined or false. Arguments of the wrong kind throw a TypeError, data out
 * of range a RangeError, before anything is written.
 */
export type RegistryType =
  | 'REG_NONE' | 'REG_SZ' | 'REG_EXPAND_SZ' | 'REG_BINARY' | 'REG_DWORD'
  | 'REG_DWORD_BIG_ENDIAN' | 'REG_LINK' | 'REG_MULTI_SZ' | 'REG_RESOURCE_LIST'
  | 'REG_FULL_RESOURCE_DESCRIPTOR' | 'REG_RESOURCE_REQUIREMENTS_LIST' | 'REG_QWORD';

/**
 * A value's data by its type: a string (REG_SZ, REG_EXPAND_SZ), an array of strings
 * (REG_MULTI_SZ), a number from 0 to 2^32 - 1 (REG_DWORD, REG_DWORD_BIG_ENDIAN), a bigint from 0
 * to 2^64 - 1 (REG_QWORD), or the raw bytes as a Buffer, a Uint8Array (every other type, and a REG_DWORD or
 * REG_QWORD whose size is not 4 or 8 bytes). A type that Win32 names no type is its number.
 */
export type RegistryData = string | string[] | number | bigint | Uint8Array;
export interface RegistryValue { type: RegistryType | number; data: RegistryData; }
export interface NamedRegistryValue extends RegistryValue { name: string; }
export interface KeyInfo {
  subkeys: number;
  values: number;
  /** null where the store keeps no time (Linux). */
  lastWriteTime: Date | null;
}

/** The view: KEY_WOW64_32KEY ('32') or KEY_WOW64_64KEY ('64'); the process's own by default. */
export interface ViewOptions { view?: '32' | '64'; }
export interface GetValueOptions extends ViewOptions {
  /** Expands a REG_EXPAND_SZ's %NAME%s; by default it comes as stored. */
  expand?: boolean;
}
export interface DeleteKeyOptions extends ViewOptions {
  /** Deletes the subkeys too; without it a key with subkeys is refused (ERR_REG_NOT_EMPTY). */
  recursive?: boolean;
}
export interface WatchKeyOptions extends ViewOptions {
  /** Watches the subkeys too. */
  subtree?: boolean;
}

/** Data for setValue: what getValue gives, and for the byte types any view of bytes. */
export type RegistryDataInput = RegistryData | ArrayBufferView | ArrayBuffer;

/** The value `name` ('' is the key's default value), or undefined when the key or value is absent. */
export function getValue(path: string, name: string, options?: GetValueOptions): RegistryValue | undefined;

/** Stores the value with its type, creating the key when it is missing. */
export function setValue(path: string, name: string, type: RegistryType | number,
  data: RegistryDataInput, options?: ViewOptions): void;

/** True when deleted, false when it was not there. */
export function deleteValue(path: string, name: string, options?: ViewOptions): boolean;

/** True when created, false when it existed. */
export function createKey(path: string, options?: ViewOptions): boolean;

/** True when deleted, false when absent. A root key is always refused. */
export function deleteKey(path: string, options?: DeleteKeyOptions): boolean;

/** The names of the key's subkeys, or undefined when it is absent. */
export function listKeys(path: string, options?: ViewOptions): string[] | undefined;

/** Every value of the key, or undefined when it is absent. */
export function listValues(path: string, options?: ViewOptions): NamedRegistryValue[] | undefined;

/** The key's counts and last write time, or undefined when it is absent. */
export function keyInfo(path: string, options?: ViewOptions): KeyInfo | undefined;

/**
 * Calls `listener` on this thread after each change of the key (or with `subtree` below it) by
 * any process, until close(); undefined when the key is absent. Changes close together may come
 * as one call.
 */
export function watchKey(path: string, options: WatchKeyOptions,
  listener: () => void): RegistryWatcher | undefined;

/**
 * An EventEmitter: 'change' after changes; 'error' (a RegistryError) once when watching cannot go
 * on; then 'close'. Declared without Node's own typings, so that none are needed.
 */
export class RegistryWatcher {
  on(event: 'change' | 'close', listener: () => void): this;
  on(event: 'error', listener: (error: RegistryError) => void): this;
  once(event: 'change' | 'close', listener: () => void): this;
  once(event: 'error', listener: (error: RegistryError) => void): this;
  off(event: 'change' | 'close' | 'error', listener: (...args: any[]) => void): this;
  close(): void;
  ref(): this;
  unref(): this;
}

export type RegistryErrorCode =
  | 'ERR_REG_ACCESS_DENIED' | 'ERR_REG_INVALID_PATH' | 'ERR_REG_NOT_EMPTY' | 'ERR_REG_BUSY'
  | 'ERR_REG_STORE_CORRUPT' | 'ERR_REG_KEY_DELETED' | 'ERR_REG_NO_RESOURCES' | 'ERR_REG_IO'
  | 'ERR_REG_INVALID_ARGUMENT' | 'ERR_REG_NOT_FOUND' | 'ERR_REG_NOT_COMPLETED' | 'ERR_REG_FAILED';

export class RegistryError extends Error {
  code: RegistryErrorCode;
  /** The Win32 error. */
  errno: number;
  /** The Win32 function that failed. */
  syscall: string;
  /** The path as it was given. */
  path: string;
  /** The value's name, for the functions that name one. */
  valueName?: string;
  /** For ERR_REG_STORE_CORRUPT: the store's file and the line that cannot be read (0: none). */
  file?: string;
  line?: number;
}
