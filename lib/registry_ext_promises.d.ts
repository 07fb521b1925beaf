/**
 * The Promise forms of winsys-native/registry/ext, all but watchKey: each resolves with what
 * the synchronous form returns and rejects with what it throws.
 */
import type {
  DeleteKeyOptions, GetValueOptions, KeyInfo, NamedRegistryValue, RegistryDataInput,
  RegistryType, RegistryValue, ViewOptions,
} from './registry_ext';

export {
  DeleteKeyOptions, GetValueOptions, KeyInfo, NamedRegistryValue, RegistryData,
  RegistryDataInput, RegistryErrorCode, RegistryType, RegistryValue, ViewOptions,
} from './registry_ext';
export { RegistryError } from './registry_ext';

export function getValue(path: string, name: string,
  options?: GetValueOptions): Promise<RegistryValue | undefined>;
export function setValue(path: string, name: string, type: RegistryType | number,
  data: RegistryDataInput, options?: ViewOptions): Promise<void>;
export function deleteValue(path: string, name: string, options?: ViewOptions): Promise<boolean>;
export function createKey(path: string, options?: ViewOptions): Promise<boolean>;
export function deleteKey(path: string, options?: DeleteKeyOptions): Promise<boolean>;
export function listKeys(path: string, options?: ViewOptions): Promise<string[] | undefined>;
export function listValues(path: string,
  options?: ViewOptions): Promise<NamedRegistryValue[] | undefined>;
export function keyInfo(path: string, options?: ViewOptions): Promise<KeyInfo | undefined>;
