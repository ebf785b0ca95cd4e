// The exam page in Chromium against the real server (run through run.sh):
// a seeded exam of 60 questions of every type, 20 with a picture and 30
// with LaTeX. Prints:
//   load   first question shown, median of 10 warm loads, beside a bare
//          fetch and parse of the payload from the same page;
//   save   navigation-save latency (click on "Selanjutnya" to the stored
//          reply), p50/p95, beside a bare fetch POST of an answer;
//   cut    60 answers queued while the browser is offline for 30 s: time
//          from reconnect until the server holds all of them;
//   heap   JavaScript heap after visiting all 60 questions (after a GC).
import { deflateSync } from 'node:zlib'
import { launchBrowser, loginSiswaInPage, BASE_URL, staffToken, psql } from '../../tests/e2e/lib/env.mjs'
import { makeExam, startAttempt } from '../../tests/e2e/fixtures.mjs'

const LOADS = Number(process.env.LOADS || 10)
const CUT_MS = Number(process.env.CUT_MS || 30000)

// ---- pictures: small PNGs made here

const CRC = new Uint32Array(256).map((_, n) => {
  let c = n
  for (let k = 0; k < 8; k += 1) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1
  return c >>> 0
})
function crc32(buf) {
  let c = 0xffffffff
  for (const b of buf) c = CRC[(c ^ b) & 0xff] ^ (c >>> 8)
  return (c ^ 0xffffffff) >>> 0
}
function chunk(type, data) {
  const len = Buffer.alloc(4)
  len.writeUInt32BE(data.length)
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data])
  const crc = Buffer.alloc(4)
  crc.writeUInt32BE(crc32(body))
  return Buffer.concat([len, body, crc])
}
function png(width, height, seed) {
  const raw = Buffer.alloc((width * 3 + 1) * height)
  for (let y = 0; y < height; y += 1) {
    const row = y * (width * 3 + 1)
    for (let x = 0; x < width; x += 1) {
      raw[row + 1 + x * 3] = (x * 255) / width
      raw[row + 2 + x * 3] = (y * 255) / height
      raw[row + 3 + x * 3] = (seed * 37) & 0xff
    }
  }
  const ihdr = Buffer.alloc(13)
  ihdr.writeUInt32BE(width, 0)
  ihdr.writeUInt32BE(height, 4)
  ihdr[8] = 8
  ihdr[9] = 2
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))])
}

async function uploadPicture(token, bankId, i) {
  const form = new FormData()
  form.append('bank_id', String(bankId))
  form.append('file', new Blob([png(480, 320, i)], { type: 'image/png' }), `gambar-${i}.png`)
  const r = await fetch(`${BASE_URL}/api/admin/upload-media`, { method: 'POST', body: form, headers: { Authorization: `Bearer ${token}` } })
  if (!r.ok) throw new Error(`upload: ${r.status} ${await r.text()}`)
  return (await r.json()).location
}

// ---- the 60 questions

const KINDS = [
  ...Array(24).fill('pg'), ...Array(8).fill('pgk'), ...Array(6).fill('essay'), ...Array(6).fill('isian'),
  ...Array(4).fill('benar'), ...Array(6).fill('matriks'), ...Array(6).fill('menjodohkan'),
]
function question(kind, i) {
  const latex = i % 2 === 0 ? ` Hitung \\(\\int_0^{${i}} x^2\\,dx\\) dan \\(\\frac{${i}}{${i + 1}}\\).` : ''
  const text = `<p>Soal ${i + 1}: bacalah dengan teliti.${latex}</p>`
  const base = { tipe_soal: kind, pertanyaan: text }
  if (kind === 'pg' || kind === 'pgk') {
    return { ...base, opsi: { a: 'Pilihan \\(a^2\\)', b: 'Pilihan b', c: 'Pilihan c', d: 'Pilihan d', e: 'Pilihan e' },
      kunci_jawaban: kind === 'pg' ? ['a'] : ['a', 'c'] }
  }
  if (kind === 'matriks') {
    return { ...base, opsi: { kolom_pernyataan: ['Pernyataan'], kolom_jawaban: ['Benar', 'Salah'], input_type: 'radio',
      baris: [1, 2, 3, 4].map((r) => ({ pernyataan: [`Pernyataan ${r}`] })) }, kunci_jawaban: [['Benar'], ['Salah'], ['Benar'], ['Salah']] }
  }
  if (kind === 'menjodohkan') {
    return { ...base, opsi: { pernyataan: ['Satu', 'Dua', 'Tiga', 'Empat'], pilihan: ['1', '2', '3', '4', '5'] },
      kunci_jawaban: ['1', '2', '3', '4'] }
  }
  if (kind === 'benar') return { ...base, kunci_jawaban: 'benar' }
  return { ...base, kunci_jawaban: ['jawaban'] }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2
}
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b)
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)]
}
const ms = (v) => `${v.toFixed(1)} ms`

