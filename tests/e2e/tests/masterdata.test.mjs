// The master-data pages: one table of the five kinds, each created, checked,
// edited and deleted through the page, unused and while still referenced.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { ADMIN, psql, launchBrowser, newPage, screenshot, loginStaffInPage } from '../lib/env.mjs'
import { adminApi, unique, waitToast, answerConfirmation, recordRequests, waitTitle } from '../lib/admin.mjs'

let browser
let level // the level the group case files its groups under
before(async () => {
  browser = await launchBrowser()
  const code = unique('LVG')
  const r = await adminApi('POST', '/api/admin/level', { code, nama: `Level Induk ${code}` })
  level = { id: r.id, code, nama: `Level Induk ${code}` }
})
after(async () => { await browser?.close() })

const studentPointingAt = (column) => (id) =>
  psql(`INSERT INTO siswa (siswa_id, nama, password_plain, status, ${column})
        VALUES (:'sid', 'Peserta Rujukan', 'x', 'active', :'id');`, { sid: unique('REF'), id })

const KINDS = [
  {
    kind: 'level', path: '/admin/level', table: 'levels', title: 'Data Level & Group',
    required: 'Code dan Nama wajib diisi',
    fields: (code) => ({ code, nama: `Level ${code}` }),
    messages: ['Level berhasil ditambahkan', 'Level berhasil diupdate', 'Level berhasil dihapus'],
    first: (nama) => ({ title: 'Hapus Level', message: `Apakah Anda yakin ingin menghapus level '${nama}'?`, press: 'Hapus' }),
    second: { title: 'Konfirmasi Hapus', press: 'Ya, Hapus Saja' },
    referenced: 'Masih ada siswa yang tergabung di kelompok ini. Yakin mau dihapus??',
    refer: studentPointingAt('level_id'),
  },
  {
    kind: 'group', path: '/admin/level', table: 'groups', title: 'Data Level & Group',
    required: 'Level, Code, dan Nama wajib diisi',
    fields: (code) => ({ level_id: { label: `${level.nama} (${level.code})`, id: level.id }, code, nama: `Group ${code}` }),
    messages: ['Group berhasil ditambahkan', 'Group berhasil diupdate', 'Group berhasil dihapus'],
    first: (nama) => ({ title: 'Hapus Group', message: `Apakah Anda yakin ingin menghapus group '${nama}'?`, press: 'Hapus' }),
    second: { title: 'Konfirmasi Hapus', press: 'Ya, Hapus Saja' },
    referenced: 'Masih ada siswa yang tergabung di kelompok ini. Yakin mau dihapus??',
    refer: studentPointingAt('group_id'),
  },
  {
    kind: 'program', path: '/admin/program', table: 'programs', title: 'Data Program',
    required: 'Code dan Nama wajib diisi',
    fields: (code) => ({ code, nama: `Program ${code}` }),
    messages: ['Program berhasil ditambahkan', 'Program berhasil diupdate', 'Program berhasil dihapus'],
    first: (nama) => ({ title: 'Hapus Program', message: `Apakah Anda yakin ingin menghapus program '${nama}'?`, press: 'Hapus' }),
    second: { title: 'Konfirmasi Hapus', press: 'Ya, Hapus Saja' },
    referenced: 'Masih ada siswa yang tergabung di program ini. Yakin mau dihapus??',
    refer: studentPointingAt('program_id'),
  },
  {
    kind: 'mapel', path: '/admin/mapel', table: 'mapel', title: 'Data Mata Pelajaran',
    required: 'Nama dan kode mapel harus diisi',
    fields: (code) => ({ code, nama: `Mapel ${code}`, kategori: 'Wajib' }),
    messages: ['Mapel berhasil ditambahkan', 'Mapel berhasil diupdate', 'Mapel berhasil dihapus'],
    first: (nama) => ({ title: 'Hapus Mapel', message: `Apakah Anda yakin ingin menghapus mapel '${nama}'?`, press: 'Ya, Hapus' }),
    second: { title: 'Hapus Mapel', press: 'Ya, Hapus' },
    referenced: 'Masih ada Bank Soal atau Jadwal Ujian yang menggunakan mata pelajaran ini. Yakin mau dihapus??',
    refer: (id) => psql(
      `INSERT INTO bank_soal (code, title, owner_id, mapel_id)
       SELECT :'code', 'Bank Rujukan', id, :'id' FROM users WHERE email = :'admin';`,
      { code: unique('BANK'), id, admin: ADMIN.email }),
  },
  {
    kind: 'ruang', path: '/admin/ruang', table: 'ruang', title: 'Data Ruangan',
    required: 'Kode Ruang dan Nama Ruang wajib diisi',
    fields: (code) => ({ code, nama: `Ruang ${code}` }),
    messages: ['Ruangan berhasil ditambahkan', 'Ruangan berhasil diupdate', 'Ruangan berhasil dihapus'],
    first: (nama) => ({ title: 'Hapus Ruangan', message: `Apakah Anda yakin ingin menghapus ruangan '${nama}'?`, press: 'Hapus' }),
    second: { title: 'Konfirmasi Hapus', press: 'Ya, Hapus Saja' },
    referenced: 'Masih ada siswa yang tergabung di ruangan ini. Yakin mau dihapus??',
    refer: studentPointingAt('ruang_id'),
  },
]

