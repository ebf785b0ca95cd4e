// Print pages under load, in headless Chromium against a seeded server:
//   - participant cards of 1,000 students, each with its own photo, printed
//     to PDF (time, page count, peak memory of the browser's processes);
//   - the print preview of a 300-question bank (time to the last rendered
//     question, time to switch the delete mode on).
// Run through bench/web/print.sh.
import assert from 'node:assert/strict'
import { readFileSync, readdirSync } from 'node:fs'
import { launchBrowser, newPage, loginStaffInPage, staffToken, apiCall, psql, ADMIN } from '../../tests/e2e/lib/env.mjs'
import { uniq, createLevel, createGroup, uploadPhoto, printToPdf, pdfInfo } from '../../tests/e2e/lib/print.mjs'

const STUDENTS = Number(process.env.BENCH_STUDENTS || 1000)
const QUESTIONS = Number(process.env.BENCH_QUESTIONS || 300)
const RUNS = Number(process.env.BENCH_RUNS || 3)

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const fmt = (ms) => `${(ms / 1000).toFixed(2)} s`

// Proportional set size of every process below this one (the browser and
// its renderers), in MiB.
function browserPssMiB() {
  const parent = new Map()
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue
    try {
      const ppid = Number(/^PPid:\s+(\d+)/m.exec(readFileSync(`/proc/${d}/status`, 'utf8'))[1])
      parent.set(Number(d), ppid)
    } catch { /* gone */ }
  }
  const below = (pid) => {
    for (let p = parent.get(pid); p; p = parent.get(p)) if (p === process.pid) return true
    return false
  }
  let kib = 0
  for (const pid of parent.keys()) {
    if (!below(pid)) continue
    try {
      kib += Number(/^Pss:\s+(\d+)/m.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))[1])
    } catch { /* gone */ }
  }
  return kib / 1024
}

function sampleMemory() {
  let peak = browserPssMiB()
  const timer = setInterval(() => { peak = Math.max(peak, browserPssMiB()) }, 100)
  return () => { clearInterval(timer); return Math.max(peak, browserPssMiB()) }
}

// Distinct JPEG photos drawn by the browser, as byte buffers.
async function photos(browser, n) {
  const context = await browser.newContext()
  const page = await context.newPage()
  const urls = await page.evaluate((count) => {
    const c = document.createElement('canvas')
    c.width = 120; c.height = 160
    const g = c.getContext('2d')
    const out = []
    for (let i = 0; i < count; i++) {
      g.fillStyle = `hsl(${(i * 37) % 360} 60% 55%)`
      g.fillRect(0, 0, 120, 160)
      g.fillStyle = '#fff'
      g.font = 'bold 28px sans-serif'
      g.fillText(String(i), 10, 90)
      out.push(c.toDataURL('image/jpeg', 0.8))
    }
    return out
  }, n)
  await context.close()
  return urls.map((u) => Buffer.from(u.split(',')[1], 'base64'))
}

async function seedStudents(browser, token) {
  const level = await createLevel(token, 'Level Bench')
  const group = await createGroup(token, level, 'Kelas Bench')
  const tag = uniq('B')
  const ids = psql(
    `INSERT INTO siswa (siswa_id, nama, password_plain, level_id, group_id, status, sesi)
     SELECT :'tag' || '-' || lpad(i::text, 4, '0'), 'Siswa Bench ' || lpad(i::text, 4, '0'), 'pw' || i,
            :'level', :'group', 'active', 'Sesi ' || (1 + i % 3)
     FROM generate_series(1, :'n') AS i RETURNING id;`,
    { tag, level, group, n: STUDENTS },
  ).split('\n').map(Number)
  const pictures = await photos(browser, ids.length)
  for (let i = 0; i < ids.length; i += 8) {
    await Promise.all(ids.slice(i, i + 8).map((id, k) => uploadPhoto(token, id, pictures[i + k])))
  }
  return { level, group }
}

