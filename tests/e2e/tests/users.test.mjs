// The staff users page: the user form with operator groups, the own row,
// the last admin, search and paging, and the spreadsheet import.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { writeFileSync } from 'node:fs'
import { ADMIN, psql, launchBrowser, newPage, screenshot, loginStaffInPage } from '../lib/env.mjs'
import {
  adminApi, unique, waitToast, answerConfirmation, recordRequests, downloadOf, scratchDir, python, openDialog, waitTitle,
} from '../lib/admin.mjs'

let browser
const groups = []
before(async () => {
  browser = await launchBrowser()
  const lv = await adminApi('POST', '/api/admin/level', { code: unique('LVU'), nama: 'Level Users' })
  for (const n of [1, 2, 3]) {
    const code = unique(`GRU${n}`)
    const g = await adminApi('POST', '/api/admin/group', { level_id: lv.id, code, nama: `Kelas U${n}` })
    groups.push({ id: g.id, nama: `Kelas U${n}` })
  }
})
after(async () => { await browser?.close() })

const userRow = (email) => psql(`SELECT id, nama, role, password_hash FROM users WHERE email = :'email';`, { email })
const groupsOf = (id) => psql(`SELECT string_agg(group_id::text, ',' ORDER BY group_id) FROM operator_groups WHERE user_id = :'id';`, { id })

async function openUsers(page, account = ADMIN) {
  await loginStaffInPage(page, account)
  await page.goto('/admin/users')
  await page.locator('[data-test="user-table"] tbody tr[data-email]').first().waitFor()
}