async function main() {
  const token = await staffToken()
  const questions = KINDS.map(question)
  const fx = await makeExam({ questions, durasi: 180 })
  // Pictures go into 20 of the questions after the bank exists (the media
  // folder is the bank's).
  for (let i = 0; i < 20; i += 1) {
    const url = await uploadPicture(token, fx.bankId, i)
    const id = fx.soalIds[i * 3]
    psql(`UPDATE soal SET pertanyaan = pertanyaan || :'img' WHERE id = :'id'::int;`,
      { img: `<p><img src="${url}" alt="gambar ${i + 1}"></p>`, id: String(id) })
  }
  await startAttempt(fx.examId, fx.student)

  const browser = await launchBrowser()
  const context = await browser.newContext({ baseURL: BASE_URL, viewport: { width: 1280, height: 860 } })
  const page = await context.newPage()
  page.on('dialog', (d) => d.accept().catch(() => {}))
  // The page notes the moment the first question's text and its LaTeX are
  // in the document.
  await context.addInitScript(() => {
    const seen = () => document.querySelector('[data-test="question-number"]') && document.querySelector('.exam-question-text .katex')
    new MutationObserver((_, obs) => {
      if (window.__shownAt === undefined && seen()) {
        window.__shownAt = performance.now()
        obs.disconnect()
      }
    }).observe(document, { childList: true, subtree: true })
  })
  await loginSiswaInPage(page, fx.student)
  const url = `/peserta/ujian/${fx.examId}`
  const shown = () => page.locator('[data-test="question-number"]').waitFor()

  // load: one cold load, then warm ones
  await page.goto(url)
  await shown()
  const loads = []
  const phases = []
  for (let i = 0; i < LOADS; i += 1) {
    await page.goto(url)
    await shown()
    await page.waitForFunction(() => window.__shownAt !== undefined)
    loads.push(await page.evaluate(() => window.__shownAt))
    phases.push(await page.evaluate(() => {
      const nav = performance.getEntriesByType('navigation')[0]
      const payload = performance.getEntriesByType('resource').find((e) => /\/api\/peserta\/ujian\/\d+$/.test(e.name))
      const scripts = performance.getEntriesByType('resource').filter((e) => e.initiatorType === 'script' || e.name.endsWith('.js'))
      return {
        html: nav.responseEnd,
        scripts: Math.max(0, ...scripts.map((e) => e.responseEnd)),
        payloadStart: payload?.startTime ?? 0,
        payloadEnd: payload?.responseEnd ?? 0,
        chunkEnd: Math.max(0, ...performance.getEntriesByType('resource').filter((e) => /SiswaUjian/.test(e.name)).map((e) => e.responseEnd)),
      }
    }))
  }
  const bareLoads = await page.evaluate(async ({ n, path }) => {
    const t = localStorage.getItem('siswa_token')
    const out = []
    for (let i = 0; i < n; i += 1) {
      const a = performance.now()
      const r = await fetch(path, { headers: { Authorization: `Bearer ${t}`, 'Cache-Control': 'no-cache' } })
      await r.json()
      out.push(performance.now() - a)
    }
    return out
  }, { n: LOADS, path: `/api/peserta/ujian/${fx.examId}` })

  // save: answer and move on through all 60 questions
  await page.evaluate(() => {
    window.__clicks = []
    document.addEventListener('click', (e) => {
      if (e.target.closest('button')?.textContent.trim() === 'Selanjutnya') window.__clicks.push(performance.now())
    }, true)
  })
  for (let i = 0; i < 59; i += 1) {
    const opt = page.locator('.exam-option').first()
    if (await opt.count()) await opt.click()
    else if (await page.locator('[data-test="isian"]').count()) await page.locator('[data-test="isian"]').fill(`jawaban ${i}`)
    else if (await page.locator('[data-test="essay"]').count()) await page.locator('[data-test="essay"]').fill(`uraian ${i}`)
    else if (await page.locator('.exam-tf').count()) await page.locator('.exam-tf').first().click()
    else if (await page.locator('.exam-table input').count()) await page.locator('.exam-table input').first().check()
    else if (await page.locator('[data-statement="0"]').count()) {
      await page.locator('[data-statement="0"]').click()
      await page.locator('.match-choice').first().click()
    }
    const saved = page.waitForResponse((r) => r.url().endsWith('/jawaban') && r.status() === 200, { timeout: 10000 })
    await page.getByRole('button', { name: 'Selanjutnya' }).click()
    await saved.catch((err) => { throw new Error(`question ${i + 1} (${KINDS[i]}): ${err.message}`) })
  }
  const saveTimes = await page.evaluate(() => {
    const entries = performance.getEntriesByType('resource').filter((e) => e.name.endsWith('/jawaban'))
    // each click is followed by the save it started
    return window.__clicks.map((c) => {
      const e = entries.find((x) => x.startTime >= c)
      return e ? { total: e.responseEnd - c, wait: e.startTime - c } : null
    }).filter((v) => v !== null)
  })
  const saves = saveTimes.map((t) => t.total)
  const bareSaves = await page.evaluate(async ({ path, soalId }) => {
    const t = localStorage.getItem('siswa_token')
    const out = []
    for (let i = 0; i < 30; i += 1) {
      const a = performance.now()
      const r = await fetch(path, { method: 'POST', headers: { Authorization: `Bearer ${t}`, 'Content-Type': 'application/json' },
        body: JSON.stringify({ soal_id: soalId, jawaban: 'a' }) })
      await r.json()
      out.push(performance.now() - a)
    }
    return out
  }, { path: `/api/peserta/ujian/${fx.examId}/jawaban`, soalId: fx.soalIds[0] })

  // heap after all 60 questions
  const cdp = await context.newCDPSession(page)
  await cdp.send('HeapProfiler.collectGarbage')
  const heap = (await cdp.send('Runtime.getHeapUsage')).usedSize

  // cut: 60 new answers while offline for CUT_MS
  await page.goto(url)
  await shown()
  await page.locator('[data-test="save-status"]', { hasText: 'Semua jawaban tersimpan' }).waitFor()
  psql(`DELETE FROM jawaban_ujian WHERE ujian_id = :'u'::int;`, { u: String(fx.examId) })
  await context.setOffline(true)
  const cutStart = Date.now()
  for (let i = 0; i < 60; i += 1) {
    await page.locator(`[data-test="nav-${i + 1}"]`).click()
    const opt = page.locator('.exam-option').nth(1)
    if (await opt.count()) await opt.click()
    else if (await page.locator('[data-test="isian"]').count()) await page.locator('[data-test="isian"]').fill(`putus ${i}`)
    else if (await page.locator('[data-test="essay"]').count()) await page.locator('[data-test="essay"]').fill(`putus ${i}`)
    else if (await page.locator('.exam-tf').count()) await page.locator('.exam-tf').nth(1).click()
    else if (await page.locator('.exam-table input').count()) await page.locator('.exam-table input').nth(1).check()
    else if (await page.locator('[data-statement="1"]').count()) {
      await page.locator('[data-statement="1"]').click()
      await page.locator('.match-choice').nth(1).click()
    }
  }
  await page.locator('[data-test="nav-1"]').click()
  const queued = await page.locator('.exam-nav-btn[data-unsaved]').count()
  const left = CUT_MS - (Date.now() - cutStart)
  if (left > 0) await new Promise((r) => setTimeout(r, left)) // the cut lasts its full time
  const cutMs = Date.now() - cutStart
  const back = Date.now()
  await context.setOffline(false)
  let stored = 0
  while (Date.now() - back < 30000) {
    stored = Number(psql(`SELECT COUNT(*) FROM jawaban_ujian WHERE ujian_id = :'u'::int;`, { u: String(fx.examId) }))
    if (stored >= 60) break
    await new Promise((r) => setTimeout(r, 20))
  }
  const drainMs = Date.now() - back

  const loadMed = median(loads)
  const bareMed = median(bareLoads)
  const saveP95 = pct(saves, 95)
  const bareP95 = pct(bareSaves, 95)
  const lines = [
    `questions ${fx.soalIds.length} (20 with a picture, 30 with LaTeX)`,
    `load   first question, median of ${loads.length} warm loads: ${ms(loadMed)} (min ${ms(Math.min(...loads))}, max ${ms(Math.max(...loads))})`,
    `       bare fetch + parse of the payload, median: ${ms(bareMed)}; ratio ${(loadMed / bareMed).toFixed(2)}x (target < 1.5 s and < 4x)`,
    `       phases (medians, ms since navigation): page ${median(phases.map((p) => p.html)).toFixed(0)}, scripts ${median(phases.map((p) => p.scripts)).toFixed(0)}, exam chunk ${median(phases.map((p) => p.chunkEnd)).toFixed(0)}, payload sent ${median(phases.map((p) => p.payloadStart)).toFixed(0)}, payload in ${median(phases.map((p) => p.payloadEnd)).toFixed(0)}, question shown ${loadMed.toFixed(0)}`,
    `save   navigation save, ${saves.length} saves: p50 ${ms(median(saves))}, p95 ${ms(saveP95)}`,
    `       of which click to request start: p50 ${ms(median(saveTimes.map((t) => t.wait)))}, p95 ${ms(pct(saveTimes.map((t) => t.wait), 95))}`,
    `       bare fetch POST, 30 posts: p50 ${ms(median(bareSaves))}, p95 ${ms(bareP95)}; ratio of p95 ${(saveP95 / bareP95).toFixed(2)}x (target < 1.5x)`,
    `cut    ${queued} answers queued during a ${(cutMs / 1000).toFixed(1)} s cut; stored ${stored}/60 in ${ms(drainMs)} after reconnect (target < 3 s)`,
    `heap   after all 60 questions: ${(heap / 1048576).toFixed(1)} MiB (target < 60 MiB)`,
  ]
  console.log(lines.join('\n'))
  await browser.close()
}

main().catch((err) => {
  console.error(err)
  process.exit(1)
})
