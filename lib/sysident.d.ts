/**
 * Identifiers of the machine. Every function is synchronous and never throws for an ordinary
 * failure: it returns its fallback ("" or false) instead.
 */

/**
 * Serial number of the disk beneath the volume that holds the system directory, as the storage
 * driver reports it, decoded and XML-escaped: printable ASCII, at most 999 bytes. "" when the disk
 * cannot be queried or reports no serial.
 */
export function GetHddId(): string;

/**
 * Serial numbers of all firmware (Win32_BIOS) instances, each trimmed of spaces and tabs, sorted
 * bytewise and joined without separator. "" on any failure.
 */
export function GetBiosId(): string;

/**
 * Hardware address of the first network adapter in the system's list, as six lower-case
 * two-digit hexadecimal numbers joined by colons ("00:1a:2b:3c:4d:5e"). "" when the first
 * adapter has no 6-byte address or the list cannot be read.
 */
export function GetMacAddress(): string;

/** Always undefined. */
export function GetSerial(): undefined;

/** Always undefined. */
export function GetUuid(): undefined;

/**
 * True when the string form of `address` (cut at its first U+0000) is exactly the address text
 * of one of the machine's adapters, in the form that GetMacAddress returns. Case, separators and
 * surrounding spaces must match. Throws only what the argument's own toString throws.
 */
export function MacAddressExists(address: string): boolean;
