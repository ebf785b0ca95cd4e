// The exam schedule page and its form: creations in the three participant
// modes, the form's checks, zone-less times in a browser of another zone,
// duplicates, the slot filter, a refused delete, and the form as a page.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { psql, launchBrowser, newPage, screenshot, loginStaffInPage, ADMIN, GURU } from '../lib/env.mjs'
import { adminApi, unique, waitToast, answerConfirmation, recordRequests, openDialog, waitTitle } from '../lib/admin.mjs'

let browser
const fx = {}

before(async () => {
  browser = await launchBrowser()
  const lv = await adminApi('POST', '/api/admin/level', { code: unique('LVJ'), nama: 'Level Jadwal' })
  fx.g1 = { nama: unique('Kelas J1') }
  fx.g2 = { nama: unique('Kelas J2') }
  for (const g of [fx.g1, fx.g2]) g.id = (await adminApi('POST', '/api/admin/group', { level_id: lv.id, code: unique('GJ'), nama: g.nama })).id
  const student = async (nama, group, agama) => {
    const body = { siswa_id: unique('SJ'), nama, password_plain: 'pw-jadwal', level_id: lv.id, group_id: group.id, agama }
    return { ...body, id: (await adminApi('POST', '/api/admin/siswa', body)).id }
  }
  fx.ani = await student(unique('Ani'), fx.g1, 'Islam')
  fx.budi = await student(unique('Budi'), fx.g1, 'Katolik')
  fx.citra = await student(unique('Citra'), fx.g2, 'Islam')
  fx.bank = await adminApi('POST', '/api/admin/banksoal', {
    code: unique('BJ'), title: 'Bank Jadwal', soal_pg: 1, soal_pgk: 0, soal_essay: 0, soal_isian: 0, soal_benar: 0, soal_matriks: 0, soal_menjodohkan: 0,
  })
  await adminApi('POST', `/api/admin/banksoal/${fx.bank.id}/soal`, {
    tipe_soal: 'pg', bobot: 1, pertanyaan: '<p>Satu</p>', opsi: { a: 'A', b: 'B' }, kunci_jawaban: ['a'],
  })
  fx.guru = { nama: unique('Guru Kolab'), email: `${unique('kolab')}@e2e.local` }
  fx.guru.id = (await adminApi('POST', '/api/admin/users', { ...fx.guru, password: 'Rahasia-Guru-1', role: 'guru' })).id
})
after(async () => { await browser?.close() })

const examRow = (title) => {
  const out = psql(`SELECT id, peserta_type, COALESCE(agama, ''), start_time, end_time, sesi, durasi FROM ujian WHERE title = :'t';`, { t: title })
  if (!out) return null
  const [id, type, agama, start, end, sesi, durasi] = out.split('|')
  return { id: Number(id), type, agama, start, end, sesi, durasi: Number(durasi) }
}
const idsOf = (sql, id) => psql(sql, { id: String(id) }).split('\n').filter(Boolean).map(Number).sort((a, b) => a - b)
const groupsOf = (id) => idsOf(`SELECT group_id FROM ujian_group WHERE ujian_id = :'id';`, id)
const pesertaOf = (id) => idsOf(`SELECT siswa_id FROM peserta_ujian WHERE ujian_id = :'id';`, id)
const collaboratorsOf = (id) => idsOf(`SELECT user_id FROM jadwal_collaborators WHERE jadwal_id = :'id';`, id)

// An exam made through the API as the form would send it.
async function apiExam(overrides = {}) {
  const title = overrides.title || unique('Ujian API')
  await adminApi('POST', '/api/admin/jadwal', {
    title, event_nama: null, bank_id: fx.bank.id, peserta_type: 'umum', agama: null, group_ids: [fx.g1.id], siswa_ids: [],
    start_time: '2031-03-05T06:00:00', end_time: '2031-03-05T07:30:00', durasi: 60, min_durasi: 0, sesi: 'Sesi 1',
    is_randomized: false, randomize_opsi: false, use_token: false, allow_unanswered: true, show_score: true,
    show_explanation: false, collaborator_ids: [], ...overrides,
  })
  return { title, ...examRow(title) }
}

