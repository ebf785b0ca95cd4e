// The live monitor and the score board over an exam of PARTICIPANTS rows
// (run through monitor.sh). The pages' 10-second timer runs on Playwright's
// fake clock, so RELOADS readings take no wall-clock minutes. Prints, per
// page, against its bound:
//   reload  the timer's tick to the changed row shown (median), with the
//           server's reply time of the same reading beside it;
//   heap    JavaScript heap after the last reload over the heap after the
//           first (each after a forced garbage collection).
import { launchBrowser, newPage, loginStaffInPage, ADMIN, psql } from '../../tests/e2e/lib/env.mjs'
import { makeExam, choiceQuestions } from '../../tests/e2e/fixtures.mjs'

const PARTICIPANTS = Number(process.env.PARTICIPANTS || 1000)
const RELOADS = Number(process.env.RELOADS || 30)
const RELOAD_BOUND_MS = 150
const HEAP_BOUND = 1.2

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  const m = s.length >> 1
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2
}
let failed = false
function report(what, value, bound, unit, extra = '') {
  const ok = value <= bound
  if (!ok) failed = true
  const f = (v) => (unit === 'ms' ? `${v.toFixed(1)} ms` : `${v.toFixed(3)}×`)
  console.log(`${what.padEnd(34)} ${f(value).padStart(10)}   bound ${f(bound).padStart(9)}   ${ok ? 'OK' : 'OVER'}${extra}`)
}

// ---- the exam: one student through the API, the rest straight in SQL

const ex = await makeExam({ questions: choiceQuestions(20) })
const level = psql(`SELECT level_id FROM groups WHERE id = :'g';`, { g: String(ex.groupId) })
psql(`
INSERT INTO siswa (siswa_id, nama, password_plain, level_id, group_id, status, created_at, updated_at)
SELECT 'BM-' || lpad(n::text, 5, '0'), 'Peserta Bench ' || n, 'pw', :'level'::int, :'grp'::int, 'active', NOW(), NOW()
FROM generate_series(2, :'n'::int) AS n;
INSERT INTO peserta_ujian (ujian_id, siswa_id, status, started_at, submitted_at, score, created_at)
SELECT :'exam'::int, s.id,
       CASE s.id % 4 WHEN 0 THEN 'not_started' WHEN 1 THEN 'completed' ELSE 'ongoing' END,
       CASE WHEN s.id % 4 = 0 THEN NULL ELSE NOW() - interval '20 minutes' END,
       CASE WHEN s.id % 4 = 1 THEN NOW() ELSE NULL END,
       CASE WHEN s.id % 4 = 0 THEN NULL ELSE (s.id * 37) % 101 END, NOW()
FROM siswa s WHERE s.siswa_id LIKE 'BM-%' OR s.id = :'first'::int
ON CONFLICT (ujian_id, siswa_id) DO NOTHING;
INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text)
SELECT p.ujian_id, p.siswa_id, q.id, '"a"'
FROM peserta_ujian p JOIN soal q ON q.bank_id = :'bank'::int
WHERE p.ujian_id = :'exam'::int AND p.status <> 'not_started' AND q.id % 20 < p.siswa_id % 20;
`, { level, grp: String(ex.groupId), n: String(PARTICIPANTS), exam: String(ex.examId), first: String(ex.student.id), bank: String(ex.bankId) })
const rows = Number(psql(`SELECT COUNT(*) FROM peserta_ujian WHERE ujian_id = :'e';`, { e: String(ex.examId) }))
console.log(`exam ${ex.examId}: ${rows} participants, ${RELOADS} reloads per page`)

// The row whose score each reading changes, so that every reload renders.
const marked = Number(psql(`SELECT siswa_id FROM peserta_ujian WHERE ujian_id = :'e' AND status = 'completed' ORDER BY siswa_id LIMIT 1;`, { e: String(ex.examId) }))
const setScore = (v) => psql(`UPDATE peserta_ujian SET score = :'v'::float WHERE ujian_id = :'e' AND siswa_id = :'s';`, { v: String(v), e: String(ex.examId), s: String(marked) })

const browser = await launchBrowser()
try {
  for (const target of ['monitor', 'skor']) {
    const page = await newPage(browser)
    await loginStaffInPage(page, ADMIN)
    await page.clock.install()
    const cdp = await page.context().newCDPSession(page)
    const heap = async () => {
      await cdp.send('HeapProfiler.collectGarbage')
      return (await cdp.send('Runtime.getHeapUsage')).usedSize
    }
    const serverTimes = []
    page.on('requestfinished', (r) => {
      if (r.url().endsWith(`/api/admin/monitor/${ex.examId}`)) serverTimes.push(r.timing().responseEnd - r.timing().requestStart)
    })
    if (target === 'monitor') {
      await page.goto(`/admin/monitor/${ex.examId}`)
    } else {
      await page.goto('/admin/live-skor')
      await page.locator(`[data-test="exam-picker"] option[value="${ex.examId}"]`).waitFor({ state: 'attached' })
      await page.locator('[data-test="exam-picker"]').selectOption(String(ex.examId))
    }
    const cell = target === 'monitor'
      ? `[data-test="monitor-row"][data-siswa="${marked}"] [data-test="row-score"]`
      : `[data-test="skor-row"][data-siswa="${marked}"] [data-test="row-score"]`
    await page.locator(cell).waitFor({ timeout: 60000 })

    const times = []
    let firstHeap = 0
    for (let i = 1; i <= RELOADS; i++) {
      const value = (1000 + i).toFixed(1)
      setScore(1000 + i)
      const t0 = performance.now()
      await page.clock.runFor(10000)
      await page.waitForFunction(([sel, v]) => document.querySelector(sel)?.textContent.trim() === v, [cell, value], { polling: 5, timeout: 60000 })
      times.push(performance.now() - t0)
      if (i === 1) firstHeap = await heap()
    }
    const lastHeap = await heap()
    const label = target === 'monitor' ? 'monitor' : 'score board'
    report(`${label}: reload to render, median`, median(times), RELOAD_BOUND_MS, 'ms',
      `   (server reply median ${median(serverTimes.slice(1)).toFixed(1)} ms, max render ${Math.max(...times).toFixed(1)} ms)`)
    report(`${label}: heap last / first reload`, lastHeap / firstHeap, HEAP_BOUND, 'x',
      `   (${(firstHeap / 1048576).toFixed(1)} MB → ${(lastHeap / 1048576).toFixed(1)} MB)`)
    if (page.errors.length) {
      failed = true
      console.log('page errors:', page.errors)
    }
    await page.context().close()
  }
} finally {
  await browser.close()
}
process.exit(failed ? 1 : 0)
