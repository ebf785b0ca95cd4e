// Times the student list in the browser: first render, search keystrokes and
// the start of an export; reads the exported workbook back with openpyxl.
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { createRequire } from 'node:module'

const require = createRequire(new URL('../../tests/e2e/package.json', import.meta.url))
const { chromium } = require('playwright-core')

const BASE = process.env.BENCH_BASE_URL
const STUDENTS = Number(process.env.BENCH_STUDENTS)
const ROUNDS = Number(process.env.BENCH_ROUNDS)
const WORK = process.env.BENCH_WORK

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  const m = s.length >> 1
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2
}
const fmt = (ms) => `${ms.toFixed(1)} ms`
let failed = false
function report(what, value, bound, extra = '') {
  const ok = value <= bound
  if (!ok) failed = true
  console.log(`${what.padEnd(44)} ${fmt(value).padStart(10)}   bound ${fmt(bound).padStart(9)}   ${ok ? 'OK' : 'OVER'}${extra}`)
}

const login = await fetch(`${BASE}/api/auth/admin/login`, {
  method: 'POST',
  headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify({ email: process.env.BENCH_ADMIN_EMAIL, password: process.env.BENCH_ADMIN_PASSWORD }),
}).then((r) => r.json())

const browser = await chromium.launch({
  executablePath: process.env.E2E_CHROMIUM || '/usr/bin/chromium',
  headless: true,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-background-networking'],
})
try {
  const context = await browser.newContext({ baseURL: BASE, viewport: { width: 1280, height: 860 }, acceptDownloads: true })
  await context.addInitScript(([token, user]) => {
    localStorage.setItem('token', token)
    localStorage.setItem('user', JSON.stringify(user))
  }, [login.token, login.user])
  const page = await context.newPage()
  const errors = []
  page.on('pageerror', (e) => errors.push(String(e)))

  // First render: from the start of the navigation to the table showing the
  // first page of all students.
  const renders = []
  const listReplies = [] // when the student list was asked for and when its reply was in
  const loaded = `dari ${STUDENTS} peserta`
  for (let i = 0; i < ROUNDS; i++) {
    await page.goto('/admin/peserta')
    const t = await page.waitForFunction((text) => {
      const c = document.querySelector('[data-test="siswa-count"]')
      return c && c.textContent.includes(text) && document.querySelector('tr[data-siswa]') ? performance.now() : false
    }, loaded, { polling: 'raf', timeout: 60000 })
    renders.push(await t.jsonValue())
    listReplies.push(await page.evaluate(() => {
      const e = performance.getEntriesByType('resource').find((r) => new URL(r.name).pathname === '/api/admin/siswa')
      return e ? { start: e.requestStart, end: e.responseEnd } : null
    }))
  }

  // Search: each keystroke of a query typed and erased, from the input event
  // to the frame after the table changed.
  const keystrokes = await page.evaluate(async () => {
    const input = document.querySelector('[data-test="siswa-search"]')
    const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)))
    const out = []
    const texts = []
    const word = 'peserta 12'
    for (let i = 1; i <= word.length; i++) texts.push(word.slice(0, i))
    for (let i = word.length - 1; i >= 0; i--) texts.push(word.slice(0, i))
    for (const text of texts) {
      const t0 = performance.now()
      input.value = text
      input.dispatchEvent(new Event('input', { bubbles: true }))
      await frame()
      out.push(performance.now() - t0)
    }
    return out
  })

  // Export of every student (no filter): click to request sent, in the page.
  await page.evaluate(() => {
    window.__bench = {}
    const send = XMLHttpRequest.prototype.send
    const open = XMLHttpRequest.prototype.open
    XMLHttpRequest.prototype.open = function (method, url, ...rest) {
      this.__url = url
      return open.call(this, method, url, ...rest)
    }
    XMLHttpRequest.prototype.send = function (...args) {
      if (String(this.__url).includes('/api/admin/siswa/export')) window.__bench.sent = performance.now()
      return send.apply(this, args)
    }
    document.querySelector('[data-test="export"]').addEventListener('click', () => {
      window.__bench.clicked = performance.now()
    }, { capture: true })
  })
  const t0 = Date.now()
  const [download] = await Promise.all([
    page.waitForEvent('download', { timeout: 120000 }),
    page.locator('[data-test="export"]').click(),
  ])
  const file = join(WORK, 'export.xlsx')
  await download.saveAs(file)
  const roundTrip = Date.now() - t0
  const { clicked, sent } = await page.evaluate(() => window.__bench)
  const rows = Number(execFileSync('/usr/bin/python3', ['-c', `
import sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1], read_only=True).worksheets[0]
print(sum(1 for r in ws.iter_rows(min_row=2, values_only=True) if r and r[0]))
`, file], { encoding: 'utf8' }).trim())

  console.log(`student list, ${STUDENTS} students, ${ROUNDS} rounds`)
  report(`first render (median of ${ROUNDS})`, median(renders), 1000, `   [${renders.map((x) => x.toFixed(0)).join(', ')}]`)
  const got = listReplies.filter(Boolean)
  if (got.length) {
    console.log(`${'  of which: list asked for at (median)'.padEnd(44)} ${fmt(median(got.map((r) => r.start))).padStart(10)}`)
    console.log(`${'  of which: list reply in at (median)'.padEnd(44)} ${fmt(median(got.map((r) => r.end))).padStart(10)}`)
  }
  report(`search keystroke (median of ${keystrokes.length})`, median(keystrokes), 100,
    `   max ${fmt(Math.max(...keystrokes))}`)
  report('export: click to request sent', sent - clicked, 200, `   (download after ${roundTrip} ms)`)
  const rowsOk = rows === STUDENTS
  if (!rowsOk) failed = true
  console.log(`${'export: workbook rows'.padEnd(44)} ${String(rows).padStart(10)}   want ${String(STUDENTS).padStart(10)}   ${rowsOk ? 'OK' : 'WRONG'}`)
  if (errors.length) {
    failed = true
    console.log('page errors:', errors)
  }
} finally {
  await browser.close()
}
process.exit(failed ? 1 : 0)
