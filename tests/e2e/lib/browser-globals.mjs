// The browser's globals that page modules use and that Node.js 18 (Debian
// 12's, the version the README promises) does not have. A test that reads a
// page module straight from frontend/src imports this first, so the module
// runs with what it has in the page. run.sh takes the same globals away on a
// newer Node, so that a missing import fails there too.
import { webcrypto } from 'node:crypto'

if (globalThis.crypto === undefined) {
  Object.defineProperty(globalThis, 'crypto', { value: webcrypto, writable: true, configurable: true })
}
