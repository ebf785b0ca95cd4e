// The answer, score and item statistics pages in Chromium against the real
// server (run through evaluasi.sh), over an exam of PARTICIPANTS completed
// attempts of a 60-question bank, every attempt holding 60 judged answers.
// Prints, against its bound:
//   answers  click on "Lihat Jawaban" to the grouped table (median), one
//            student's answer table opened (median), heap after the load;
//   scores   a search keystroke to the filtered table (median);
//   items    click on "Lihat Statistik" to the last question card (median).
import { launchBrowser, newPage, loginStaffInPage, ADMIN, psql } from '../../tests/e2e/lib/env.mjs'
import { makeExam, choiceQuestions } from '../../tests/e2e/fixtures.mjs'

const PARTICIPANTS = Number(process.env.PARTICIPANTS || 1000)
const ROUNDS = Number(process.env.ROUNDS || 5)
const QUESTIONS = 60

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  const m = Math.floor(s.length / 2)
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2
}
let failed = false
function report(what, value, bound, unit, extra = '') {
  const ok = value <= bound
  if (!ok) failed = true
  const f = (v) => `${v.toFixed(1)} ${unit}`
  console.log(`${what.padEnd(40)} ${f(value).padStart(12)}   bound ${f(bound).padStart(10)}   ${ok ? 'OK' : 'OVER'}${extra}`)
}

// ---- the exam: one student through the API, the rest straight in SQL

const ex = await makeExam({ questions: choiceQuestions(QUESTIONS) })
const level = psql(`SELECT level_id FROM groups WHERE id = :'g';`, { g: String(ex.groupId) })
psql(`
INSERT INTO siswa (siswa_id, nama, password_plain, level_id, group_id, status, created_at, updated_at)
SELECT 'EV-' || lpad(n::text, 5, '0'), 'Peserta Evaluasi ' || n, 'pw', :'level'::int, :'grp'::int, 'active', NOW(), NOW()
FROM generate_series(2, :'n'::int) AS n;
INSERT INTO peserta_ujian (ujian_id, siswa_id, status, started_at, submitted_at, score, created_at)
SELECT :'exam'::int, s.id, 'completed', NOW() - interval '50 minutes', NOW() - (s.id % 30) * interval '1 minute',
       (s.id * 37) % 101, NOW()
FROM siswa s WHERE s.siswa_id LIKE 'EV-%' OR s.id = :'first'::int
ON CONFLICT (ujian_id, siswa_id) DO NOTHING;
INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text, is_correct, nilai, is_submitted)
SELECT p.ujian_id, p.siswa_id, q.id, CASE WHEN (p.siswa_id + q.id) % 3 = 0 THEN '"b"' ELSE '"a"' END,
       (p.siswa_id + q.id) % 3 <> 0, CASE WHEN (p.siswa_id + q.id) % 3 = 0 THEN 0 ELSE 1 END, true
FROM peserta_ujian p JOIN soal q ON q.bank_id = :'bank'::int
WHERE p.ujian_id = :'exam'::int
ON CONFLICT DO NOTHING;
`, { level, grp: String(ex.groupId), n: String(PARTICIPANTS), exam: String(ex.examId), first: String(ex.student.id), bank: String(ex.bankId) })
const answers = Number(psql(`SELECT COUNT(*) FROM jawaban_ujian WHERE ujian_id = :'e';`, { e: String(ex.examId) }))
console.log(`exam ${ex.examId}: ${PARTICIPANTS} participants, ${answers} answers, ${ROUNDS} rounds`)

// Time inside the page from an action to the frame where `done` holds, so
// that the driver's own round trips do not count.
function inPage(page, action, done, arg) {
  return page.evaluate(([a, d, x]) => new Promise((resolve) => {
    const act = new Function('x', a)
    const check = new Function('x', d)
    const t0 = performance.now()
    act(x)
    const tick = () => (check(x) ? resolve(performance.now() - t0) : requestAnimationFrame(tick))
    requestAnimationFrame(tick)
  }), [action, done, arg])
}

