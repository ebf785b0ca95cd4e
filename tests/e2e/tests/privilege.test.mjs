// The page-privilege rule of the web application, read straight from its
// module: defaults overlaid by the stored map, the first plain-prefix key
// deciding, and the menu's own lookup.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import {
  DEFAULT_PRIVILEGES, mergedPrivilegeEntries, decidingRoles, menuRoles,
} from '../../../frontend/src/lib/privilege.js'

test('the default map has the 31 staff pages, each open to admin', () => {
  const keys = Object.keys(DEFAULT_PRIVILEGES)
  assert.equal(keys.length, 31)
  assert.equal(keys[0], '/admin/dashboard')
  assert.equal(keys.at(-1), '/admin/config/vostrel-admin')
  for (const k of keys) assert.equal(DEFAULT_PRIVILEGES[k][0], 'admin', k)
})

test('the first key that the path begins with decides', () => {
  const cases = [
    // [stored map, path, deciding roles]
    [null, '/admin/users', ['admin']],
    [null, '/admin/users/', ['admin']],
    [null, '/admin/dashboard', ['admin', 'guru', 'operator']],
    [null, '/admin/peserta/12', ['admin', 'operator']],
    [null, '/admin/banksoal/generate', ['admin', 'guru']],
    [null, '/admin/monitor/5', ['admin', 'guru', 'operator']],
    [null, '/admin/tidak-ada', null],
    [null, '/peserta/dashboard', null],
    // "/admin/peserta" comes first and so decides "/admin/peserta-aktif".
    [{ '/admin/peserta': ['admin'] }, '/admin/peserta-aktif', ['admin']],
    // A longer key after a shorter one is never reached.
    [{ '/admin/banksoal': ['admin'], '/admin/banksoal/generate': ['admin', 'guru'] }, '/admin/banksoal/generate', ['admin']],
    // Stored keys that the defaults lack come after the defaults.
    [{ '/admin/lain': ['admin', 'guru'] }, '/admin/lain/3', ['admin', 'guru']],
    // A stored value that is not a list leaves the default.
    [{ '/admin/users': 'guru' }, '/admin/users', ['admin']],
    // Only one trailing slash is removed.
    [null, '/admin/users//', ['admin']],
  ]
  for (const [stored, path, want] of cases) {
    assert.deepEqual(decidingRoles(path, mergedPrivilegeEntries(stored)), want, `${JSON.stringify(stored)} ${path}`)
  }
})

test('merged entries keep the default order and append stored-only keys in their order', () => {
  const entries = mergedPrivilegeEntries({ '/admin/z': ['admin'], '/admin/users': ['admin', 'guru'], '/admin/a': ['admin'] })
  const keys = entries.map(([k]) => k)
  assert.deepEqual(keys.slice(0, 31), Object.keys(DEFAULT_PRIVILEGES))
  assert.deepEqual(keys.slice(31), ['/admin/z', '/admin/a'])
  assert.deepEqual(Object.fromEntries(entries)['/admin/users'], ['admin', 'guru'])
})

test('the menu takes the server list for exactly the entry path, else the default, else admin alone', () => {
  const config = { '/admin/banksoal': ['admin'], '/admin/banksoal/generate': ['admin', 'guru'] }
  assert.deepEqual(menuRoles('/admin/banksoal/generate', config), ['admin', 'guru'])
  assert.deepEqual(menuRoles('/admin/banksoal', config), ['admin'])
  assert.deepEqual(menuRoles('/admin/jadwal', config), ['admin', 'guru', 'operator'])
  assert.deepEqual(menuRoles('/admin/tidak-ada', config), ['admin'])
  assert.deepEqual(menuRoles('/admin/users', null), ['admin'])
})
