// The proctor's pages: the violation log with its detail, block, unblock,
// workbook and reset; the active students with the broadcast; the login
// reset, single and in bulk, with its paging.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { ADMIN, psql, apiCall, launchBrowser, newPage, screenshot, loginStaffInPage } from '../lib/env.mjs'
import {
  adminApi, unique, waitToast, answerConfirmation, recordRequests, downloadOf, scratchDir, workbookRows, waitTitle,
} from '../lib/admin.mjs'
import { openExamPage } from '../lib/exam.mjs'
import { makeExam, choiceQuestions } from '../fixtures.mjs'

let browser
let fx // an exam with a started attempt of its own student
let emptyGroup // a group without students

before(async () => {
  browser = await launchBrowser()
  psql(`UPDATE keamanan SET autoblock_enabled = false, updated_at = NOW() WHERE id = 1;`)
  fx = await makeExam({ questions: choiceQuestions(2), start: true })
  const level = await adminApi('POST', '/api/admin/level', { code: unique('PL'), nama: unique('Level PL') })
  emptyGroup = await adminApi('POST', '/api/admin/group', { level_id: level.id, code: unique('PG'), nama: unique('Group Kosong') })
})
after(async () => { await browser?.close() })

async function report(type, times = 1) {
  for (let i = 0; i < times; i++) {
    const r = await apiCall('POST', `/api/peserta/ujian/${fx.examId}/violation`, {
      token: fx.attempt.token, body: { violation_type: type, detail: `uji ${type} ${i + 1}` },
    })
    assert.equal(r.status, 200, r.text)
  }
}

const studentStatus = (id) => psql(`SELECT status || '|' || COALESCE(blocked_reason, '') FROM siswa WHERE id = :'id'::int;`, { id })

async function openAdmin(path, title) {
  const page = await newPage(browser)
  await loginStaffInPage(page, ADMIN)
  await page.goto(path)
  await waitTitle(page, `${title} - Kelvara`)
  return page
}

// ---- violation log

const logRow = (page, examNumber) => page.locator(`[data-test="pelanggaran-table"] tr[data-siswa="${examNumber}"]`)

