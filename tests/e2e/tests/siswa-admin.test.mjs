// The student administration pages: the list with its filters, sorting,
// paging and selection, the bulk actions, export, photo ZIP and import, and
// the student form.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { join } from 'node:path'
import { writeFileSync } from 'node:fs'
import { ADMIN, BASE_URL, psql, launchBrowser, newPage, screenshot, loginStaffInPage } from '../lib/env.mjs'
import {
  adminApi, unique, waitToast, answerConfirmation, recordRequests, downloadOf, scratchDir, python, workbookRows, waitTitle,
} from '../lib/admin.mjs'

let browser
const prefix = unique('SA') // exam numbers of this file's students
const m = {} // the master data of this file
const inA1 = 25 // students of group A1: two pages of 20

before(async () => {
  browser = await launchBrowser()
  const add = async (kind, body) => (await adminApi('POST', `/api/admin/${kind}`, body)).id
  m.levelA = { nama: `Level A ${prefix}` }
  m.levelA.id = await add('level', { code: unique('LA'), nama: m.levelA.nama })
  m.levelB = { nama: `Level B ${prefix}` }
  m.levelB.id = await add('level', { code: unique('LB'), nama: m.levelB.nama })
  for (const [key, lv, nama] of [['a1', 'levelA', 'Kelas A1'], ['a2', 'levelA', 'Kelas A2'], ['b1', 'levelB', 'Kelas B1']]) {
    m[key] = { nama: `${nama} ${prefix}` }
    m[key].id = await add('group', { level_id: m[lv].id, code: unique(`G${key}`), nama: m[key].nama })
  }
  m.program = { nama: `Program ${prefix}` }
  m.program.id = await add('program', { code: unique('P'), nama: m.program.nama })
  m.room = { code: unique('R'), nama: `Ruang Terpakai ${prefix}` }
  m.room.id = await add('ruang', { code: m.room.code, nama: m.room.nama })
  m.emptyRoom = { nama: `Ruang Kosong ${prefix}` }
  m.emptyRoom.id = await add('ruang', { code: unique('RK'), nama: m.emptyRoom.nama })
  seed(m.a1.id, m.levelA.id, 'A1', inA1)
  seed(m.b1.id, m.levelB.id, 'B1', 5)
})
after(async () => { await browser?.close() })

function seed(groupId, levelId, tag, n) {
  psql(`INSERT INTO siswa (siswa_id, nama, password_plain, status, level_id, group_id, program_id, ruang_id, agama, sesi)
        SELECT :'prefix' || '-' || :'tag' || '-' || lpad(n::text, 2, '0'), 'Peserta ' || :'tag' || ' ' || lpad(n::text, 2, '0'),
               'pw-' || n, 'active', :'level', :'grp', :'program', :'room', 'Islam', 'Sesi 1'
        FROM generate_series(1, :'n'::int) n;`,
  { prefix, tag, level: levelId, grp: groupId, program: m.program.id, room: m.room.id, n })
}

const examNumbers = (tag) => psql(`SELECT string_agg(siswa_id, ',' ORDER BY siswa_id) FROM siswa WHERE siswa_id LIKE :'p';`,
  { p: `${prefix}-${tag}-%` }).split(',')
const statusCount = (tag, status) => psql(`SELECT count(*) FROM siswa WHERE siswa_id LIKE :'p' AND status = :'s';`,
  { p: `${prefix}-${tag}-%`, s: status })

async function openList(page) {
  await loginStaffInPage(page, ADMIN)
  await page.goto('/admin/peserta')
  await page.locator('[data-test="siswa-table"] tr[data-siswa]').first().waitFor()
}

const count = (page) => page.locator('[data-test="siswa-count"]')
const rows = (page) => page.locator('[data-test="siswa-table"] tr[data-siswa]')
const pager = (page) => page.locator('[data-test="pagination"]')

