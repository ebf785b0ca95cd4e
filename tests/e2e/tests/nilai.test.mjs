// The answer and score pages over a finished exam: answers grouped per
// student with their verdicts, the status filter and the search; re-scoring
// one and all, the annulment, the difficulty-weighted and right/wrong/empty
// scores and the score workbook.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { ADMIN, psql, launchBrowser, newPage, screenshot, loginStaffInPage } from '../lib/env.mjs'
import { unique, waitToast, recordRequests, downloadOf, scratchDir, waitTitle, openDialog } from '../lib/admin.mjs'
import { makeExam, addStudent, startAttempt, submitThroughApi } from '../fixtures.mjs'
import { until } from '../lib/exam.mjs'

let browser
let ex // the finished exam
let dewi // two right of four, an essay in HTML tags, exam number in capitals
let eko // four right of four

const QUESTIONS = [
  ...[1, 2, 3, 4].map((i) => ({ tipe_soal: 'pg', pertanyaan: `<p>Soal nilai ${i}</p>`, opsi: { a: 'Satu', b: 'Dua', c: 'Tiga' }, kunci_jawaban: ['a'] })),
  { tipe_soal: 'essay', pertanyaan: '<p>Jelaskan.</p>', kunci_jawaban: ['Penjelasan'] },
]

before(async () => {
  browser = await launchBrowser()
  // A semicolon in the title reaches the score workbook's file name.
  ex = await makeExam({ questions: QUESTIONS, title: `Ujian ${unique('nilai')}; Kelas 7` })
  dewi = ex.student
  const upper = `UP-${dewi.siswa_id}`.toUpperCase()
  psql(`UPDATE siswa SET siswa_id = :'sid', nama = 'Dewi Nilai' WHERE id = :'id';`, { sid: upper, id: dewi.id })
  Object.assign(dewi, { siswa_id: upper, nama: 'Dewi Nilai' })
  eko = await addStudent(ex, { siswa_id: unique('eko'), password: 'Pw-eko-nilai', nama: 'Eko Nilai' })
  const [q1, q2, q3, q4, essay] = ex.soalIds
  const a = await startAttempt(ex.examId, dewi)
  await submitThroughApi(ex.examId, a.token, { [q1]: 'a', [q2]: 'a', [q3]: 'b', [q4]: 'c', [essay]: '<b>tebal</b> & <i>miring</i>' })
  const b = await startAttempt(ex.examId, eko)
  await submitThroughApi(ex.examId, b.token, { [q1]: 'a', [q2]: 'a', [q3]: 'a', [q4]: 'a' })
})
after(async () => { await browser?.close() })

async function openExam(page, path, title, button) {
  await loginStaffInPage(page, ADMIN)
  await page.goto(path)
  await waitTitle(page, `${title} - Kelvara`)
  const examRow = page.locator(`[data-test="exam-row"][data-ujian="${ex.examId}"]`)
  await examRow.getByRole('button', { name: button }).click()
}

const scoreOf = (s) => Number(psql(`SELECT score FROM peserta_ujian WHERE ujian_id = :'u' AND siswa_id = :'s';`, { u: ex.examId, s: s.id }))