async function openList(page, account = ADMIN) {
  await loginStaffInPage(page, account)
  await page.goto('/admin/jadwal')
  await waitTitle(page, 'Jadwal Ujian - Kelvara')
  await page.locator('[data-test="jadwal-table"] tbody tr').first().waitFor()
}

function rowOf(page, title) {
  return page.locator('[data-test="jadwal-row"]').filter({ has: page.locator('[data-test="jadwal-title"]', { hasText: title }) })
}

async function search(page, text) {
  await page.locator('[data-test="jadwal-search"]').fill(text)
}

async function openCreate(page) {
  await page.locator('[data-test="add-jadwal"]').click()
  await page.locator('.ui-dialog-title', { hasText: 'Tambah Jadwal Ujian' }).waitFor()
  const form = page.locator('[data-test="jadwal-form"]')
  // The bank list has arrived.
  await form.locator(`#jf-bank option[value="${fx.bank.id}"]`).waitFor({ state: 'attached' })
  return form
}

async function pickStudent(form, s) {
  await form.locator('[data-test="siswa-search"]').fill(s.nama)
  await form.locator('[data-test="siswa-options"] label', { hasText: s.nama }).locator('input').click()
  // A chosen student leaves the list and shows as a chip.
  await form.locator('[data-test="siswa-chips"]', { hasText: s.nama }).waitFor()
}

test('creations in every participant mode store the exam, its groups and its participants', async () => {
  const page = await newPage(browser)
  await openList(page)
  const cases = [
    { mode: 'umum', groups: [fx.g1, fx.g2], students: [], expectGroups: [fx.g1.id, fx.g2.id], expectPeserta: [] },
    { mode: 'agama', agama: 'Islam', groups: [fx.g1], students: [], expectGroups: [fx.g1.id], expectPeserta: [] },
    { mode: 'spesifik', groups: [fx.g1], students: [fx.ani, fx.budi], expectGroups: [], expectPeserta: [fx.ani.id, fx.budi.id] },
    // Students chosen, then the mode switched back: groups only, no list.
    { mode: 'umum', via: 'spesifik', groups: [fx.g2], students: [fx.citra], expectGroups: [fx.g2.id], expectPeserta: [] },
  ]
  for (const c of cases) {
    const title = unique(`Ujian ${c.mode}`)
    const form = await openCreate(page)
    await form.locator('#jf-title').fill(title)
    await form.locator('#jf-bank').selectOption(String(fx.bank.id))
    await form.locator('[data-test="jf-mapel"]', { hasText: 'Mapel: ' }).waitFor()
    for (const g of c.groups) await form.locator('[data-test="jf-groups"] button', { hasText: g.nama }).click()
    await form.locator('[data-test="jf-group-count"]', { hasText: `${c.groups.length} group dipilih` }).waitFor()
    await form.locator(`[data-test="peserta-${c.via || c.mode}"]`).check()
    for (const s of c.students) await pickStudent(form, s)
    if (c.students.length) await form.locator('[data-test="siswa-count"]', { hasText: `${c.students.length} dipilih` }).waitFor()
    if (c.via) await form.locator(`[data-test="peserta-${c.mode}"]`).check()
    if (c.agama) await form.locator('#jf-agama').selectOption(c.agama)
    if (c.mode === 'spesifik') await screenshot(page, 'jadwal-form-spesifik')
    await form.locator('[data-test="jadwal-save"]').click()
    await form.waitFor({ state: 'detached' })
    await search(page, title)
    await rowOf(page, title).waitFor()
    const row = examRow(title)
    assert.equal(row.type, c.mode, title)
    assert.equal(row.agama, c.agama || '', title)
    assert.equal(row.sesi, 'Sesi 1')
    assert.equal(row.durasi, 60)
    assert.deepEqual(groupsOf(row.id), c.expectGroups.sort((a, b) => a - b), `${title}: groups`)
    assert.deepEqual(pesertaOf(row.id), c.expectPeserta.sort((a, b) => a - b), `${title}: participants`)
    assert.match(row.start, /:00:00$/, 'the default start is a full hour')
  }
  await screenshot(page, 'jadwal-list')
  assert.deepEqual(page.errors, [])
})