test('violation log: counts, filters, search and the detail of one student', async () => {
  await report('tab_switch', 3)
  await report('copy')
  await report('context_menu')
  const page = await openAdmin('/admin/ujian/pelanggaran', 'Log Pelanggaran')
  const row = logRow(page, fx.student.siswa_id)
  await row.waitFor()
  const cell = (key) => row.locator(`[data-test="${key}"]`).innerText()
  assert.equal(await cell('total'), '5')
  assert.equal(await cell('tab_switch'), '3')
  assert.equal(await cell('copy_count'), '1')
  assert.equal(await cell('context_menu'), '1')
  assert.equal(await cell('long_press'), '-')
  assert.equal(await cell('status'), '✅ Aktif')

  // The exam filter lists this exam and, applied, leaves its student alone.
  await page.locator('[data-test="filter-ujian"]').selectOption({ label: fx.title })
  const listed = page.waitForResponse((r) => r.url().includes(`/api/admin/pelanggaran?ujian_id=${fx.examId}`))
  await page.locator('[data-test="apply-filter"]').click()
  await listed
  await page.locator('[data-test="summary"]', { hasText: 'Menampilkan 1 dari 1 siswa berpelanggaran' }).waitFor()

  // Another group with the exam filter: nobody.
  await page.locator('[data-test="filter-group"]').selectOption(String(emptyGroup.id))
  await page.locator('[data-test="apply-filter"]').click()
  await page.locator('[data-test="empty"]', { hasText: 'Tidak ada data pelanggaran' }).waitFor()
  await page.locator('[data-test="filter-group"]').selectOption(String(fx.groupId))
  await page.locator('[data-test="apply-filter"]').click()
  await row.waitFor()

  // The search filters the loaded rows without asking the server again.
  await page.locator('[data-test="filter-group"]').selectOption({ label: 'Semua Group' })
  await page.locator('[data-test="filter-ujian"]').selectOption({ label: 'Semua Ujian' })
  await page.locator('[data-test="apply-filter"]').click()
  await row.waitFor()
  const reads = recordRequests(page, 'GET', '/api/admin/pelanggaran')
  await page.locator('[data-test="search"]').fill(fx.student.siswa_id.toUpperCase())
  await page.locator('[data-test="summary"]', { hasText: /Menampilkan 1 dari \d+ siswa berpelanggaran/ }).waitFor()
  await row.waitFor()
  await page.locator('[data-test="search"]').fill('tidak-ada-siswa-ini')
  await page.locator('[data-test="empty"]').waitFor()
  await page.locator('[data-test="search"]').fill(fx.student.siswa_id)
  await row.waitFor()
  assert.equal(reads.length, 0)

  // Clicking the row opens its history, newest first; clicking again closes it.
  await row.click()
  const entries = page.locator('[data-test="detail"] [data-test="log-entry"]')
  await entries.nth(4).waitFor()
  assert.equal(await entries.count(), 5)
  assert.deepEqual(await entries.evaluateAll((els) => els.map((e) => e.dataset.type)),
    ['context_menu', 'copy', 'tab_switch', 'tab_switch', 'tab_switch'])
  const first = await entries.first().innerText()
  assert.match(first, /Klik Kanan/)
  assert.match(first, new RegExp(fx.title))
  assert.match(first, /uji context_menu 1/)
  assert.match(first, /\d{2} \w+ \d{4}/)
  assert.match(await page.locator('[data-test="detail"]').innerText(), new RegExp(`Riwayat Pelanggaran — ${fx.student.nama}`))
  await screenshot(page, 'pelanggaran-detail')
  await row.click()
  await page.locator('[data-test="detail"]').waitFor({ state: 'detached' })
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('violation log: a block with an emptied reason stores the page reason; unblock opens it again', async () => {
  const page = await openAdmin('/admin/ujian/pelanggaran', 'Log Pelanggaran')
  const row = logRow(page, fx.student.siswa_id)
  await row.waitFor()
  await row.locator('[data-test="block"]').click()
  const reason = page.locator('[data-test="block-reason"]')
  assert.match(await reason.inputValue(), /^Pelanggaran ujian: \d+x terdeksi \(tab_switch: \d+, copy: \d+, klik kanan: \d+\)$/)
  await reason.fill('   ')
  await page.locator('[data-test="confirm-block"]').click()
  await waitToast(page, `Siswa ${fx.student.nama} berhasil diblokir`)
  await row.locator('[data-test="status"]', { hasText: '🚫 Diblokir' }).waitFor()
  await page.locator('[data-test="block-dialog"]').waitFor({ state: 'detached' })
  assert.equal(studentStatus(fx.student.id), 'blocked|Diblokir manual dari halaman pelanggaran')

  await row.locator('[data-test="unblock"]').click()
  await waitToast(page, `Blokir ${fx.student.nama} dibuka`)
  await row.locator('[data-test="status"]', { hasText: '✅ Aktif' }).waitFor()
  assert.equal(studentStatus(fx.student.id), 'active|')
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('violation log: the workbook of the chosen exam is saved under the server name', async () => {
  const page = await newPage(browser, { acceptDownloads: true })
  await loginStaffInPage(page, ADMIN)
  await page.goto('/admin/ujian/pelanggaran')
  await logRow(page, fx.student.siswa_id).waitFor()
  await page.locator('[data-test="filter-ujian"]').selectOption({ label: fx.title })
  await page.locator('[data-test="apply-filter"]').click()
  await page.locator('[data-test="summary"]', { hasText: 'Menampilkan 1 dari 1' }).waitFor()
  const dir = scratchDir('pelanggaran')
  try {
    const file = await downloadOf(page, () => page.locator('[data-test="export"]').click(), dir.dir)
    assert.equal(file.name, 'Export_Pelanggaran.xlsx')
    await waitToast(page, 'Export Excel berhasil diunduh')
    const rows = workbookRows(file.path)
    assert.equal(rows.length, 2)
    assert.equal(rows[0][1], 'No Ujian')
    assert.deepEqual(rows[1].slice(1, 9), [fx.student.siswa_id, fx.student.nama, rows[1][3], 5, 3, 1, 1, 0])
  } finally {
    dir.remove()
  }
  await page.context().close()
})

test('violation log: the reset empties the log and zeroes the counters', async () => {
  const page = await openAdmin('/admin/ujian/pelanggaran', 'Log Pelanggaran')
  await logRow(page, fx.student.siswa_id).waitFor()
  await page.locator('[data-test="open-reset"]').click()
  await page.locator('[data-test="confirm-reset"]').click()
  await waitToast(page, 'Semua data log pelanggaran berhasil direset')
  await page.locator('[data-test="empty"]', { hasText: 'Tidak ada data pelanggaran' }).waitFor()
  assert.equal(psql('SELECT count(*) FROM violation_log;'), '0')
  assert.equal(psql(`SELECT violation_count FROM peserta_ujian WHERE ujian_id = :'u'::int;`, { u: fx.examId }), '0')
  assert.equal(await page.locator('[data-test="export"]').isDisabled(), true)
  await screenshot(page, 'pelanggaran-empty')
  await page.context().close()
})

// ---- active students

test('active students: a student on an exam page counts as taking it; filters by group', async () => {
  const exam = await makeExam({ questions: choiceQuestions(2), start: true })
  const student = await newPage(browser)
  await openExamPage(student, exam)

  const page = await openAdmin('/admin/peserta-aktif', 'Peserta Aktif')
  const row = page.locator(`[data-test="active-list"] li[data-siswa="${exam.student.siswa_id}"]`)
  // The exam page reports its activity with its first requests; the list
  // is read again every ten seconds.
  await row.locator('[data-test="activity"]', { hasText: 'Mengerjakan' }).waitFor({ timeout: 40000 })
  assert.match(await row.innerText(), new RegExp(`${exam.student.siswa_id} • Group`))
  assert.ok(Number(await page.locator('[data-test="stat-exam"] .counter-value').innerText()) >= 1)
  assert.match(await page.locator('[data-test="updated"]').innerText(), /Update: \d{2}:\d{2}:\d{2}/)

  await page.locator(`[data-test="filter-group"] option[value="${exam.groupId}"]`).waitFor({ state: 'attached' })
  await page.locator('[data-test="filter-group"]').selectOption(String(exam.groupId))
  assert.equal(await page.locator('[data-test="active-list"] li').count(), 1)
  await page.locator(`[data-test="filter-group"] option[value="${emptyGroup.id}"]`).waitFor({ state: 'attached' })
  await page.locator('[data-test="filter-group"]').selectOption(String(emptyGroup.id))
  await page.locator('[data-test="empty"]', { hasText: 'Tidak ada peserta yang aktif' }).waitFor()
  await page.locator('[data-test="reset-filters"]').click()
  await row.waitFor()
  await screenshot(page, 'peserta-aktif')
  assert.deepEqual(page.errors, [])
  assert.deepEqual(student.errors, [])
  await student.context().close()
  await page.context().close()
})

test('broadcast: a blank message is refused; a sent one reaches the exam page', async () => {
  const exam = await makeExam({ questions: choiceQuestions(2), start: true })
  const student = await newPage(browser)
  await openExamPage(student, exam)

  const page = await openAdmin('/admin/peserta-aktif', 'Peserta Aktif')
  const sent = recordRequests(page, 'POST', '/api/admin/pengumuman')
  await page.locator('[data-test="open-broadcast"]').click()
  await page.locator('[data-test="pesan"]').fill('   ')
  await page.locator('[data-test="send"]').click()
  await waitToast(page, 'Pesan pengumuman tidak boleh kosong')
  assert.equal(sent.length, 0)

  const text = `Perhatian ${unique('info')}: waktu sisa 5 menit.`
  await page.locator('[data-test="pesan"]').fill(text)
  await page.locator('[data-test="send"]').click()
  await waitToast(page, 'Pengumuman berhasil disiarkan ke semua peserta aktif')
  await page.locator('[data-test="broadcast-dialog"]').waitFor({ state: 'detached' })
  assert.equal(JSON.parse(sent[0].body).pesan, text)

  // The exam page asks for announcements every 15 seconds.
  const dialog = student.locator('.ui-dialog').filter({ hasText: 'Pengumuman Penting' })
  await dialog.locator('[data-test="announcement"]', { hasText: text }).waitFor({ timeout: 45000 })
  await page.locator('[data-test="open-broadcast"]').click()
  assert.equal(await page.locator('[data-test="pesan"]').inputValue(), '')
  await page.context().close()
  await student.context().close()
})

test('the proctor pages fit a phone', async () => {
  for (const [path, ready] of [
    ['/admin/peserta-aktif', '[data-test="updated"]:has-text("Update:")'],
    ['/admin/ujian/pelanggaran', '[data-test="summary"]:has-text("Menampilkan")'],
    ['/admin/ujian/reset-login', '[data-test="reset-table"] tr[data-siswa]'],
  ]) {
    const page = await newPage(browser, { viewport: { width: 390, height: 800 } })
    await loginStaffInPage(page, ADMIN)
    await page.goto(path)
    await page.locator(ready).first().waitFor()
    await screenshot(page, `phone${path.replaceAll('/', '-')}`)
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth)
    assert.ok(overflow <= 1, `${path}: wider than the phone by ${overflow}px`)
    assert.deepEqual(page.errors, [], path)
    await page.context().close()
  }
})

// ---- login reset

// Students of this file marked as active now, each with a student session.
async function activeStudents(tag, n) {
  const prefix = unique(tag)
  psql(`INSERT INTO siswa (siswa_id, nama, password_plain, status)
        SELECT :'p' || '-' || lpad(n::text, 3, '0'), 'Reset ' || :'p' || ' ' || n, 'pw-' || n, 'active'
        FROM generate_series(1, :'n'::int) n;`, { p: prefix, n })
  const out = []
  for (let i = 1; i <= n; i++) {
    const siswa_id = `${prefix}-${String(i).padStart(3, '0')}`
    const login = await apiCall('POST', '/api/auth/peserta/login', { body: { siswa_id, password: `pw-${i}` } })
    assert.equal(login.status, 200, login.text)
    out.push({ siswa_id, token: login.json.data.token })
  }
  // The column holds the application zone's wall-clock time.
  psql(`UPDATE siswa SET current_activity = 'exam', last_activity = (NOW() AT TIME ZONE 'Asia/Jakarta') - interval '3 minutes'
        WHERE siswa_id LIKE :'p';`,
    { p: `${prefix}-%` })
  return { prefix, students: out }
}

const activity = (siswaId) => psql(`SELECT COALESCE(current_activity, '') || '|' || COALESCE(last_activity::text, '')
  FROM siswa WHERE siswa_id = :'s';`, { s: siswaId })

async function sessionStillWorks(token) {
  const r = await apiCall('GET', '/api/peserta/ujian/available', { token })
  assert.equal(r.status, 200, r.text)
}

test('login reset of one student clears its activity and keeps its session', async () => {
  const { prefix, students: [one] } = await activeStudents('RL', 1)
  const page = await openAdmin('/admin/ujian/reset-login', 'Reset Login Peserta')
  await page.locator('[data-test="search"]').fill(prefix)
  const row = page.locator(`[data-test="reset-table"] tr[data-siswa="${one.siswa_id}"]`)
  await row.waitFor()
  assert.equal(await row.locator('[data-test="activity"]').innerText(), 'Sedang Ujian')
  // Three minutes ago when stored; a slow machine may take the page past
  // the half minute, which rounds up.
  assert.match(await row.locator('[data-test="last-active"]').innerText(), /^[34] menit yang lalu$/)
  await screenshot(page, 'reset-login')
  await row.locator('[data-test="reset-one"]').click()
  await answerConfirmation(page, {
    title: 'Reset Login Peserta',
    message: 'Apakah Anda yakin ingin mereset login peserta ini? Ini akan memutuskan sesi aktif pada perangkat yang sedang digunakan.',
    press: 'Reset',
  })
  await waitToast(page, 'Login peserta berhasil direset')
  await row.locator('[data-test="activity"]', { hasText: 'Offline' }).waitFor()
  assert.equal(await row.locator('[data-test="last-active"]').innerText(), '-')
  assert.equal(await row.locator('[data-test="reset-one"]').isDisabled(), true)
  assert.equal(activity(one.siswa_id), '|')
  await sessionStillWorks(one.token)
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('bulk login reset of the selected students', async () => {
  const { prefix, students } = await activeStudents('RB', 3)
  const page = await openAdmin('/admin/ujian/reset-login', 'Reset Login Peserta')
  await page.locator('[data-test="search"]').fill(prefix)
  await page.locator('[data-test="count"]', { hasText: 'Menampilkan 3 dari 3 peserta' }).waitFor()
  for (const s of students.slice(0, 2)) await page.getByLabel(`Pilih ${s.siswa_id}`).click()
  await page.locator('[data-test="selection-count"]', { hasText: '2 peserta dipilih' }).waitFor()
  const sent = recordRequests(page, 'POST', '/api/admin/siswa/bulk-reset-login')
  await page.locator('[data-test="bulk-reset"]').click()
  await answerConfirmation(page, {
    title: 'Reset Login Terpilih',
    message: 'Reset sesi login untuk 2 peserta yang dipilih? Ini akan mengeluarkan mereka dari perangkat aktif.',
    press: 'Reset',
  })
  await waitToast(page, 'Berhasil mereset login 2 peserta')
  await page.locator('[data-test="selection-bar"]').waitFor({ state: 'detached' })
  assert.equal(JSON.parse(sent[0].body).ids.length, 2)
  assert.equal(activity(students[0].siswa_id), '|')
  assert.equal(activity(students[1].siswa_id), '|')
  assert.match(activity(students[2].siswa_id), /^exam\|/)
  for (const s of students.slice(0, 2)) await sessionStillWorks(s.token)

  // The activity filter: the one left active, then the two reset.
  await page.locator('[data-test="filter-activity"]').selectOption('online')
  await page.locator('[data-test="count"]', { hasText: 'Menampilkan 1 dari 1 peserta' }).waitFor()
  await page.locator('[data-test="filter-activity"]').selectOption('offline')
  await page.locator('[data-test="count"]', { hasText: 'Menampilkan 2 dari 2 peserta' }).waitFor()
  await page.locator('[data-test="reset-filters"]').click()
  assert.equal(await page.locator('[data-test="search"]').inputValue(), '')
  await page.context().close()
})

test('login reset pages: 250 students at 20 a page offer the buttons 1 to 5 only', async () => {
  const prefix = unique('RP')
  psql(`INSERT INTO siswa (siswa_id, nama, password_plain, status)
        SELECT :'p' || '-' || lpad(n::text, 3, '0'), 'Paging ' || n, 'pw', 'active' FROM generate_series(1, 250) n;`, { p: prefix })
  psql(`INSERT INTO siswa (siswa_id, nama, password_plain, status) VALUES (:'p' || '-X', 'Terblokir', 'pw', 'blocked');`, { p: prefix })
  const page = await openAdmin('/admin/ujian/reset-login', 'Reset Login Peserta')
  await page.locator('[data-test="search"]').fill(prefix)
  await page.locator('[data-test="count"]', { hasText: 'Menampilkan 20 dari 250 peserta' }).waitFor()
  const pager = page.locator('[data-test="pagination"]')
  assert.equal(await pager.locator('[data-test="page-info"]').innerText(), 'Halaman 1 dari 13')
  // This page's pager speaks in text arrows, the size choice with a colon.
  const buttons = await pager.locator('.pager-btn').evaluateAll((els) => els.map((e) => e.textContent.trim()))
  assert.deepEqual(buttons, ['««', '«', '1', '2', '3', '4', '5', '»', '»»'])
  assert.equal(await pager.locator('.pager-btn svg').count(), 0)
  assert.equal(await pager.locator('[data-test="per-page-label"]').innerText(), 'Per halaman:')
  await pager.getByLabel('Halaman terakhir').click()
  await pager.locator('[data-test="page-info"]', { hasText: 'Halaman 13 dari 13' }).waitFor()
  await page.locator('[data-test="count"]', { hasText: 'Menampilkan 10 dari 250 peserta' }).waitFor()
  await pager.getByLabel('Halaman sebelumnya').click()
  await pager.locator('[data-test="page-info"]', { hasText: 'Halaman 12 dari 13' }).waitFor()
  // A change of page size returns to page 1.
  await pager.locator('[data-test="per-page"]').selectOption('100')
  await pager.locator('[data-test="page-info"]', { hasText: 'Halaman 1 dari 3' }).waitFor()
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('login reset with no match names the filter', async () => {
  const page = await openAdmin('/admin/ujian/reset-login', 'Reset Login Peserta')
  await page.locator('[data-test="search"]').fill('tidak-ada-peserta-ini')
  await page.locator('[data-test="empty"]', { hasText: 'Tidak ada hasil yang sesuai filter' }).waitFor()
  assert.equal(await page.locator('[data-test="reset-table"] tr[data-siswa]').count(), 0)
  await page.context().close()
})