test('answers are grouped per student; an unjudged answer counts only in the total; the status filter reloads', async () => {
  const page = await newPage(browser)
  const reads = recordRequests(page, 'GET', '/api/admin/jawaban')
  await loginStaffInPage(page, ADMIN)
  await page.goto('/admin/jawaban')
  await waitTitle(page, 'Jawaban Peserta - Kelvara')
  const examRow = page.locator(`[data-test="exam-row"][data-ujian="${ex.examId}"]`)
  assert.equal(await examRow.locator('[data-test="exam-progress"]').innerText(), '2/2')
  // A date range before the exam's day hides it; clearing shows it again.
  await page.locator('[data-test="filter-to"]').fill('2001-01-31')
  await examRow.waitFor({ state: 'detached' })
  await page.getByRole('button', { name: 'Clear Filter' }).click()
  await screenshot(page, 'jawaban-exams')
  await examRow.getByRole('button', { name: 'Lihat Jawaban' }).click()

  await page.locator('[data-test="jawaban-title"]', { hasText: `Ujian: ${ex.title} — 2 siswa` }).waitFor()
  const row = (s) => page.locator(`[data-test="student-row"][data-siswa="${s.id}"]`)
  const counts = async (s) => [
    await row(s).locator('[data-test="count-benar"]').innerText(),
    await row(s).locator('[data-test="count-salah"]').innerText(),
    await row(s).locator('[data-test="count-total"]').innerText(),
  ]
  assert.deepEqual(await counts(dewi), ['2', '2', '5'], 'the essay is neither right nor wrong')
  assert.deepEqual(await counts(eko), ['4', '0', '4'])

  await row(dewi).click()
  const answers = page.locator('[data-test="answer-row"]')
  await answers.nth(4).waitFor()
  const essay = answers.filter({ hasText: 'Essay' })
  assert.equal(await essay.locator('[data-test="answer-text"]').innerText(), '<b>tebal</b> & <i>miring</i>', 'shown as text')
  assert.equal(await essay.locator('[data-test="answer-mark"]').innerText(), '-')
  assert.equal(await essay.locator('[data-test="answer-key"]').innerText(), 'Penjelasan')
  assert.deepEqual(await answers.locator('[data-test="answer-mark"]').allInnerTexts(), ['✓', '✓', '✗', '✗', '-'])
  assert.equal(await answers.nth(2).locator('[data-test="answer-text"]').innerText(), 'b')
  assert.equal(await answers.nth(2).locator('[data-test="answer-key"]').innerText(), 'a')
  await screenshot(page, 'jawaban-student')

  await page.locator('[data-test="filter-status"]').selectOption('salah')
  await until(() => reads.some((r) => r.url.searchParams.get('status') === 'salah'), 'the reload with the status')
  await row(eko).waitFor({ state: 'detached' })
  assert.deepEqual(await counts(dewi), ['0', '2', '2'])
  await page.locator('[data-test="filter-status"]').selectOption('')
  await row(eko).waitFor()

  // A lower-case search finds the exam number written in capitals.
  await page.locator('[data-test="row-search"]').fill(dewi.siswa_id.toLowerCase())
  await row(eko).waitFor({ state: 'detached' })
  await row(dewi).waitFor()
  await page.locator('[data-test="row-search"]').fill('tidak ada siapa pun')
  await page.locator('[data-test="jawaban-empty"]', { hasText: 'Tidak ada data' }).waitFor()
  await page.locator('[data-test="row-search"]').fill('')

  const dir = scratchDir('jawaban')
  try {
    const saved = await downloadOf(page, () => page.locator('[data-test="export-skor"]').click(), dir.dir)
    assert.match(saved.name, /^Tabel_skor_Ujian_nilai-[\w-]+_Kelas_7_\d{8}\.xlsx$/)
  } finally {
    dir.remove()
  }
  await page.getByRole('button', { name: '← Kembali' }).click()
  await page.locator('[data-test="exam-table"]').waitFor()
  assert.deepEqual(page.errors, [])
})

