// Named imports for ES modules: the same exports object that require() returns.
import addon from './sysident_promises.js';

export default addon;
export const { GetHddId, GetBiosId, GetMacAddress, GetSerial, GetUuid, MacAddressExists } = addon;