test('the form checks its fields in order and sends nothing until they pass', async () => {
  const page = await newPage(browser)
  await openList(page)
  const posts = recordRequests(page, 'POST', '/api/admin/jadwal')
  const form = await openCreate(page)
  const error = form.locator('[data-test="jadwal-form-error"]')
  const steps = [
    [async () => {}, 'Judul dan Bank Soal wajib diisi'],
    [async () => { await form.locator('#jf-title').fill('Ujian Cek'); await form.locator('#jf-bank').selectOption(String(fx.bank.id)); await form.locator('[data-test="jf-end-time"]').fill('') }, 'Waktu mulai dan selesai wajib diisi'],
    [async () => {
      await form.locator('#jf-start-date').fill('2031-04-02'); await form.locator('[data-test="jf-start-time"]').fill('09:00')
      await form.locator('#jf-end-date').fill('2031-04-02'); await form.locator('[data-test="jf-end-time"]').fill('08:59')
    }, 'Waktu mulai harus sebelum waktu selesai'],
    [async () => { await form.locator('[data-test="jf-end-time"]').fill('09:00'); await form.locator('#jf-durasi').fill('0') }, 'Durasi minimal 1 menit'],
    [async () => { await form.locator('#jf-durasi').fill('45'); await form.locator('[data-test="peserta-spesifik"]').check() }, 'Pilih minimal 1 siswa untuk mode Spesifik'],
    [async () => { await form.locator('[data-test="peserta-agama"]').check() }, 'Pilih agama untuk mode Agama'],
  ]
  for (const [change, message] of steps) {
    await change()
    await form.locator('[data-test="jadwal-save"]').click()
    await error.filter({ hasText: message }).waitFor()
  }
  assert.equal(posts.length, 0, 'no check failure sends the form')
  await screenshot(page, 'jadwal-form-check')
  // An equal start and end pass.
  await form.locator('#jf-agama').selectOption('Hindu')
  await form.locator('[data-test="jadwal-save"]').click()
  await form.waitFor({ state: 'detached' })
  assert.equal(posts.length, 1)
  const body = JSON.parse(posts[0].body)
  assert.deepEqual(Object.keys(body), [
    'title', 'event_nama', 'bank_id', 'peserta_type', 'agama', 'group_ids', 'siswa_ids', 'start_time', 'end_time', 'durasi',
    'min_durasi', 'sesi', 'is_randomized', 'randomize_opsi', 'use_token', 'allow_unanswered', 'show_score', 'show_explanation',
    'collaborator_ids',
  ])
  assert.equal(body.start_time, '2031-04-02T09:00:00')
  assert.equal(body.end_time, '2031-04-02T09:00:00')
  assert.equal(body.event_nama, null)
  assert.equal(body.agama, 'Hindu')
})