test('score page: ranks, re-scoring one and all, annulment set and cleared', async () => {
  const page = await newPage(browser)
  await openExam(page, '/admin/nilai', 'Nilai Peserta', 'Lihat Nilai')
  const row = (s) => page.locator(`[data-test="nilai-row"][data-siswa="${s.id}"]`)
  await row(dewi).waitFor()
  assert.equal(await row(eko).locator('[data-test="rank"]').innerText(), '🏆 1')
  const ekoScore = scoreOf(eko)
  assert.equal(await row(eko).locator('[data-test="score"]').innerText(), ekoScore.toFixed(1))
  assert.equal(await row(dewi).locator('[data-test="status"]').innerText(), 'Selesai')
  assert.equal(await row(dewi).locator('[data-test="score-irt"]').innerText(), '—')
  assert.equal(await page.locator('[data-test="stat-total"]').innerText(), '2')
  const dewiScore = scoreOf(dewi)
  assert.ok(dewiScore < ekoScore)
  await screenshot(page, 'nilai-list')

  // One row: a wrong stored score is worked out again.
  psql(`UPDATE peserta_ujian SET score = 1 WHERE ujian_id = :'u' AND siswa_id = :'s';`, { u: ex.examId, s: eko.id })
  await row(eko).locator('[data-test="rescore"]').click()
  await until(() => scoreOf(eko) === ekoScore, 'the re-scored attempt')
  await row(eko).locator('[data-test="score"]', { hasText: ekoScore.toFixed(1) }).waitFor()

  // All rows, after the browser's confirmation.
  psql(`UPDATE peserta_ujian SET score = 3 WHERE ujian_id = :'u';`, { u: ex.examId })
  let asked = ''
  page.once('dialog', (d) => { asked = d.message(); d.accept() })
  await page.locator('[data-test="rescore-all"]').click()
  await waitToast(page, 'Semua nilai berhasil dihitung ulang')
  assert.match(asked, /^Hitung Ulang nilai akan mereset nilai yang sudah ada/)
  assert.equal(scoreOf(eko), ekoScore)
  assert.equal(scoreOf(dewi), dewiScore)
  await row(dewi).locator('[data-test="score"]', { hasText: dewiScore.toFixed(1) }).waitFor()

  // Annul the two questions Dewi got wrong: her score rises.
  const saves = recordRequests(page, 'POST', `/api/admin/ujian/${ex.examId}/anulir`)
  await page.locator('[data-test="open-anulir"]').click()
  const dialog = openDialog(page)
  const cards = dialog.locator('[data-test="anulir-card"]')
  await cards.nth(4).waitFor()
  assert.equal(await dialog.locator('[data-test="anulir-foot"]').innerText(), 'Tidak ada soal yang dipilih')
  await cards.nth(2).click()
  await cards.nth(3).locator('input[type="checkbox"]').click()
  await cards.nth(2).locator('[data-test="anulir-reason"]').fill('Kunci salah')
  assert.equal(await dialog.locator('[data-test="anulir-foot"]').innerText(), '2 soal akan dianulir')
  await screenshot(page, 'nilai-anulir')
  await dialog.locator('[data-test="anulir-save"]').click()
  await waitToast(page, 'Soal berhasil dianulir dan nilai dihitung ulang')
  assert.deepEqual(JSON.parse(saves[0].body), {
    items: [{ soal_id: ex.soalIds[2], alasan: 'Kunci salah' }, { soal_id: ex.soalIds[3], alasan: '' }],
  })
  await page.locator('[data-test="anulir-badge"]', { hasText: '2' }).waitFor()
  await page.locator('[data-test="stat-anulir"]', { hasText: '2' }).waitFor()
  const annulled = scoreOf(dewi)
  assert.ok(annulled > dewiScore, 'the wrong answers no longer count')
  await row(dewi).locator('[data-test="score"]', { hasText: annulled.toFixed(1) }).waitFor()

  // Both start ticked; unticking both and saving clears the set.
  await page.locator('[data-test="open-anulir"]').click()
  await dialog.locator('[data-test="anulir-foot"]', { hasText: '2 soal akan dianulir' }).waitFor()
  assert.equal(await cards.nth(2).locator('[data-test="anulir-reason"]').inputValue(), 'Kunci salah')
  await cards.nth(2).click()
  await cards.nth(3).click()
  await dialog.locator('[data-test="anulir-foot"]', { hasText: 'Tidak ada soal yang dipilih' }).waitFor()
  await dialog.locator('[data-test="anulir-save"]').click()
  await until(() => saves.length === 2, 'the second save')
  assert.deepEqual(JSON.parse(saves[1].body), { items: [] })
  await page.locator('[data-test="anulir-badge"]').waitFor({ state: 'detached' })
  assert.equal(psql(`SELECT count(*) FROM soal_anulir WHERE ujian_id = :'u';`, { u: ex.examId }), '0')
  await until(() => scoreOf(dewi) === dewiScore, 'the score without annulment')
  assert.deepEqual(page.errors, [])
})

