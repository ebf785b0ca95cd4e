// Proctor pages under load, in headless Chromium against a seeded server:
//   - login reset over 5,000 students: each keystroke of a search, from the
//     input event to the frame after the table changed (median, bound 100 ms);
//   - active students with 1,000 rows read 30 times (the page's 10-second
//     timer driven by the page clock): JS heap after the last read against
//     the heap after the first (bound 1.2×).
// Run through bench/web/proctor.sh.
import { launchBrowser, newPage, loginStaffInPage, apiCall, psql, ADMIN } from '../../tests/e2e/lib/env.mjs'

const RESET_STUDENTS = Number(process.env.BENCH_STUDENTS || 5000)
const ACTIVE = Number(process.env.BENCH_ACTIVE || 1000)
const RELOADS = Number(process.env.BENCH_RELOADS || 30)

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  const m = s.length >> 1
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2
}
let failed = false
function report(what, value, bound, unit, extra = '') {
  const ok = value <= bound
  if (!ok) failed = true
  console.log(`${what.padEnd(52)} ${value.toFixed(2).padStart(9)} ${unit}   bound ${bound} ${unit}   ${ok ? 'OK' : 'OVER'}${extra}`)
}

psql(`INSERT INTO siswa (siswa_id, nama, password_plain, status, current_activity, last_activity)
      SELECT 'B-' || lpad(n::text, 5, '0'), 'Peserta Bench ' || n, 'pw-' || n, 'active',
             CASE WHEN n % 3 = 0 THEN 'exam' END, CASE WHEN n % 3 = 0 THEN (NOW() AT TIME ZONE 'Asia/Jakarta') - interval '2 minutes' END
      FROM generate_series(1, :'n'::int) n;`, { n: RESET_STUDENTS })

// The first ACTIVE students log in and make one request each, so that the
// activity cache holds them.
async function activate(n) {
  const ids = Array.from({ length: n }, (_, i) => i + 1)
  for (let i = 0; i < ids.length; i += 25) {
    await Promise.all(ids.slice(i, i + 25).map(async (k) => {
      const login = await apiCall('POST', '/api/auth/peserta/login', {
        body: { siswa_id: `B-${String(k).padStart(5, '0')}`, password: `pw-${k}` },
      })
      if (login.status !== 200) throw new Error(`login ${k}: ${login.status} ${login.text}`)
      const r = await apiCall('GET', '/api/peserta/ujian/available', { token: login.json.data.token })
      if (r.status !== 200) throw new Error(`request ${k}: ${r.status}`)
    }))
  }
}

const browser = await launchBrowser()
try {
  // ---- login reset: search keystrokes
  const page = await newPage(browser)
  await loginStaffInPage(page, ADMIN)
  await page.goto('/admin/ujian/reset-login')
  await page.locator('[data-test="count"]', { hasText: `dari ${RESET_STUDENTS} peserta` }).waitFor({ timeout: 120000 })
  const keystrokes = await page.evaluate(async () => {
    const input = document.querySelector('[data-test="search"]')
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
    const out = []
    const texts = []
    for (const word of ['peserta bench 12', 'b-0421']) {
      for (let i = 1; i <= word.length; i++) texts.push(word.slice(0, i))
      for (let i = word.length - 1; i >= 0; i--) texts.push(word.slice(0, i))
    }
    for (const text of texts) {
      const t0 = performance.now()
      input.value = text
      input.dispatchEvent(new Event('input', { bubbles: true }))
      await frame()
      out.push(performance.now() - t0)
    }
    return out
  })
  console.log(`login reset, ${RESET_STUDENTS} students`)
  report(`search keystroke to filtered page (median of ${keystrokes.length})`, median(keystrokes), 100, 'ms',
    `   max ${Math.max(...keystrokes).toFixed(1)} ms`)
  await page.context().close()

  // ---- active students: heap over the reloads
  await activate(ACTIVE)
  const active = await newPage(browser)
  await loginStaffInPage(active, ADMIN)
  await active.clock.install()
  const cdp = await active.context().newCDPSession(active)
  const heap = async () => {
    await cdp.send('HeapProfiler.collectGarbage')
    return (await cdp.send('Runtime.getHeapUsage')).usedSize / (1024 * 1024)
  }
  const read = () => active.waitForResponse((r) => new URL(r.url()).pathname === '/api/admin/siswa/aktif' && r.status() === 200)
  const first = read()
  await active.goto('/admin/peserta-aktif')
  await first
  await active.locator('[data-test="active-list"] li').nth(ACTIVE - 1).waitFor({ timeout: 60000 })
  const heaps = [await heap()]
  for (let i = 1; i < RELOADS; i++) {
    const next = read()
    await active.clock.runFor(10000)
    await next
    await active.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))))
    heaps.push(await heap())
  }
  const rows = await active.locator('[data-test="active-list"] li').count()
  console.log(`active students, ${rows} rows, ${RELOADS} reads`)
  console.log(`  heap after the first read ${heaps[0].toFixed(2)} MiB, after the last ${heaps.at(-1).toFixed(2)} MiB`)
  report('heap after the last read / after the first', heaps.at(-1) / heaps[0], 1.2, '×')
  if (active.errors.length) throw new Error(`page errors: ${active.errors.join('; ')}`)
} finally {
  await browser.close()
}
process.exit(failed ? 1 : 0)