test('an exam from 06:00 to 07:30 keeps its clock when edited in a browser of another zone', async () => {
  const exam = await apiExam({ title: unique('Ujian Zona') })
  for (const timezoneId of ['America/New_York', 'Asia/Tokyo']) {
    const page = await newPage(browser, { timezoneId })
    await openList(page)
    await search(page, exam.title)
    await rowOf(page, exam.title).locator('[data-test="jadwal-window"]', { hasText: '05 Mar 2031' }).waitFor()
    assert.match(await rowOf(page, exam.title).locator('[data-test="jadwal-window"]').innerText(), /06[.:]00.*-.*07[.:]30/)
    await rowOf(page, exam.title).locator('[data-test="row-edit"]').click()
    await page.locator('.ui-dialog-title', { hasText: 'Edit Jadwal Ujian' }).waitFor()
    const form = page.locator('[data-test="jadwal-form"]')
    assert.equal(await form.locator('#jf-start-date').inputValue(), '2031-03-05')
    assert.equal(await form.locator('[data-test="jf-start-time"]').inputValue(), '06:00')
    assert.equal(await form.locator('#jf-end-date').inputValue(), '2031-03-05')
    assert.equal(await form.locator('[data-test="jf-end-time"]').inputValue(), '07:30')
    await form.locator('#jf-durasi').fill('50')
    await form.getByRole('button', { name: 'Update' }).click()
    await form.waitFor({ state: 'detached' })
    const row = examRow(exam.title)
    assert.equal(row.durasi, 50, timezoneId)
    assert.equal(row.start, '2031-03-05 06:00:00', timezoneId)
    assert.equal(row.end, '2031-03-05 07:30:00', timezoneId)
    await psql(`UPDATE ujian SET durasi = 60 WHERE id = :'id';`, { id: String(exam.id) })
  }
})

test('a duplicate is a new exam with " (Copy)", the same participants and co-owners; the source stays', async () => {
  const exam = await apiExam({
    title: unique('Ujian Sumber'), peserta_type: 'spesifik', group_ids: [], siswa_ids: [fx.ani.id, fx.citra.id],
    collaborator_ids: [fx.guru.id], sesi: 'Sesi 3',
  })
  const page = await newPage(browser)
  await openList(page)
  await search(page, exam.title)
  await rowOf(page, exam.title).locator('[data-test="row-duplicate"]').click()
  await page.locator('.ui-dialog-title', { hasText: 'Duplikat Jadwal Ujian' }).waitFor()
  const form = page.locator('[data-test="jadwal-form"]')
  assert.equal(await form.locator('#jf-title').inputValue(), `${exam.title} (Copy)`)
  await form.locator('[data-test="jf-collab-chips"]', { hasText: fx.guru.nama }).waitFor()
  await form.locator('[data-test="siswa-count"]', { hasText: '2 dipilih' }).waitFor()
  await form.getByRole('button', { name: 'Simpan' }).click()
  await form.waitFor({ state: 'detached' })
  await rowOf(page, `${exam.title} (Copy)`).waitFor()

  const copy = examRow(`${exam.title} (Copy)`)
  assert.notEqual(copy.id, exam.id)
  assert.equal(copy.type, 'spesifik')
  assert.equal(copy.sesi, 'Sesi 3')
  assert.deepEqual(pesertaOf(copy.id), [fx.ani.id, fx.citra.id].sort((a, b) => a - b))
  assert.deepEqual(collaboratorsOf(copy.id), [fx.guru.id])
  assert.deepEqual(pesertaOf(exam.id), [fx.ani.id, fx.citra.id].sort((a, b) => a - b), 'the source keeps its list')
  assert.equal(examRow(exam.title).id, exam.id)
})

test('the slot filter and the row slot: "Sesi 1" leaves out "Sesi 10"; "Pilih Sesi" stores an empty slot', async () => {
  const tag = unique('Sesi')
  const one = await apiExam({ title: `${tag} satu`, sesi: 'Sesi 1' })
  const ten = await apiExam({ title: `${tag} sepuluh`, sesi: 'Sesi 10' })
  const page = await newPage(browser)
  await openList(page)
  await search(page, tag)
  await rowOf(page, ten.title).waitFor()
  await page.locator('[data-test="filter-sesi"]').selectOption('Sesi 1')
  await rowOf(page, ten.title).waitFor({ state: 'detached' })
  assert.equal(await page.locator('[data-test="jadwal-row"]').count(), 1)
  await rowOf(page, one.title).waitFor()

  await page.locator('[data-test="clear-filters"]').click()
  await search(page, tag)
  const responded = page.waitForResponse((r) => r.url().endsWith(`/api/admin/jadwal/${ten.id}/sesi`))
  await rowOf(page, ten.title).locator('[data-test="row-sesi"]').selectOption('')
  await responded
  assert.equal(examRow(ten.title).sesi, '')
  await page.locator('[data-test="filter-sesi"]').selectOption('Sesi 4')
  await page.locator('[data-test="jadwal-empty"]', { hasText: 'Tidak ada hasil' }).waitFor()
})