async function seedBank(token) {
  const code = uniq('BENCH-')
  const bank = await apiCall('POST', '/api/admin/banksoal', { token, body: { code, title: `Bank Bench ${code}` } })
  assert.equal(bank.status, 201, bank.text)
  psql(
    `INSERT INTO soal (bank_id, tipe_soal, pertanyaan, opsi, kunci_jawaban, pembahasan, is_active)
     SELECT :'bank', 'pg',
            '<p>Soal ' || i || ': hitung $$\\frac{' || i || '}{x^2 + ' || i || '}$$ bila x = 2, lalu pilih jawaban yang paling tepat.</p>'
              || '<p>Baris kedua soal<br>dengan pemisah baris.</p>',
            jsonb_build_object('a', 'Pilihan A ' || i, 'b', 'Pilihan B', 'c', '\\(\\sqrt{' || i || '}\\)', 'd', 'Pilihan D', 'e', 'Pilihan E'),
            '["a"]', '<p>Pembahasan soal ' || i || '.</p>', true
     FROM generate_series(1, :'n') AS i;`,
    { bank: bank.json.id, n: QUESTIONS },
  )
  return bank.json.id
}

async function benchCards(browser, level, group) {
  const times = []
  const peaks = []
  let pages = 0
  for (let run = 0; run < RUNS; run++) {
    const page = await newPage(browser)
    await loginStaffInPage(page, ADMIN)
    const stop = sampleMemory()
    const t0 = performance.now()
    await page.goto('/admin/kartu-peserta')
    await page.locator('#kp-level').selectOption(String(level))
    await page.locator('#kp-group:enabled').selectOption(String(group))
    await page.locator('[data-test="kartu"]').nth(STUDENTS - 1).waitFor()
    await page.waitForFunction(() => [...document.images].every((i) => i.complete))
    const pdf = await printToPdf(page, `bench-kartu-${run}`)
    times.push(performance.now() - t0)
    peaks.push(stop())
    pages = pdfInfo(pdf).pages
    await page.context().close()
  }
  console.log(`cards: ${STUDENTS} students with photos -> ${pages} PDF pages; choose + render + print median ${fmt(median(times))} ` +
    `(runs ${times.map(fmt).join(', ')}); browser PSS peak median ${median(peaks).toFixed(0)} MiB`)
}

async function benchPreview(browser, bank) {
  const first = []
  const cpu = []
  const deleteOn = []
  for (let run = 0; run < RUNS; run++) {
    const page = await newPage(browser)
    await loginStaffInPage(page, ADMIN)
    // The renderer's main-thread CPU time as well: wall time on a shared
    // machine says little.
    const cdp = await page.context().newCDPSession(page)
    await cdp.send('Performance.enable')
    const threadTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value
    const before = await threadTime()
    const t0 = performance.now()
    await page.goto(`/admin/banksoal/${bank}/preview`)
    await page.locator('[data-test="soal"]').nth(QUESTIONS - 1).locator('.katex').first().waitFor()
    first.push(performance.now() - t0)
    const after = await threadTime()
    cpu.push(1000 * (after >= before ? after - before : after))
    // Switch on and wait for the pieces to be wrapped and a frame drawn.
    deleteOn.push(await page.evaluate(async () => {
      const button = document.querySelector('[data-test="delete-mode"]')
      const t = performance.now()
      button.click()
      while (!document.querySelector('.del-piece')) await new Promise((r) => setTimeout(r, 0))
      await new Promise((r) => requestAnimationFrame(() => r()))
      return performance.now() - t
    }))
    assert.ok(await page.locator('.del-piece').count() > QUESTIONS)
    await page.context().close()
  }
  console.log(`preview: ${QUESTIONS} questions, first render median ${fmt(median(first))} (runs ${first.map(fmt).join(', ')}); ` +
    `main-thread CPU median ${fmt(median(cpu))}; delete mode on median ${median(deleteOn).toFixed(0)} ms (runs ${deleteOn.map((x) => x.toFixed(0)).join(', ')} ms)`)
}

const browser = await launchBrowser()
try {
  const token = await staffToken()
  console.log(`seeding ${STUDENTS} students with photos and a bank of ${QUESTIONS} questions ...`)
  const { level, group } = await seedStudents(browser, token)
  const bank = await seedBank(token)
  await benchPreview(browser, bank)
  await benchCards(browser, level, group)
} finally {
  await browser.close()
}