const browser = await launchBrowser()
try {
  const page = await newPage(browser)
  await loginStaffInPage(page, ADMIN)
  const cdp = await page.context().newCDPSession(page)
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage')
    return (await cdp.send('Runtime.getHeapUsage')).usedSize
  }
  const examRow = `[data-test="exam-row"][data-ujian="${ex.examId}"]`
  // Server reply times of the per-exam reads, printed beside the page times.
  const replies = { jawaban: [], nilai: [], statistik: [] }
  page.on('requestfinished', (r) => {
    const u = new URL(r.url())
    const kind = u.pathname === '/api/admin/jawaban' && u.searchParams.get('ujian_id') ? 'jawaban'
      : u.pathname === '/api/admin/nilai' && u.searchParams.get('ujian_id') ? 'nilai'
        : u.pathname === `/api/admin/statistik/${ex.bankId}` ? 'statistik' : ''
    if (kind) replies[kind].push(r.timing().responseEnd - r.timing().requestStart)
  })
  const server = (kind) => `   (server reply median ${median(replies[kind]).toFixed(1)} ms)`

  // Answers: load and group, then one student opened.
  await page.goto('/admin/jawaban')
  const loads = []
  const opens = []
  let heapAfter = 0
  for (let i = 0; i < ROUNDS; i++) {
    await page.locator(examRow).waitFor()
    const t0 = performance.now()
    await page.locator(`${examRow} [data-test="exam-open"]`).click()
    await page.locator('[data-test="jawaban-title"]', { hasText: `— ${PARTICIPANTS} siswa` }).waitFor({ timeout: 120000 })
    loads.push(performance.now() - t0)
    if (i === 0) heapAfter = await heap()
    opens.push(await inPage(page,
      "document.querySelectorAll('[data-test=\"student-row\"]')[x].click()",
      "return document.querySelectorAll('[data-test=\"answer-row\"]').length === 60", i))
    await page.locator('[data-test="student-row"]').nth(i).click()
    await page.locator('[data-test="answer-row"]').first().waitFor({ state: 'detached' })
    await page.locator('[data-test="back"]').click()
  }
  report('answers: loaded and grouped, median', median(loads), 2000, 'ms', server('jawaban'))
  report('answers: one student opened, median', median(opens), 100, 'ms')
  report('answers: heap after the load', heapAfter / 1048576, 200, 'MiB')

  // Scores: search keystrokes.
  await page.goto('/admin/nilai')
  await page.locator(`${examRow} [data-test="exam-open"]`).click()
  await page.locator('[data-test="nilai-row"]').nth(PARTICIPANTS - 1).waitFor({ timeout: 120000 })
  const keys = []
  for (const text of ['e', 'ev', 'ev-', 'ev-0', 'ev-00', 'ev-001', 'ev-0012', '', 'peserta evaluasi 9', '']) {
    // Shown when every row matches (no text: all rows are back).
    keys.push(await inPage(page,
      "const el = document.querySelector('[data-test=\"row-search\"]'); el.value = x[0]; el.dispatchEvent(new Event('input'))",
      "const rows = [...document.querySelectorAll('[data-test=\"nilai-row\"]')];" +
      "return x[0] === '' ? rows.length === x[1] : rows.length > 0 && rows.every((tr) => tr.textContent.toLowerCase().includes(x[0]))",
      [text, PARTICIPANTS]))
  }
  report('scores: search keystroke, median', median(keys), 100, 'ms')

  // Item statistics of the bank.
  await page.goto('/admin/statistik')
  const renders = []
  for (let i = 0; i < ROUNDS; i++) {
    const bankRow = page.locator(`[data-test="bank-row"][data-bank="${ex.bankId}"]`)
    await bankRow.waitFor()
    const t0 = performance.now()
    await bankRow.locator('[data-test="bank-open"]').click()
    await page.locator('[data-test="soal-card"]').nth(QUESTIONS - 1).locator('[data-test="dist-line"]').nth(2).waitFor({ timeout: 120000 })
    renders.push(performance.now() - t0)
    await page.locator('[data-test="back"]').click()
  }
  report('items: statistics rendered, median', median(renders), 1500, 'ms', server('statistik'))
  if (page.errors.length) {
    failed = true
    console.log('page errors:', page.errors)
  }
} finally {
  await browser.close()
}
process.exit(failed ? 1 : 0)
