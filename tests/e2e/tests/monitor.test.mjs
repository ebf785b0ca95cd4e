// The live monitor and the score board over a running exam: students who
// started and saved through the student API, filters and sorting, every
// proctor action and its effect on the database, a lockdown device (the
// stand-in of lib/device.mjs), and the ranks of the score board.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { apiCall, psql, launchBrowser, newPage, screenshot, loginStaffInPage, ADMIN } from '../lib/env.mjs'
import { waitToast, answerConfirmation, waitTitle } from '../lib/admin.mjs'
import { makeExam, addStudent, choiceQuestions, startAttempt, submitThroughApi, attemptStatus } from '../fixtures.mjs'
import { Device } from '../lib/device.mjs'

let browser
before(async () => { browser = await launchBrowser() })
after(async () => { await browser?.close() })

// An exam of four questions for a group of `names.length` students.
async function runningExam(names) {
  const base = await makeExam({ questions: choiceQuestions(4) })
  const students = [base.student]
  for (const nama of names.slice(1)) {
    const n = students.length
    students.push(await addStudent(base, { siswa_id: `${base.student.siswa_id}-${n}`, password: `Pw-${n}-x`, nama }))
  }
  psql(`UPDATE siswa SET nama = :'n' WHERE id = :'id';`, { n: names[0], id: String(base.student.id) })
  students[0].nama = names[0]
  return { ...base, students }
}

async function save(examId, attempt, soalId, jawaban) {
  const r = await apiCall('POST', `/api/peserta/ujian/${examId}/jawaban`, { token: attempt.token, body: { soal_id: soalId, jawaban } })
  if (r.status !== 200) throw new Error(`save: ${r.status} ${r.text}`)
}

async function openMonitor(page, examId, opts) {
  await loginStaffInPage(page, ADMIN)
  await page.goto(`/admin/monitor/${examId}`, opts)
  await waitTitle(page, 'Monitor Peserta Ujian - Kelvara')
  await page.locator('[data-test="monitor-table"]').waitFor()
}
const row = (page, s) => page.locator(`[data-test="monitor-row"][data-siswa="${s.id}"]`)
const monitorRead = (page, examId) => page.waitForResponse((r) => r.url().endsWith(`/api/admin/monitor/${examId}`) && r.request().method() === 'GET')