async function filterGroup(page, group) {
  await page.locator('[data-test="filter-group"]').selectOption({ label: group.nama })
  await count(page).filter({ hasText: `dari ${inA1} peserta` }).waitFor()
}

test('the selection keeps both pages and survives a filter; bulk block and unblock reach every selected student', async () => {
  const page = await newPage(browser)
  await openList(page)
  await waitTitle(page, 'Data Peserta - Kelvara')
  await waitToast(page, /Data peserta berhasil dimuat sebanyak \d+ peserta/)
  await filterGroup(page, m.a1)
  await count(page).filter({ hasText: `Menampilkan 20 dari ${inA1} peserta` }).waitFor()
  const selectPage = page.locator('[data-test="select-page"]')
  const selected = page.locator('[data-test="selection-count"]')

  await selectPage.click()
  await selected.filter({ hasText: '20 peserta dipilih' }).waitFor()
  // A filter that hides the selected rows keeps them selected.
  await page.locator('[data-test="siswa-search"]').fill('tidak-ada-yang-cocok')
  await page.getByText('Tidak ada hasil yang sesuai filter').waitFor()
  await selected.filter({ hasText: '20 peserta dipilih' }).waitFor()
  await page.locator('[data-test="siswa-search"]').fill('')
  await pager(page).getByRole('button', { name: '2', exact: true }).click()
  await page.locator('[data-test="page-info"]', { hasText: 'Halaman 2 dari 2' }).waitFor()
  assert.equal(await rows(page).count(), inA1 - 20)
  await selectPage.click()
  await selected.filter({ hasText: `${inA1} peserta dipilih` }).waitFor()
  await screenshot(page, 'siswa-selection')

  // "Batal" clears the whole selection.
  await page.locator('[data-test="bulk-cancel"]').click()
  await page.locator('[data-test="selection-bar"]').waitFor({ state: 'detached' })
  assert.equal(await page.locator('tr.selected').count(), 0)

  // Both pages again, then block.
  await selectPage.click()
  await pager(page).getByRole('button', { name: '1', exact: true }).click()
  await selectPage.click()
  await selected.filter({ hasText: `${inA1} peserta dipilih` }).waitFor()
  const blockedElsewhere = () => psql(`SELECT count(*) FROM siswa WHERE siswa_id NOT LIKE :'p' AND status = 'blocked';`, { p: `${prefix}-A1-%` })
  const blockedBefore = blockedElsewhere()
  await page.locator('[data-test="bulk-block"]').click()
  await answerConfirmation(page, {
    title: 'Blokir Peserta Terpilih',
    message: `Blokir ${inA1} peserta yang dipilih? Peserta tidak akan bisa login.`,
    press: 'Blokir',
  })
  await waitToast(page, 'Siswa berhasil diblokir')
  await page.locator('[data-test="selection-bar"]').waitFor({ state: 'detached' })
  assert.equal(statusCount('A1', 'blocked'), String(inA1))
  assert.equal(blockedElsewhere(), blockedBefore, 'no other student blocked')
  // The reloaded list shows the blocked students.
  await page.locator('[data-test="filter-status"]').selectOption('blocked')
  await count(page).filter({ hasText: `dari ${inA1} peserta` }).waitFor()

  // The header checkbox over a fully selected page removes that page again.
  await selectPage.click()
  await selectPage.click()
  await page.locator('[data-test="selection-bar"]').waitFor({ state: 'detached' })
  await selectPage.click()
  await pager(page).getByRole('button', { name: '2', exact: true }).click()
  await selectPage.click()
  await page.locator('[data-test="bulk-unblock"]').click()
  await answerConfirmation(page, {
    title: 'Unblokir Peserta Terpilih',
    message: `Unblokir ${inA1} peserta yang dipilih? Peserta akan bisa login kembali.`,
    press: 'Unblokir',
  })
  await waitToast(page, 'Siswa berhasil di-unblokir')
  assert.equal(statusCount('A1', 'active'), String(inA1))
  await page.locator('[data-test="reset-filters"]').click()
  await page.getByText('Tidak ada hasil yang sesuai filter').waitFor({ state: 'detached' })
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('export with a group filter holds exactly that group, from every page', async () => {
  const scratch = scratchDir('export')
  try {
    const page = await newPage(browser)
    await openList(page)
    await filterGroup(page, m.a1)
    const posts = recordRequests(page, 'POST', '/api/admin/siswa/export')
    const file = await downloadOf(page, () => page.locator('[data-test="export"]').click(), scratch.dir)
    await waitToast(page, 'Data peserta berhasil diekspor')
    assert.match(file.name, /\.xlsx$/)
    assert.equal(JSON.parse(posts[0].body).siswa_ids.length, inA1)
    const sheet = workbookRows(file.path)
    const numbers = sheet.slice(1).map((r) => r[0]).filter(Boolean).sort()
    assert.deepEqual(numbers, examNumbers('A1'))
    await page.context().close()
  } finally {
    scratch.remove()
  }
})

test('an operator with a group sees the students of that group only', async () => {
  const operator = { email: `${unique('opsiswa')}@e2e.local`, password: 'Rahasia-OpSiswa-1' }
  await adminApi('POST', '/api/admin/users', { nama: 'Operator Kelas A1', ...operator, role: 'operator', group_ids: [m.a1.id] })
  const page = await newPage(browser)
  await loginStaffInPage(page, operator)
  await page.goto('/admin/peserta')
  await count(page).filter({ hasText: `Menampilkan 20 dari ${inA1} peserta` }).waitFor()
  assert.deepEqual(await page.locator('[data-test="siswa-table"] tr[data-siswa]').evaluateAll(
    (trs) => [...new Set(trs.map((tr) => tr.dataset.siswa.split('-').at(-2)))]), ['A1'])
  await screenshot(page, 'siswa-list-operator')
  await page.goto('/admin/level')
  await page.locator('[data-test="group-table"]').getByText(m.a1.nama).waitFor()
  await screenshot(page, 'master-level-operator')
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('filters, reset, sorting and page sizes', async () => {
  const page = await newPage(browser)
  await openList(page)
  // A room nobody is in.
  await page.locator('[data-test="filter-ruang"]').selectOption({ label: m.emptyRoom.nama })
  await page.locator('[data-test="siswa-empty"]', { hasText: 'Tidak ada hasil yang sesuai filter' }).waitFor()
  await screenshot(page, 'siswa-filter-empty')
  await page.locator('[data-test="reset-filters"]').click()
  await rows(page).first().waitFor()
  assert.equal((await page.locator('[data-test="filter-ruang"]').evaluate((el) => el.selectedOptions[0].textContent)).trim(), 'Semua Ruangan')

  // The level filter narrows the groups offered.
  await page.locator('[data-test="filter-level"]').selectOption({ label: m.levelB.nama })
  const offered = await page.locator('[data-test="filter-group"] option').allInnerTexts()
  assert.deepEqual(offered.map((t) => t.trim()), ['Semua Group', m.b1.nama])
  await count(page).filter({ hasText: 'dari 5 peserta' }).waitFor()

  // Search on the exam number or the name, in any letter case.
  await page.locator('[data-test="reset-filters"]').click()
  await page.locator('[data-test="siswa-search"]').fill(`${prefix}-b1-0`.toUpperCase())
  await count(page).filter({ hasText: 'dari 5 peserta' }).waitFor()
  await page.locator('[data-test="siswa-search"]').fill('peserta a1 1')
  await count(page).filter({ hasText: 'dari 10 peserta' }).waitFor()

  // Sorting by name, then the other way.
  await page.locator('[data-test="siswa-search"]').fill(prefix)
  await page.locator('[data-test="sort-nama"]').click()
  await rows(page).first().filter({ hasText: 'Peserta A1 01' }).waitFor()
  await page.locator('[data-test="sort-nama"]').click()
  await rows(page).first().filter({ hasText: 'Peserta B1 05' }).waitFor()
  await page.locator('[data-test="sort-siswa_id"]').click()
  assert.equal(await rows(page).first().getAttribute('data-siswa'), `${prefix}-A1-01`)

  // Page sizes: a change returns to page 1.
  await pager(page).getByRole('button', { name: '2', exact: true }).click()
  await page.locator('[data-test="page-info"]', { hasText: 'Halaman 2 dari 2' }).waitFor()
  await page.locator('[data-test="per-page"]').selectOption('10')
  await page.locator('[data-test="page-info"]', { hasText: 'Halaman 1 dari 3' }).waitFor()
  assert.equal(await rows(page).count(), 10)
  await pager(page).getByRole('button', { name: 'Halaman terakhir' }).click()
  await page.locator('[data-test="page-info"]', { hasText: 'Halaman 3 dari 3' }).waitFor()
  await count(page).filter({ hasText: `Menampilkan 10 dari ${inA1 + 5} peserta` }).waitFor()
  await page.locator('[data-test="per-page"]').selectOption('100')
  await count(page).filter({ hasText: `Menampilkan ${inA1 + 5} dari ${inA1 + 5} peserta` }).waitFor()
  assert.equal(await page.locator('[data-test="page-info"]').count(), 0, 'one page: no page line')
  await page.context().close()
})

test('row actions: the password on request, the status switch and a single delete', async () => {
  const sid = unique('SROW')
  psql(`INSERT INTO siswa (siswa_id, nama, password_plain, status) VALUES (:'sid', 'Peserta Baris', 'Kata-Sandi-9', 'active');`, { sid })
  const page = await newPage(browser)
  await openList(page)
  await page.locator('[data-test="siswa-search"]').fill(sid)
  const row = page.locator(`tr[data-siswa="${sid}"]`)
  await row.waitFor()
  assert.equal(await row.locator('[data-test="password"]').innerText(), '••••••')
  await row.locator('[data-test="reveal"]').click()
  await row.locator('[data-test="password"]', { hasText: 'Kata-Sandi-9' }).waitFor()
  await row.locator('[data-test="reveal"]').click()
  await row.locator('[data-test="password"]', { hasText: '••••••' }).waitFor()

  await row.locator('[data-test="status-switch"]').click()
  await row.getByText('Nonaktif').waitFor()
  assert.equal(psql(`SELECT status FROM siswa WHERE siswa_id = :'sid';`, { sid }), 'blocked')
  assert.equal(await row.locator('[data-test="status-switch"]').getAttribute('aria-checked'), 'false')

  await row.locator('[data-test="delete-siswa"]').click()
  await answerConfirmation(page, {
    title: 'Hapus Peserta',
    message: 'Apakah Anda yakin ingin menghapus peserta ini? Tindakan ini tidak dapat dibatalkan.',
    press: 'Hapus',
  })
  await row.waitFor({ state: 'detached' })
  assert.equal(psql(`SELECT count(*) FROM siswa WHERE siswa_id = :'sid';`, { sid }), '0')
  await page.context().close()
})

// A 1x1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64')

test('the student form: groups of the chosen level, the password rules, the photo under the exam number', async () => {
  const scratch = scratchDir('form')
  try {
    const page = await newPage(browser)
    await loginStaffInPage(page, ADMIN)
    await page.goto('/admin/peserta')
    await page.locator('[data-test="add-siswa"]').click()
    await page.waitForURL('**/admin/peserta/create')
    await waitTitle(page, 'Tambah Peserta - Kelvara')
    const form = page.locator('[data-test="siswa-form"]')
    const groupOptions = async () => (await form.locator('#siswa-group option:not([disabled])').allInnerTexts()).map((t) => t.trim())
    // The groups come in their own request, which may end after the levels'.
    const offered = (group) => form.locator('#siswa-group option', { hasText: group.nama }).waitFor({ state: 'attached' })

    await form.locator('#siswa-level').selectOption({ label: m.levelA.nama })
    await offered(m.a1)
    assert.deepEqual((await groupOptions()).sort(), [m.a1.nama, m.a2.nama].sort())
    await form.locator('#siswa-group').selectOption({ label: m.a2.nama })
    // Another level offers its own groups; the group chosen stays until changed.
    await form.locator('#siswa-level').selectOption({ label: m.levelB.nama })
    await offered(m.b1)
    assert.ok((await groupOptions()).includes(m.b1.nama))
    assert.ok(!(await groupOptions()).includes(m.a1.nama))
    assert.equal(await form.locator('#siswa-group').inputValue(), String(m.a2.id))
    await form.locator('#siswa-group').selectOption({ label: m.b1.nama })
    assert.deepEqual(await groupOptions(), [m.b1.nama])

    const sid = unique('SFORM')
    await form.locator('#siswa-no').fill(sid)
    await form.locator('#siswa-nama').fill('Peserta Dari Form')
    await form.locator('#siswa-program').selectOption({ label: m.program.nama })
    await form.locator('#siswa-ruang').selectOption({ label: m.room.nama })
    await form.locator('#siswa-agama').selectOption('Katolik')
    await form.locator('#siswa-sesi').selectOption('Sesi 3')
    const photo = join(scratch.dir, 'foto.png')
    writeFileSync(photo, PNG)
    await form.locator('[data-test="photo-file"]').setInputFiles(photo)
    await form.locator('[data-test="photo-preview"] img').waitFor()

    // No password: the form refuses to send.
    const posts = recordRequests(page, 'POST', '/api/admin/siswa')
    await form.locator('[data-test="siswa-save"]').click()
    assert.equal(await form.locator('#siswa-password:invalid').count(), 1)
    assert.equal(posts.length, 0)
    assert.match(page.url(), /\/admin\/peserta\/create$/)

    await form.locator('#siswa-password').fill('Sandi-Form-1')
    await screenshot(page, 'siswa-form-create')
    await form.locator('[data-test="siswa-save"]').click()
    await page.waitForURL(/\/admin\/peserta$/)
    const [id, password, group, sesi, photoPath] = psql(
      `SELECT id, password_plain, group_id, sesi, photo_path FROM siswa WHERE siswa_id = :'sid';`, { sid }).split('|')
    assert.deepEqual([password, group, sesi], ['Sandi-Form-1', String(m.b1.id), 'Sesi 3'])
    assert.deepEqual(posts.map((p) => p.url.pathname), ['/api/admin/siswa', `/api/admin/siswa/${id}/photo`])
    assert.equal(photoPath, `/storage/foto/${sid}.png`)
    const served = await fetch(BASE_URL + photoPath)
    assert.equal(served.status, 200)
    assert.deepEqual(Buffer.from(await served.arrayBuffer()), PNG)

    // Edit: the exam number is read-only, an empty password is not sent.
    const puts = recordRequests(page, 'PUT', `/api/admin/siswa/${id}`)
    await page.goto(`/admin/peserta/${id}`)
    await waitTitle(page, 'Edit Peserta - Kelvara')
    await form.locator('#siswa-nama').waitFor()
    await page.waitForFunction(() => document.querySelector('#siswa-nama')?.value === 'Peserta Dari Form')
    assert.equal(await form.locator('#siswa-no').inputValue(), sid)
    assert.equal(await form.locator('#siswa-no').isEditable(), false)
    assert.equal(await form.locator('#siswa-password').inputValue(), '')
    assert.equal(await form.locator('#siswa-group').inputValue(), String(m.b1.id))
    await form.locator('[data-test="photo-preview"] img').waitFor()
    await form.locator('#siswa-nama').fill('Peserta Sudah Diubah')
    await screenshot(page, 'siswa-form-edit')
    await form.locator('[data-test="siswa-save"]').click()
    await page.waitForURL(/\/admin\/peserta$/)
    assert.equal(puts.length, 1)
    assert.equal('password_plain' in JSON.parse(puts[0].body), false, puts[0].body)
    assert.equal(psql(`SELECT nama || '|' || password_plain FROM siswa WHERE id = :'id';`, { id }), 'Peserta Sudah Diubah|Sandi-Form-1')
    assert.deepEqual(page.errors, [])
    await page.context().close()
  } finally {
    scratch.remove()
  }
})

test('a ZIP whose names match no exam number shows the server summary', async () => {
  const scratch = scratchDir('zip')
  try {
    const zip = join(scratch.dir, 'foto.zip')
    python(`
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    z.writestr('TIDAK-ADA-1.jpg', b'x')
    z.writestr('TIDAK-ADA-2.png', b'x')
    z.writestr('catatan.txt', b'x')
`, [zip])
    const page = await newPage(browser)
    await openList(page)
    await page.locator('[data-test="zip-file"]').setInputFiles(zip)
    await waitToast(page, 'Selesai: 0 berhasil, 2 gagal, 1 dilewati')
    assert.equal(await page.locator('[data-test="zip-file"]').inputValue(), '', 'the chooser is cleared')
    await page.context().close()
  } finally {
    scratch.remove()
  }
})

test('an import with a bad row shows the preview with its Error row and keeps the panel open', async () => {
  const scratch = scratchDir('import')
  try {
    const page = await newPage(browser)
    await openList(page)
    await page.locator('[data-test="open-import"]').click()
    const panel = page.locator('[data-test="import-panel"]')
    const template = await downloadOf(page, () => panel.locator('[data-test="download-template"]').click(), scratch.dir)
    assert.equal(template.name, 'template_import_siswa.xlsx')
    const good = unique('SIMP')
    const bad = unique('SIMPX')
    const book = join(scratch.dir, 'isi.xlsx')
    python(`
import sys, openpyxl
wb = openpyxl.load_workbook(sys.argv[1])
ws = wb['Data Siswa']
ws.delete_rows(2, ws.max_row)
ws.append([sys.argv[3], 'Impor Baik', 'Sandi-1', sys.argv[5], sys.argv[6], sys.argv[7], '', 'Islam', 'Sesi 2'])
ws.append([sys.argv[4], 'Impor Buruk', 'Sandi-2', 'LEVEL TIDAK ADA', '', '', '', 'Islam', 'Sesi 1'])
wb.save(sys.argv[2])
`, [template.path, book, good, bad, m.levelA.nama, m.a1.nama, m.program.nama])
    await panel.locator('[data-test="import-file"]').setInputFiles(book)
    await panel.locator('[data-test="import-run"]').click()
    await panel.locator('[data-test="import-success"]', { hasText: '1 dari 2 data berhasil diimport' }).waitFor()
    const preview = panel.locator('[data-test="import-preview"]')
    await preview.getByText('Preview Data (10 baris pertama)').waitFor()
    const badRow = preview.locator('tbody tr', { hasText: bad })
    await badRow.locator('.badge', { hasText: 'Error' }).waitFor()
    assert.match(await badRow.getAttribute('class'), /row-error/)
    await preview.locator('tbody tr', { hasText: good }).locator('.badge', { hasText: 'OK' }).waitFor()
    const errors = panel.locator('[data-test="import-errors"] tbody tr')
    assert.equal(await errors.count(), 1)
    assert.equal((await errors.locator('td').nth(1).innerText()).trim(), bad)
    await screenshot(page, 'siswa-import-errors')

    await panel.locator('[data-test="import-done"]').click()
    await page.locator('[data-test="siswa-search"]').fill(good)
    await page.locator(`tr[data-siswa="${good}"]`).waitFor()
    assert.equal(psql(`SELECT count(*) FROM siswa WHERE siswa_id = :'s';`, { s: bad }), '0')
    await page.context().close()
  } finally {
    scratch.remove()
  }
})
