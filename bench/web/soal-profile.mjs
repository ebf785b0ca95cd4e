// Where the question editor's start spends its time, for the matching
// question of soal.mjs. Run by hand:
//   bench/web/with-server.sh bench/web/soal-profile.mjs [PATH-TO-KELVARA]
// Each run prints the page's own time line (requests as they end, long
// tasks, the editor script, every editor's steps and the number of running
// editors) and, unless PROFILE_MODE=line, sums of a Chromium trace: the
// main thread's CPU time until ready, by event, and its layouts and style
// recalculations. PROFILE_MODE=js adds a CPU profile summed by function.
// Settings: PROFILE_RUNS (default 3), PROFILE_MODE (line, trace or js;
// default trace), PROFILE_OUT (a folder for the raw trace and profile
// files), PROFILE_SOURCES=1 (the editor library's readable files from
// frontend/node_modules in place of the minified ones, for function names;
// slower), PROFILE_TOP (functions listed, default 40), PROFILE_DETAIL=1
// (each request's start of sending, first byte and size).
import { writeFileSync, mkdirSync, readFileSync, existsSync } from 'node:fs'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { launchBrowser, newPage, loginStaffInPage, staffToken, ADMIN } from '../../tests/e2e/lib/env.mjs'
import { seedMatching, waitEditorReady } from './soal-seed.mjs'

const RUNS = Number(process.env.PROFILE_RUNS || 3)
const MODE = process.env.PROFILE_MODE || 'trace'
const OUT = process.env.PROFILE_OUT || ''
const SOURCES = process.env.PROFILE_SOURCES === '1'
const TOP = Number(process.env.PROFILE_TOP || 40)
const DETAIL = process.env.PROFILE_DETAIL === '1'
const TINYMCE = join(dirname(fileURLToPath(import.meta.url)), '../../frontend/node_modules/tinymce')

const CATEGORIES = [
  'devtools.timeline', 'disabled-by-default-devtools.timeline', 'v8.execute', 'blink.user_timing', 'loading', 'toplevel',
].join(',')

// Runs in the page before its own scripts: the time line.
function timeline() {
  const t = []
  window.__timeline = t
  const seen = { mini: -1, full: -1, form: false }
  const look = () => {
    if (!seen.form && document.querySelector('.soal-form[data-loading="false"] .mini-tinymce')) {
      seen.form = true
      t.push([performance.now(), 'form rendered with its fields'])
    }
    const mini = document.querySelectorAll('.mini-tinymce[data-ready="true"]').length
    const full = document.querySelectorAll('.tinymce-field[data-ready="true"]').length
    if (mini !== seen.mini || full !== seen.full) {
      seen.mini = mini
      seen.full = full
      t.push([performance.now(), `editors ready: ${mini} inline, ${full} full`])
    }
  }
  new MutationObserver(look).observe(document, {
    subtree: true, childList: true, attributes: true, attributeFilter: ['data-ready', 'data-loading'],
  })
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) t.push([e.startTime, `long task ${Math.round(e.duration)} ms (ends ${Math.round(e.startTime + e.duration)})`])
  }).observe({ type: 'longtask', buffered: true })
  // Each editor's steps, once the library's script has run.
  let lib
  Object.defineProperty(window, 'tinymce', {
    configurable: true,
    get: () => lib,
    set(v) {
      lib = v
      t.push([performance.now(), 'editor script ran'])
      const init = v.init.bind(v)
      v.init = (o) => {
        t.push([performance.now(), `init called: ${o.selector}`])
        return init(o)
      }
      v.on('AddEditor', ({ editor }) => {
        for (const ev of ['ScriptsLoaded', 'PreInit', 'init']) editor.on(ev, () => t.push([performance.now(), `  ${ev} ${editor.id}`]))
      })
    },
  })
}