test('IRT and right/wrong/empty scores, the points kept for the next exam, and the export of one column', async () => {
  const other = await makeExam({ questions: QUESTIONS.slice(0, 2) })
  psql(`UPDATE ujian SET bsk_poin_benar = 2, bsk_poin_salah = 0, bsk_poin_kosong = 0 WHERE id = :'u';`, { u: other.examId })

  const page = await newPage(browser)
  await openExam(page, '/admin/nilai', 'Nilai Peserta', 'Lihat Nilai')
  const row = (s) => page.locator(`[data-test="nilai-row"][data-siswa="${s.id}"]`)
  await row(dewi).waitFor()

  await page.locator('[data-test="calc-irt"]').click()
  await waitToast(page, 'Skor IRT berhasil dihitung untuk 2 siswa')
  const irt = Number(psql(`SELECT score_irt FROM peserta_ujian WHERE ujian_id = :'u' AND siswa_id = :'s';`, { u: ex.examId, s: eko.id }))
  assert.ok(irt > 0)
  await row(eko).locator('[data-test="score-irt"]', { hasText: irt.toFixed(1) }).waitFor()

  // The exam was never calculated: the page's first points.
  const dialog = openDialog(page)
  await page.locator('[data-test="open-bsk"]').click()
  await dialog.locator('[data-test="bsk-loading"]').waitFor({ state: 'detached' })
  const values = async () => Promise.all(['benar', 'salah', 'kosong'].map((k) => dialog.locator(`[data-test="bsk-${k}"]`).inputValue()))
  assert.deepEqual(await values(), ['4', '-2', '-1'])
  assert.equal(await dialog.locator('[data-test="bsk-example-result"]').innerText(), '52.0')
  await dialog.locator('[data-test="bsk-benar"]').fill('5')
  await dialog.locator('[data-test="bsk-salah"]').fill('-1')
  await dialog.locator('[data-test="bsk-kosong"]').fill('0')
  assert.equal(await dialog.locator('[data-test="bsk-example-result"]').innerText(), '72.0')
  await screenshot(page, 'nilai-bsk')
  await dialog.locator('[data-test="bsk-calculate"]').click()
  await waitToast(page, 'Nilai BSK berhasil dihitung untuk 2 siswa (4 soal)')
  // Dewi: 2 right, 2 wrong; the essay does not count.
  await row(dewi).locator('[data-test="score-bsk"]', { hasText: '8.0' }).waitFor()
  await row(eko).locator('[data-test="score-bsk"]', { hasText: '20.0' }).waitFor()

  // The next exam shows 5, −1, 0 until its own stored points arrive.
  let release
  const held = new Promise((r) => { release = r })
  await page.route(`**/api/admin/ujian/${other.examId}/bsk-config`, async (route) => { await held; await route.continue() })
  await page.getByRole('button', { name: '← Kembali' }).click()
  await page.locator(`[data-test="exam-row"][data-ujian="${other.examId}"]`).getByRole('button', { name: 'Lihat Nilai' }).click()
  await page.locator('[data-test="nilai-title"]', { hasText: other.title }).waitFor()
  await page.locator('[data-test="open-bsk"]').click()
  await dialog.locator('[data-test="bsk-loading"]').waitFor()
  assert.deepEqual(await values(), ['5', '-1', '0'])
  release()
  await dialog.locator('[data-test="bsk-loading"]').waitFor({ state: 'detached' })
  assert.deepEqual(await values(), ['2', '0', '0'])
  await dialog.getByRole('button', { name: 'Batal' }).click()
  await page.unroute(`**/api/admin/ujian/${other.examId}/bsk-config`)

  // The export of the first exam with only the IRT score.
  await page.getByRole('button', { name: '← Kembali' }).click()
  await page.locator(`[data-test="exam-row"][data-ujian="${ex.examId}"]`).getByRole('button', { name: 'Lihat Nilai' }).click()
  await row(dewi).waitFor()
  const asked = recordRequests(page, 'GET', '/api/admin/nilai/export')
  await page.locator('[data-test="open-export"]').click()
  await dialog.locator('[data-test="export-biasa"]').uncheck()
  await dialog.locator('[data-test="export-bsk"]').uncheck()
  const dir = scratchDir('nilai')
  try {
    const saved = await downloadOf(page, () => dialog.locator('[data-test="export-download"]').click(), dir.dir)
    assert.equal(asked[0].url.searchParams.get('columns'), 'irt')
    assert.equal(asked[0].url.searchParams.get('ujian_id'), String(ex.examId))
    assert.equal(saved.name, `Rekap_Nilai_${ex.title}.xlsx`, 'the name of the reply header')
  } finally {
    dir.remove()
  }
  await page.locator('[data-test="open-export"]').click()
  await dialog.locator('[data-test="export-irt"]').uncheck()
  assert.equal(await dialog.locator('[data-test="export-download"]').isDisabled(), true)
  await dialog.getByText('Pilih minimal 1 jenis nilai yang akan diekspor').waitFor()
  await screenshot(page, 'nilai-export')
  assert.deepEqual(page.errors, [])
})