const rowId = (table, code) => psql(`SELECT id FROM ${table} WHERE code = :'code';`, { code })
const rowNama = (table, id) => psql(`SELECT nama FROM ${table} WHERE id = :'id';`, { id })

async function fillForm(section, kind, values) {
  for (const [key, v] of Object.entries(values)) {
    const field = section.locator(`#${kind}-${key}`)
    if (typeof v === 'object') await field.selectOption({ label: v.label })
    else await field.fill(v)
  }
}

// The create body of a kind as the API takes it, from the form's values.
const apiBody = (values) => Object.fromEntries(Object.entries(values).map(([k, v]) => [k, typeof v === 'object' ? v.id : v]))

for (const k of KINDS) {
  test(`${k.kind}: create, check, edit, delete unused and referenced`, async () => {
    const page = await newPage(browser)
    await loginStaffInPage(page, ADMIN)
    await page.goto(k.path)
    await waitTitle(page, `${k.title} - Kelvara`)
    const section = page.locator(`[data-kind="${k.kind}"]`)
    const table = section.locator(`[data-test="${k.kind}-table"]`)
    const save = section.locator('[data-test="save"]')
    const [created, updated, deleted] = k.messages

    // The check refuses an empty form without a request.
    await save.click()
    await waitToast(page, k.required)

    // Create.
    const code = unique(k.kind.toUpperCase())
    const values = k.fields(code)
    await fillForm(section, k.kind, values)
    await save.click()
    await waitToast(page, created)
    const row = table.locator(`tr[data-code="${code}"]`)
    await row.waitFor()
    const id = rowId(k.table, code)
    assert.ok(id, 'stored')
    assert.equal(await section.locator(`#${k.kind}-code`).inputValue(), '', 'the form is cleared')
    if (k.kind === 'level') {
      // A new level is offered to the groups at once.
      await page.locator('#group-level_id option', { hasText: `(${code})` }).waitFor({ state: 'attached' })
    }
    await screenshot(page, `master-${k.kind}`)

    // Edit.
    await row.getByRole('button', { name: 'Edit' }).click()
    await section.locator('.ui-card-title', { hasText: 'Edit' }).waitFor()
    await section.locator(`#${k.kind}-nama`).fill(`Diubah ${code}`)
    await save.click()
    await waitToast(page, updated)
    await row.getByText(`Diubah ${code}`).waitFor()
    assert.equal(rowNama(k.table, id), `Diubah ${code}`)

    // Delete of an unused record: one question, force false.
    const deletes = recordRequests(page, 'DELETE', `/api/admin/${k.kind}/`)
    await row.getByRole('button', { name: 'Hapus' }).click()
    await answerConfirmation(page, { ...k.first(`Diubah ${code}`) })
    await waitToast(page, deleted)
    await row.waitFor({ state: 'detached' })
    assert.equal(rowId(k.table, code), '')
    assert.deepEqual(deletes.map((d) => d.url.searchParams.get('force')), ['false'])
    if (k.kind === 'level') {
      await page.locator('#group-level_id option', { hasText: `(${code})` }).waitFor({ state: 'detached' })
    }

    // Delete of a referenced record: the server's text in a second question,
    // deleted only once that is confirmed, with force true.
    const refCode = unique(`${k.kind.toUpperCase()}R`)
    const refValues = k.fields(refCode)
    const ref = await adminApi('POST', `/api/admin/${k.kind}`, apiBody(refValues))
    k.refer(ref.id)
    deletes.length = 0
    await page.reload()
    const refRow = table.locator(`tr[data-code="${refCode}"]`)
    await refRow.getByRole('button', { name: 'Hapus' }).click()
    await answerConfirmation(page, k.first(refValues.nama))
    const d = page.locator('.ui-dialog')
    await d.locator('.ui-dialog-title', { hasText: k.second.title }).waitFor()
    await d.getByText(k.referenced, { exact: true }).waitFor()
    await screenshot(page, `master-${k.kind}-referenced`)
    assert.equal(rowId(k.table, refCode), String(ref.id), 'still there while the second question is open')
    await answerConfirmation(page, { title: k.second.title, message: k.referenced, press: k.second.press })
    await waitToast(page, deleted)
    await refRow.waitFor({ state: 'detached' })
    assert.equal(rowId(k.table, refCode), '')
    assert.deepEqual(deletes.map((x) => x.url.searchParams.get('force')), ['false', 'true'])

    // Declining the second question keeps the record.
    const keptCode = unique(`${k.kind.toUpperCase()}K`)
    const kept = await adminApi('POST', `/api/admin/${k.kind}`, apiBody(k.fields(keptCode)))
    k.refer(kept.id)
    await page.reload()
    await table.locator(`tr[data-code="${keptCode}"]`).getByRole('button', { name: 'Hapus' }).click()
    await answerConfirmation(page, k.first(`${k.fields(keptCode).nama}`))
    await answerConfirmation(page, { title: k.second.title, message: k.referenced, press: 'Batal' })
    assert.equal(rowId(k.table, keptCode), String(kept.id))

    assert.deepEqual(page.errors, [])
    await page.context().close()
  })
}
