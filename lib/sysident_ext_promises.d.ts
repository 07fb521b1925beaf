/**
 * The functions of "./sysident/ext" as Promises: each resolves to what its synchronous form
 * returns and rejects with what it throws. The reading runs on Node.js's thread pool; the options
 * are read at the call, so options of the wrong kind reject with a TypeError.
 */

import type { Adapter, MachineIdOptions } from './sysident_ext.js';

export type { Adapter, MachineIdOptions } from './sysident_ext.js';

/** The machine id; see machineId in "./sysident/ext". */
export function machineId(options?: MachineIdOptions): Promise<string>;

/** The firmware's system UUID; see systemUuid in "./sysident/ext". */
export function systemUuid(): Promise<string>;

/** Every network adapter; see adapters in "./sysident/ext". */
export function adapters(): Promise<Adapter[]>;
