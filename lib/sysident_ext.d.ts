/**
 * Identifiers of the machine beyond the six of "./sysident", read in process (no child process,
 * no WMI). Unlike those, these throw for a real failure; absence is never an error.
 */

export interface MachineIdOptions {
  /** The OS machine id itself, lower-cased and without white space, instead of its hash. */
  original?: boolean;
  /**
   * An application's own id: HMAC-SHA256 keyed with this text over the OS machine id. Two
   * applications with different scopes hold ids that cannot be joined. Not with `original`.
   */
  scope?: string;
}

export interface Adapter {
  /** The interface name (Linux) or the adapter's friendly name (Windows). */
  name: string;
  /** Lower-case hexadecimal pairs joined by colons; "" when the adapter has no address. */
  mac: string;
  /** Backed by hardware: not a VPN, virtual switch, loopback, ifb or veth device. */
  physical: boolean;
  /** Operational. */
  up: boolean;
}

/**
 * The lower-case hex SHA-256 of the OS machine id (Windows: MachineGuid in the 64-bit registry
 * view; Linux: /var/lib/dbus/machine-id, then /etc/machine-id), exactly what node-machine-id
 * 1.1.12's machineIdSync() gives; with `{ original: true }` the id itself, as machineIdSync(true)
 * gives it; with `{ scope }` the HMAC-SHA256 of the id keyed with the scope. "" when the machine
 * has no id. Throws a TypeError for options of the wrong kind.
 */
export function machineId(options?: MachineIdOptions): string;

/**
 * The firmware's system UUID (SMBIOS type 1) in canonical upper-case form; "" when there is none,
 * when it is a known placeholder, or when it cannot be read (on Linux only root may read it).
 */
export function systemUuid(): string;

/** Every network adapter, in the system's order. Throws when the list cannot be read. */
export function adapters(): Adapter[];