test('students started and saving through the API appear with progress, score, filters and sorting', async () => {
  const ex = await runningExam(['Dewi Monitor', 'Bima Monitor', 'Citra Monitor', 'Agus Monitor'])
  const [dewi, bima, citra] = ex.students
  const a = await startAttempt(ex.examId, dewi)
  await submitThroughApi(ex.examId, a.token, Object.fromEntries(ex.soalIds.map((id) => [id, 'a'])))
  const b = await startAttempt(ex.examId, bima)
  await save(ex.examId, b, ex.soalIds[0], 'a')
  await save(ex.examId, b, ex.soalIds[1], 'b')
  const c = await startAttempt(ex.examId, citra)
  await save(ex.examId, c, ex.soalIds[0], 'a')

  const page = await newPage(browser)
  await openMonitor(page, ex.examId)
  await page.locator('[data-test="monitor-title"]', { hasText: ex.title }).waitFor()
  assert.equal(await page.locator('[data-test="exam-picker"]').inputValue(), String(ex.examId), 'the address chooses the exam')
  assert.equal(await page.locator('[data-test="stat-total"]').innerText(), '3')
  assert.equal(await page.locator('[data-test="stat-ongoing"]').innerText(), '2')
  assert.equal(await page.locator('[data-test="stat-completed"]').innerText(), '1')
  assert.match(await page.locator('[data-test="monitor-status"]').innerText(), /Durasi: 60 menit · Status: Aktif/)

  assert.equal(await row(page, dewi).locator('[data-test="row-status"]').innerText(), '✅ Selesai')
  assert.equal(await row(page, dewi).locator('[data-test="progress"]').innerText(), '4/4')
  assert.equal(await row(page, dewi).locator('[data-test="row-score"]').innerText(), '100.0')
  assert.equal(await row(page, bima).locator('[data-test="row-status"]').innerText(), '🟢 Mengerjakan')
  assert.equal(await row(page, bima).locator('[data-test="progress"]').innerText(), '2/4')
  assert.equal(await row(page, citra).locator('[data-test="progress"]').innerText(), '1/4')
  assert.equal(await row(page, bima).locator('[data-test="row-device"]').innerText(), '—')
  await row(page, citra).getByRole('button', { name: 'Kick' }).waitFor()
  await row(page, dewi).getByRole('button', { name: 'Reset' }).waitFor()

  const names = async () => page.locator('[data-test="monitor-row"] td:nth-child(3)').allInnerTexts()
  // The server's order: ongoing first, then by name.
  assert.deepEqual(await names(), ['Bima Monitor', 'Citra Monitor', 'Dewi Monitor'])
  await page.locator('[data-test="sort-nama"]').click()
  await page.locator('[data-test="sort-nama"]').click()
  assert.deepEqual(await names(), ['Dewi Monitor', 'Citra Monitor', 'Bima Monitor'])
  await page.locator('[data-test="sort-score"]').click()
  assert.equal((await names())[2], 'Dewi Monitor', 'an absent score counts as 0')

  await page.locator('[data-test="monitor-status-filter"]').selectOption('ongoing')
  assert.deepEqual((await names()).sort(), ['Bima Monitor', 'Citra Monitor'])
  await page.locator('[data-test="monitor-search"]').fill(citra.siswa_id.toUpperCase())
  assert.deepEqual(await names(), ['Citra Monitor'])
  await page.locator('[data-test="monitor-search"]').fill('tidak ada')
  await page.locator('[data-test="monitor-empty"]').waitFor()
  await page.locator('[data-test="monitor-search"]').fill('')
  await page.locator('[data-test="monitor-status-filter"]').selectOption('')
  await screenshot(page, 'monitor-desktop')

  const phone = await newPage(browser, { viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true })
  await openMonitor(phone, ex.examId)
  await row(phone, bima).waitFor()
  await screenshot(phone, 'monitor-phone')
  assert.deepEqual([...page.errors, ...phone.errors], [])
})