async function run(browser, soalId, n) {
  const page = await newPage(browser)
  await loginStaffInPage(page, ADMIN)
  await page.addInitScript(timeline)
  if (SOURCES) {
    await page.route('**/tinymce/**/*.min.js', (route) => {
      const path = new URL(route.request().url()).pathname.replace(/^\/tinymce\//, '').replace(/\.min\.js$/, '.js')
      const file = join(TINYMCE, path)
      if (!existsSync(file)) return route.continue()
      return route.fulfill({ contentType: 'text/javascript', body: readFileSync(file) })
    })
  }
  const cdp = await page.context().newCDPSession(page)
  const events = []
  cdp.on('Tracing.dataCollected', (d) => events.push(...d.value))
  const traced = new Promise((resolve) => cdp.once('Tracing.tracingComplete', resolve))
  if (MODE !== 'line') await cdp.send('Tracing.start', { categories: CATEGORIES, transferMode: 'ReportEvents' })
  if (MODE === 'js') {
    await cdp.send('Profiler.enable')
    await cdp.send('Profiler.setSamplingInterval', { interval: 200 })
    await cdp.send('Profiler.start')
  }
  const t0 = performance.now()
  await page.goto(`/admin/soal/${soalId}/edit`)
  await waitEditorReady(page)
  const total = performance.now() - t0
  const readyAt = await page.evaluate(() => performance.now())
  const profile = MODE === 'js' ? (await cdp.send('Profiler.stop')).profile : null
  if (MODE !== 'line') {
    await cdp.send('Tracing.end')
    await traced
  }
  const line = await page.evaluate((detail) => {
    const res = performance.getEntriesByType('resource')
      .filter((r) => /\/api\/|\/tinymce\//.test(r.name))
      .map((r) => [r.responseEnd, `${Math.round(r.startTime)}→ ${new URL(r.name).pathname}` +
        (detail ? ` (request ${Math.round(r.requestStart)}, response ${Math.round(r.responseStart)}, ${r.encodedBodySize} bytes)` : '')])
    const pictures = performance.getEntriesByType('resource').filter((r) => r.name.includes('/storage/'))
    if (pictures.length) {
      const first = Math.min(...pictures.map((r) => r.startTime))
      const last = Math.max(...pictures.map((r) => r.responseEnd))
      res.push([last, `${Math.round(first)}→ ${pictures.length} pictures`])
    }
    return [...res, ...window.__timeline].sort((a, b) => a[0] - b[0])
  }, DETAIL)
  if (OUT) {
    mkdirSync(OUT, { recursive: true })
    if (MODE !== 'line') writeFileSync(join(OUT, `trace-${n}.json`), JSON.stringify({ traceEvents: events }))
    if (profile) writeFileSync(join(OUT, `profile-${n}.cpuprofile`), JSON.stringify(profile))
  }
  await page.context().close()
  return { total, readyAt, events, profile, line }
}

// The main thread of the editor page from its navigation until ready: CPU
// time of its tasks (thread time, so that other processes on the machine
// count less), the outermost events by name, layouts and style
// recalculations.
function summariseTrace(events, readyAt) {
  const nav = events.find((e) => e.name === 'navigationStart' && /\/edit$/.test(e.args?.data?.documentLoaderURL || ''))
  if (!nav) return null
  const main = events.filter((e) => e.pid === nav.pid && e.tid === nav.tid && e.ph === 'X')
  const end = nav.ts + readyAt * 1000
  const inWindow = main.filter((e) => e.ts >= nav.ts && e.ts <= end).sort((a, b) => a.ts - b.ts)
  const tasks = inWindow.filter((e) => e.name === 'ThreadControllerImpl::RunTask')
  const cpu = tasks.reduce((s, e) => s + (e.tdur ?? e.dur) / 1000, 0)
  const wall = tasks.reduce((s, e) => s + e.dur / 1000, 0)
  const byName = new Map()
  const openUntil = new Map()
  for (const e of inWindow) {
    if (e.ts < (openUntil.get(e.name) || 0)) continue
    openUntil.set(e.name, e.ts + e.dur)
    byName.set(e.name, (byName.get(e.name) || 0) + (e.tdur ?? e.dur) / 1000)
  }
  const sum = (name) => {
    const xs = inWindow.filter((e) => e.name === name)
    return `${xs.length} taking ${Math.round(xs.reduce((s, e) => s + e.dur / 1000, 0))} ms`
  }
  // The page's other threads (compilers, decoders, raster): CPU of their
  // outermost events.
  let others = 0
  const byThread = new Map()
  for (const e of events) {
    if (e.pid !== nav.pid || e.tid === nav.tid || e.ph !== 'X' || e.ts < nav.ts || e.ts > end) continue
    if (!byThread.has(e.tid)) byThread.set(e.tid, [])
    byThread.get(e.tid).push(e)
  }
  for (const xs of byThread.values()) {
    let until = 0
    for (const e of xs.sort((a, b) => a.ts - b.ts)) {
      if (e.ts < until) continue
      until = e.ts + e.dur
      others += (e.tdur ?? e.dur) / 1000
    }
  }
  const skip = new Set(['ThreadControllerImpl::RunTask', 'RunTask'])
  return {
    cpu, wall, others, layouts: sum('Layout'), styles: sum('UpdateLayoutTree'),
    byName: [...byName].filter(([n]) => !skip.has(n)).sort((a, b) => b[1] - a[1]).slice(0, 14),
  }
}

// Time by function from the CPU profile: self, and with callees.
function summariseProfile(profile) {
  const byId = new Map(profile.nodes.map((n) => [n.id, n]))
  const parent = new Map()
  for (const n of profile.nodes) for (const c of n.children || []) parent.set(c, n.id)
  const keyOf = (n) => `${n.callFrame.functionName || '(anon)'} ${n.callFrame.url.replace(/^.*\//, '')}:${n.callFrame.lineNumber + 1}`
  const self = new Map()
  const total = new Map()
  for (let i = 0; i < profile.samples.length; i++) {
    const dt = (profile.timeDeltas[i + 1] || 0) / 1000
    const leaf = byId.get(profile.samples[i])
    self.set(keyOf(leaf), (self.get(keyOf(leaf)) || 0) + dt)
    const seen = new Set()
    for (let id = profile.samples[i]; id !== undefined; id = parent.get(id)) {
      const n = byId.get(id)
      if (!n.callFrame.url) continue
      const k = keyOf(n)
      if (seen.has(k)) continue
      seen.add(k)
      total.set(k, (total.get(k) || 0) + dt)
    }
  }
  const top = (m) => [...m].sort((a, b) => b[1] - a[1]).slice(0, TOP)
  return { self: top(self), total: top(total) }
}

const f = (x) => `${Math.round(x)}`.padStart(6)
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]

const browser = await launchBrowser()
try {
  const token = await staffToken()
  const soalId = await seedMatching(browser, token)
  const totals = []
  const cpus = []
  const others = []
  for (let n = 0; n < RUNS; n++) {
    const r = await run(browser, soalId, n)
    totals.push(r.total)
    console.log(`\n=== run ${n + 1}: ready after ${Math.round(r.total)} ms`)
    console.log('page time line (ms since navigation start):')
    for (const [at, what] of r.line) console.log(`${f(at)}  ${what}`)
    if (MODE === 'line') continue
    const t = summariseTrace(r.events, r.readyAt)
    if (t) {
      cpus.push(t.cpu)
      others.push(t.others)
      console.log(`main thread until ready: tasks ${Math.round(t.wall)} ms, CPU ${Math.round(t.cpu)} ms; ` +
        `the page's other threads CPU ${Math.round(t.others)} ms; ` +
        `layouts ${t.layouts}; style recalculations ${t.styles}`)
      console.log('main-thread CPU by event (ms):')
      for (const [name, v] of t.byName) console.log(`${f(v)}  ${name}`)
    }
    if (r.profile) {
      const p = summariseProfile(r.profile)
      console.log('CPU profile, self time by function (ms):')
      for (const [name, v] of p.self) console.log(`${f(v)}  ${name}`)
      console.log('CPU profile, time with callees by function (ms):')
      for (const [name, v] of p.total) console.log(`${f(v)}  ${name}`)
    }
  }
  console.log(`\nready: median ${Math.round(median(totals))} ms (runs ${totals.map(Math.round).join(', ')})` +
    (cpus.length ? `; main-thread CPU median ${Math.round(median(cpus))} ms (runs ${cpus.map(Math.round).join(', ')})` +
      `; other threads CPU median ${Math.round(median(others))} ms` : ''))
} finally {
  await browser.close()
}
