/**
 * The sysident functions as Promises: each resolves to exactly what its synchronous form in
 * "./sysident" returns, and never rejects for an ordinary failure. The work runs on Node.js's
 * thread pool, so a slow management interface does not block the calling thread. On Windows
 * each call of GetBiosId initialises COM on its work thread (multithreaded) and uninitialises it
 * after; the calling thread's apartment is not touched.
 */

/** The system disk's serial; see GetHddId in "./sysident". */
export function GetHddId(): Promise<string>;

/** The firmware serial numbers; see GetBiosId in "./sysident". */
export function GetBiosId(): Promise<string>;

/** The first adapter's hardware address; see GetMacAddress in "./sysident". */
export function GetMacAddress(): Promise<string>;

/** Always resolves to undefined. */
export function GetSerial(): Promise<undefined>;

/** Always resolves to undefined. */
export function GetUuid(): Promise<undefined>;

/**
 * Whether an adapter has this address; see MacAddressExists in "./sysident". The argument is
 * converted at the call; a toString that throws rejects the promise with its exception.
 */
export function MacAddressExists(address: string): Promise<boolean>;