test('every proctor action changes the database; the selection goes with the exam', async () => {
  const ex = await runningExam(['Eka Aksi', 'Fani Aksi', 'Gilang Aksi', 'Hana Aksi'])
  const [eka, fani, gilang, hana] = ex.students
  const attempts = {}
  for (const s of ex.students) attempts[s.id] = await startAttempt(ex.examId, s)
  await save(ex.examId, attempts[fani.id], ex.soalIds[0], 'a')
  const page = await newPage(browser)
  await openMonitor(page, ex.examId)
  await row(page, eka).waitFor()
  const startedAt = (s) => psql(`SELECT extract(epoch FROM started_at)::bigint FROM peserta_ujian WHERE ujian_id = :'u' AND siswa_id = :'s';`, { u: String(ex.examId), s: String(s.id) })

  // Extra time: the attempt's start moves 10 minutes later.
  const before = Number(startedAt(eka))
  await row(page, eka).locator('[data-test="act-extend"]').hover()
  await row(page, eka).locator('[data-test="extend-10"]').click()
  await waitToast(page, `Waktu ${eka.nama} ditambah 10 menit`)
  assert.equal(Number(startedAt(eka)) - before, 600)

  // Force finish: scored and closed.
  await row(page, fani).locator('[data-test="act-finish"]').click()
  await answerConfirmation(page, { title: 'Force Finish Ujian', message: `Force finish ujian ${fani.nama}? Jawaban akan dinilai otomatis.`, press: 'Force Finish' })
  await waitToast(page, `${fani.nama} force finished. Score: 25.0`)
  assert.equal(attemptStatus(ex.examId, fani.id), 'completed')
  await row(page, fani).locator('[data-test="row-status"]', { hasText: '✅ Selesai' }).waitFor()

  // Kick: the attempt is closed and the student blocked.
  await row(page, gilang).locator('[data-test="act-kick"]').click()
  await answerConfirmation(page, { title: 'Kick Peserta', message: `Keluarkan ${gilang.nama} dari ujian?`, press: 'Kick' })
  await waitToast(page, `${gilang.nama} berhasil dikeluarkan`)
  assert.equal(attemptStatus(ex.examId, gilang.id), 'kicked')
  assert.equal(psql(`SELECT status FROM siswa WHERE id = :'id';`, { id: String(gilang.id) }), 'blocked')

  // Reset of one: the row and its answers go.
  await row(page, gilang).locator('[data-test="act-reset"]').click()
  await answerConfirmation(page, { title: 'Reset Ujian', message: `Reset ujian ${gilang.nama}? Semua jawaban akan DIHAPUS dan peserta bisa mengulang.`, press: 'Reset' })
  await waitToast(page, `Ujian ${gilang.nama} berhasil direset`)
  assert.equal(attemptStatus(ex.examId, gilang.id), '')
  await row(page, gilang).waitFor({ state: 'detached' })

  // Pause and resume switch the exam.
  await page.locator('[data-test="pause-resume"]').click()
  await answerConfirmation(page, { title: 'Pause Ujian', message: 'Pause ujian ini?', press: 'Pause' })
  await waitToast(page, 'Ujian berhasil di-pause')
  assert.equal(psql(`SELECT is_active FROM ujian WHERE id = :'id';`, { id: String(ex.examId) }), 'f')
  await page.locator('[data-test="monitor-status"]', { hasText: 'Di-pause' }).waitFor()
  await page.locator('[data-test="pause-resume"]', { hasText: '▶ Resume Ujian' }).click()
  await answerConfirmation(page, { title: 'Resume Ujian', message: 'Resume ujian ini?', press: 'Resume' })
  await waitToast(page, 'Ujian berhasil di-resume')
  assert.equal(psql(`SELECT is_active FROM ujian WHERE id = :'id';`, { id: String(ex.examId) }), 't')

  // Force finish of everyone still working (Eka and Hana).
  await page.locator('[data-test="finish-all"]', { hasText: 'Force Finish All (2)' }).click()
  await answerConfirmation(page, {
    title: 'Force Finish Semua', message: 'Force finish SEMUA peserta yang sedang mengerjakan? Semua jawaban akan dinilai otomatis.', press: 'Force Finish All',
  })
  await waitToast(page, '2 peserta berhasil di-force finish')
  for (const s of [eka, hana]) assert.equal(attemptStatus(ex.examId, s.id), 'completed')
  await page.locator('[data-test="finish-all"]:disabled').waitFor()

  // Bulk reset of two selected rows.
  await row(page, eka).getByRole('checkbox').click()
  await row(page, hana).getByRole('checkbox').click()
  await page.locator('[data-test="bulk-reset"]', { hasText: 'Bulk Reset (2)' }).click()
  await answerConfirmation(page, { title: 'Bulk Reset Ujian', message: 'Reset ujian untuk 2 peserta terpilih? Semua jawaban mereka akan DIHAPUS.', press: 'Reset Semua' })
  await waitToast(page, '2 ujian peserta berhasil direset')
  for (const s of [eka, hana]) assert.equal(attemptStatus(ex.examId, s.id), '')
  assert.equal(attemptStatus(ex.examId, fani.id), 'completed', 'an unselected row stays')
  await page.locator('[data-test="bulk-reset"]').waitFor({ state: 'detached' })

  // A selection is dropped when another exam is chosen.
  await row(page, fani).getByRole('checkbox').click()
  await page.locator('[data-test="bulk-reset"]').waitFor()
  await page.locator('[data-test="exam-picker"]').selectOption('')
  await page.locator('[data-test="monitor-none"]').waitFor()
  const read = monitorRead(page, ex.examId)
  await page.locator('[data-test="exam-picker"]').selectOption(String(ex.examId))
  await read
  await row(page, fani).waitFor()
  assert.equal(await page.locator('[data-test="bulk-reset"]').count(), 0)
  assert.deepEqual(page.errors, [])
})

