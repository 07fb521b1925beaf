/**
 * The registry functions as Promises: each resolves to exactly what its synchronous form in
 * "./registry" returns for the same arguments, and never rejects for a registry failure. The
 * arguments are converted at the call, as the synchronous form converts them (a conversion that
 * throws rejects the promise with its exception); the work runs on Node.js's thread pool, so a
 * write that waits for another writer's lock (up to 2 s on Linux) does not block the calling
 * thread.
 */

/** See getString in "./registry". */
export function getString(path: string, name: string, defaultValue?: string): Promise<string>;

/** See getKeyValues in "./registry". */
export function getKeyValues(path: string): Promise<[string[], string[]]>;

/** See getUInt32 in "./registry". */
export function getUInt32(path: string, name: string, defaultValue?: number): Promise<number>;

/** See setUInt32 in "./registry". */
export function setUInt32(path: string, name: string, value: number): Promise<boolean>;

/** See setString in "./registry". */
export function setString(path: string, name: string, value: string): Promise<boolean>;