test('an operator created with two groups is stored with them; a second one with the same e-mail is refused', async () => {
  const page = await newPage(browser)
  await openUsers(page)
  await waitTitle(page, 'Data Admin/Guru/Operator - Kelvara')
  const email = `${unique('op')}@e2e.local`

  await page.locator('[data-test="add-user"]').click()
  const form = page.locator('[data-test="user-form"]')
  await form.waitFor()
  await page.locator('.ui-dialog-title', { hasText: 'Tambah User' }).waitFor()
  assert.equal(await form.locator('[data-test="role-operator"]').isChecked(), true, 'new users start as operator')
  // The checks come before any request.
  await form.locator('[data-test="user-save"]').click()
  await form.locator('[data-test="user-form-error"]', { hasText: 'Nama, dan Email wajib diisi' }).waitFor()
  await form.locator('#user-nama').fill('Operator Dua Kelas')
  await form.locator('#user-email').fill(email)
  await form.locator('[data-test="user-save"]').click()
  await form.locator('[data-test="user-form-error"]', { hasText: 'Password wajib diisi untuk user baru' }).waitFor()

  await form.locator('#user-password').fill('Rahasia-Op-1')
  for (const g of groups.slice(0, 2)) await form.getByLabel(g.nama, { exact: false }).check()
  await screenshot(page, 'users-form-operator')
  await form.locator('[data-test="user-save"]').click()
  await waitToast(page, 'User berhasil dibuat')
  await form.waitFor({ state: 'detached' })
  await page.locator(`tr[data-email="${email}"]`).waitFor()
  const [id, , role] = userRow(email).split('|')
  assert.equal(role, 'operator')
  assert.equal(groupsOf(id), groups.slice(0, 2).map((g) => g.id).sort((a, b) => a - b).join(','))

  // The same e-mail again.
  await page.locator('[data-test="add-user"]').click()
  await form.locator('#user-nama').fill('Operator Kembar')
  await form.locator('#user-email').fill(email)
  await form.locator('#user-password').fill('Rahasia-Op-2')
  await form.locator('[data-test="user-save"]').click()
  await form.locator('[data-test="user-form-error"]', { hasText: 'Email sudah digunakan' }).waitFor()
  await waitToast(page, 'Email sudah digunakan')
  assert.equal(psql(`SELECT count(*) FROM users WHERE email = :'email';`, { email }), '1')
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('editing with an empty password sends none and keeps the hash; the groups follow the role', async () => {
  const email = `${unique('ed')}@e2e.local`
  await adminApi('POST', '/api/admin/users', {
    nama: 'Guru Akan Diubah', email, password: 'Rahasia-Ed-1', role: 'guru', group_ids: [],
  })
  const [id, , , hash] = userRow(email).split('|')
  const page = await newPage(browser)
  await openUsers(page)
  const puts = recordRequests(page, 'PUT', `/api/admin/users/${id}`)
  await page.locator(`tr[data-email="${email}"]`).getByRole('button', { name: 'Edit' }).click()
  const form = page.locator('[data-test="user-form"]')
  await page.locator('.ui-dialog-title', { hasText: 'Edit User' }).waitFor()
  assert.equal(await form.locator('#user-nama').inputValue(), 'Guru Akan Diubah')
  assert.equal(await form.locator('#user-password').inputValue(), '')
  assert.equal(await form.locator('[data-test="operator-groups"]').count(), 0, 'no groups for a guru')

  // A guru turned operator gets the group choice; one group ticked.
  await form.locator('[data-test="role-operator"]').check()
  await form.locator('[data-test="operator-groups"]').getByLabel(groups[2].nama, { exact: false }).check()
  await form.locator('#user-nama').fill('Operator Hasil Ubah')
  await form.locator('[data-test="user-save"]').click()
  await waitToast(page, 'User berhasil diperbarui')
  await form.waitFor({ state: 'detached' })

  assert.equal(puts.length, 1)
  const sent = JSON.parse(puts[0].body)
  assert.equal('password' in sent, false, `no password in ${puts[0].body}`)
  assert.deepEqual(sent.group_ids, [groups[2].id])
  const [, nama, role, newHash] = userRow(email).split('|')
  assert.deepEqual([nama, role, newHash], ['Operator Hasil Ubah', 'operator', hash])
  assert.equal(groupsOf(id), String(groups[2].id))
  await page.context().close()
})

test('the own row cannot be deleted; the last admin is refused by the server', async () => {
  const page = await newPage(browser)
  await openUsers(page)
  const own = page.locator(`tr[data-email="${ADMIN.email}"]`)
  await own.locator('[data-test="you"]', { hasText: '(You)' }).waitFor()
  const del = own.locator('[data-test="delete-user"]')
  assert.equal(await del.getAttribute('aria-disabled'), 'true')
  const deletes = recordRequests(page, 'DELETE', '/api/admin/users/')
  await del.click({ force: true }) // pressed anyway
  await waitToast(page, 'Anda tidak dapat menghapus akun sendiri!')
  assert.equal(await openDialog(page).count(), 0, 'no confirmation')
  assert.equal(deletes.length, 0)
  await screenshot(page, 'users-list-admin')
  await page.context().close()

  // An operator given the users page tries to delete the only admin.
  assert.equal(psql(`SELECT count(*) FROM users WHERE role = 'admin';`), '1', 'the seeded admin is the only admin')
  const operator = { email: `${unique('opadm')}@e2e.local`, password: 'Rahasia-OpAdm-1' }
  await adminApi('POST', '/api/admin/users', { nama: 'Operator Pengelola', ...operator, role: 'operator', group_ids: [] })
  await adminApi('PUT', '/api/admin/privilege', { config: { '/admin/users': ['admin', 'operator'] } })
  try {
    const op = await newPage(browser)
    await loginStaffInPage(op, operator)
    const menu = op.locator('[data-test="admin-sidebar"]')
    await menu.getByRole('button', { name: 'Master Data' }).click()
    await menu.getByRole('link', { name: 'Users' }).click()
    await op.waitForURL('**/admin/users')
    await op.locator(`tr[data-email="${ADMIN.email}"]`).getByRole('button', { name: 'Hapus' }).click()
    await answerConfirmation(op, {
      title: 'Hapus User',
      message: `Apakah Anda yakin ingin menghapus user '${userRow(ADMIN.email).split('|')[1]}'? Tindakan ini tidak dapat dibatalkan.`,
      press: 'Ya, Hapus',
    })
    await waitToast(op, 'Gagal menghapus user')
    assert.equal(psql(`SELECT count(*) FROM users WHERE email = :'e';`, { e: ADMIN.email }), '1')
    await screenshot(op, 'users-list-operator')
    await op.context().close()
  } finally {
    await adminApi('PUT', '/api/admin/privilege', { config: { '/admin/users': ['admin'] } })
  }
})

test('search by name or e-mail, the total and pages of ten', async () => {
  const tag = unique('cari').toLowerCase()
  psql(`INSERT INTO users (nama, email, password_hash, role)
        SELECT 'Pencarian ' || n, :'tag' || '-' || n || '@e2e.local', 'x', 'guru' FROM generate_series(1, 12) n;`, { tag })
  const page = await newPage(browser)
  await openUsers(page)
  const search = page.locator('[data-test="user-search"]')
  await search.fill(tag)
  await page.locator('[data-test="user-total"]', { hasText: 'Total 12 user' }).waitFor()
  await page.locator('[data-test="page-info"]', { hasText: 'Halaman 1 dari 2' }).waitFor()
  assert.equal(await page.locator('tr[data-email]').count(), 10)
  await page.locator('[data-test="pagination"]').getByRole('button', { name: '2', exact: true }).click()
  await page.locator('[data-test="page-info"]', { hasText: 'Halaman 2 dari 2' }).waitFor()
  assert.equal(await page.locator('tr[data-email]').count(), 2)
  // Names match too, in any letter case; a new search starts on page 1.
  await search.fill('PENCARIAN 1')
  await page.locator('[data-test="user-total"]', { hasText: 'Total 4 user' }).waitFor()
  assert.equal(await page.locator('[data-test="page-info"]').count(), 0)
  assert.ok(await page.locator(`tr[data-email="${tag}-1@e2e.local"]`).isVisible())
  await search.fill('tidak-ada-yang-begini')
  await page.getByText('Tidak ada hasil pencarian').waitFor()
  await page.locator('[data-test="user-total"]', { hasText: 'Total 0 user' }).waitFor()
  await page.context().close()
})

test('a workbook from the template with 3 bad rows of 5 keeps the panel open and adds the 2 good users', async () => {
  const scratch = scratchDir('users')
  try {
    const page = await newPage(browser)
    await openUsers(page)
    await page.locator('[data-test="open-import"]').click()
    const panel = page.locator('[data-test="import-panel"]')
    await panel.waitFor()
    const run = panel.locator('[data-test="import-run"]')
    assert.equal(await run.isDisabled(), true, 'no file yet')

    // A file of another kind is not taken.
    const csv = join(scratch.dir, 'users.csv')
    writeFileSync(csv, 'email,nama\n')
    await panel.locator('[data-test="import-file"]').setInputFiles(csv)
    await panel.locator('[data-test="import-error"]', { hasText: 'Format file harus .xlsx atau .xls' }).waitFor()
    assert.equal(await run.isDisabled(), true)

    const template = await downloadOf(page, () => panel.locator('[data-test="download-template"]').click(), scratch.dir)
    assert.equal(template.name, 'template_import_user.xlsx')
    const tag = unique('imp').toLowerCase()
    const good = [`${tag}-guru@e2e.local`, `${tag}-op@e2e.local`]
    const book = join(scratch.dir, 'isi.xlsx')
    python(`
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb.worksheets[0]
ws.delete_rows(2, ws.max_row)
rows = [
    [sys.argv[3], 'Guru Impor', 'Rahasia-Imp-1', 'guru'],
    [sys.argv[4], 'Operator Impor', 'Rahasia-Imp-2', 'operator'],
    [sys.argv[5], 'Admin Kembar', 'Rahasia-Imp-3', 'admin'],
    [sys.argv[6], 'Peran Salah', 'Rahasia-Imp-4', 'kepala'],
    [sys.argv[7], 'Tanpa Password', None, 'guru'],
]
for r in rows:
    ws.append(r)
wb.save(sys.argv[2])
`, [template.path, book, good[0], good[1], ADMIN.email, `${tag}-role@e2e.local`, `${tag}-nopw@e2e.local`])

    await panel.locator('[data-test="import-file"]').setInputFiles(book)
    await run.click()
    await panel.locator('[data-test="import-success"]', { hasText: '2 dari 5 data berhasil diimport' }).waitFor()
    await panel.getByText('3 data gagal (lihat detail di bawah)').waitFor()
    const errors = panel.locator('[data-test="import-errors"]')
    await errors.getByText('3 Data Gagal Diimport').waitFor()
    const errorRows = errors.locator('tbody tr')
    assert.equal(await errorRows.count(), 3)
    assert.deepEqual(await errorRows.locator('td:first-child').allInnerTexts(), ['4', '5', '6'])
    await screenshot(page, 'users-import-errors')

    // The panel stays open; the list behind it already holds the new users.
    await panel.locator('[data-test="import-done"]').click()
    await panel.waitFor({ state: 'detached' })
    await page.locator('[data-test="user-search"]').fill(tag)
    for (const email of good) await page.locator(`tr[data-email="${email}"]`).waitFor()
    await page.locator('[data-test="user-total"]', { hasText: 'Total 2 user' }).waitFor()
    assert.deepEqual(page.errors, [])
    await page.context().close()
  } finally {
    scratch.remove()
  }
})