test('a device\'s heartbeat shows the green shield and a warning reaches its next poll', async () => {
  const ex = await runningExam(['Indra Device'])
  const [indra] = ex.students
  const attempt = await startAttempt(ex.examId, indra)
  const device = new Device(attempt.token, `e2e-device-${ex.examId}`)
  await device.heartbeat({ kioskActive: true, battery: 73 })
  const page = await newPage(browser)
  await openMonitor(page, ex.examId)
  const shield = row(page, indra).locator('[data-test="device-shield"]')
  await shield.waitFor()
  assert.equal(await shield.getAttribute('class'), 'shield-green')
  assert.equal(await shield.getAttribute('title'), `Device: ${device.id}`)
  assert.match(await shield.innerText(), /^🛡️🔒\s?73%$/)

  await row(page, indra).locator('[data-test="act-device"]').hover()
  await row(page, indra).locator('[data-test="cmd-warn_popup"]').click()
  await waitToast(page, `Perintah 'warn_popup' dikirim ke ${indra.nama}`)
  const got = await device.poll()
  assert.equal(got.command, 'warn_popup')
  assert.deepEqual(got.payload, { message: 'Harap fokus dan jangan melakukan kecurangan!' })
  assert.equal(await device.poll(), null, 'a command is delivered once')
  assert.deepEqual(page.errors, [])
})

test('the score board ranks by score and marks a rank change from the second reading on', async () => {
  const ex = await runningExam(['Joko Skor', 'Kiki Skor', 'Lina Skor', 'Mira Skor'])
  const [joko, kiki, lina, mira] = ex.students
  const answers = (n) => Object.fromEntries(ex.soalIds.map((id, i) => [id, i < n ? 'a' : 'b']))
  await submitThroughApi(ex.examId, (await startAttempt(ex.examId, joko)).token, answers(4))
  await submitThroughApi(ex.examId, (await startAttempt(ex.examId, kiki)).token, answers(3))
  await submitThroughApi(ex.examId, (await startAttempt(ex.examId, lina)).token, answers(1))
  await startAttempt(ex.examId, mira)

  const page = await newPage(browser)
  await loginStaffInPage(page, ADMIN)
  await page.goto('/admin/live-skor')
  await waitTitle(page, 'Live Skor - Kelvara')
  await page.locator('[data-test="skor-none"]').waitFor()
  const first = monitorRead(page, ex.examId)
  await page.locator('[data-test="exam-picker"]').selectOption(String(ex.examId))
  await first
  await page.locator('[data-test="skor-row"]').first().waitFor()
  const names = async () => page.locator('[data-test="skor-row"] td:nth-child(3)').allInnerTexts()
  assert.deepEqual(await names(), ['Joko Skor', 'Kiki Skor', 'Lina Skor', 'Mira Skor'])
  assert.deepEqual(await page.locator('[data-test="row-rank"]').allInnerTexts(), ['🥇', '🥈', '🥉', '4'])
  assert.equal(await page.locator('[data-test="podium-1"]').innerText().then((t) => t.includes('Joko Skor') && t.includes('100.0')), true)
  assert.match(await page.locator('[data-test="skor-row"]', { hasText: 'Mira Skor' }).locator('[data-test="row-score"]').innerText(), /mengerjakan\.\.\./)
  assert.equal(await page.locator('[data-test="rank-move"]').count(), 0, 'no marker on the first reading')

  await page.locator('[data-test="sort-nama"]').click()
  assert.deepEqual(await names(), ['Joko Skor', 'Kiki Skor', 'Lina Skor', 'Mira Skor'])
  await page.locator('[data-test="sort-nama"]').click()
  assert.deepEqual(await names(), ['Mira Skor', 'Lina Skor', 'Kiki Skor', 'Joko Skor'])
  await page.locator('[data-test="sort-score"]').click()
  assert.equal((await page.locator('[data-test="sort-score"]').textContent()).trim(), 'Skor ↓')

  // Lina overtakes Kiki and Joko before the next reading.
  psql(`UPDATE peserta_ujian SET score = 100.5 WHERE ujian_id = :'u' AND siswa_id = :'s';`, { u: String(ex.examId), s: String(lina.id) })
  await page.locator('[data-test="skor-row"]', { hasText: 'Lina Skor' }).locator('[data-test="rank-move"]', { hasText: '▲+2' })
    .waitFor({ timeout: 30000 })
  assert.deepEqual((await names()).slice(0, 3), ['Lina Skor', 'Joko Skor', 'Kiki Skor'])
  await page.locator('[data-test="skor-row"]', { hasText: 'Kiki Skor' }).locator('[data-test="rank-move"]', { hasText: '▼1' }).waitFor()
  await screenshot(page, 'live-skor')
  assert.deepEqual(page.errors, [])
})