test('deleting an exam that is still referred to shows the server\'s refusal and keeps it', async () => {
  const exam = await apiExam({ title: unique('Ujian Terpakai') })
  // A record of another table that still refers to the exam.
  const table = `e2e_ref_${process.pid}`
  psql(`CREATE TABLE ${table} (ujian_id INTEGER REFERENCES ujian (id)); INSERT INTO ${table} VALUES (:'id');`, { id: String(exam.id) })
  try {
    const page = await newPage(browser)
    await openList(page)
    await search(page, exam.title)
    await rowOf(page, exam.title).locator('[data-test="row-delete"]').click()
    await answerConfirmation(page, {
      title: 'Hapus Jadwal Ujian',
      message: `Apakah Anda yakin ingin menghapus jadwal '${exam.title}'? Data yang sudah dihapus tidak dapat dikembalikan.`,
      press: 'Ya, Hapus',
    })
    await waitToast(page, 'tidak dapat dihapus karena sudah ada data peserta ujian yang berjalan atau nilai yang tersimpan')
    await page.locator('.toast', { hasText: 'Gagal menghapus jadwal' }).first().waitFor()
    assert.ok(examRow(exam.title), 'the exam is kept')
  } finally {
    psql(`DROP TABLE ${table};`)
  }
})

test('"/admin/jadwal/create" and "/admin/jadwal/:id" open the form as a page and lead back to the list', async () => {
  const exam = await apiExam({ title: unique('Ujian Halaman') })
  const page = await newPage(browser)
  await loginStaffInPage(page, ADMIN)
  await page.goto('/admin/jadwal/create')
  await waitTitle(page, 'Buat Jadwal Ujian - Kelvara')
  const form = page.locator('[data-test="jadwal-form"]')
  await form.locator(`#jf-bank option[value="${fx.bank.id}"]`).waitFor({ state: 'attached' })
  const title = unique('Ujian Dari Halaman')
  await form.locator('#jf-title').fill(title)
  await form.locator('#jf-bank').selectOption(String(fx.bank.id))
  await form.getByRole('button', { name: 'Simpan' }).click()
  await page.waitForURL('**/admin/jadwal')
  assert.ok(examRow(title), 'created from the page')

  await page.goto(`/admin/jadwal/${exam.id}`)
  await waitTitle(page, 'Edit Jadwal Ujian - Kelvara')
  await page.locator('#jf-title').waitFor()
  assert.equal(await page.locator('#jf-title').inputValue(), exam.title)
  assert.equal(await page.locator('[data-test="jf-start-time"]').inputValue(), '06:00')
  await screenshot(page, 'jadwal-form-page')
  await page.getByRole('button', { name: 'Batal' }).click()
  await page.waitForURL('**/admin/jadwal')
  assert.deepEqual(page.errors, [])
})

test('a guru who co-owns an exam sees it with "Hapus" disabled; on its own exam "Hapus" works', async () => {
  const guruId = Number(psql(`SELECT id FROM users WHERE email = :'e';`, { e: GURU.email }))
  const shared = await apiExam({ title: unique('Ujian Kolaborasi'), collaborator_ids: [guruId] })
  const page = await newPage(browser)
  await openList(page, GURU)
  await search(page, shared.title)
  await rowOf(page, shared.title).waitFor()
  assert.equal(await rowOf(page, shared.title).locator('[data-test="row-delete"]').isDisabled(), true)
  assert.equal(await page.locator('[data-test="filter-creator"]').count(), 0, 'the creator filter is for admins')
  assert.deepEqual(page.errors, [])
})
