// Question bank pages under load, in headless Chromium against a seeded
// server:
//   - the question list of a 1,000-question bank: time from navigation to
//     the last row, and the time of a click on the select-all box until
//     the footer counts every question;
//   - the question editor of a matching question with 10 statements and
//     10 choices, each with a picture: time from navigation until every
//     rich-text field runs and every picture has loaded.
// Run through bench/web/soal.sh.
import assert from 'node:assert/strict'
import { launchBrowser, newPage, loginStaffInPage, staffToken, psql, ADMIN } from '../../tests/e2e/lib/env.mjs'
import { newBank, seedMatching, waitEditorReady } from './soal-seed.mjs'

const QUESTIONS = Number(process.env.BENCH_QUESTIONS || 1000)
const RUNS = Number(process.env.BENCH_RUNS || 5)

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]
const ms = (x) => `${Math.round(x)} ms`

// The list bank holds exactly the questions the footer count waits for.
async function seedBank(token) {
  const bank = await newBank(token, { soal_pg: 40 })
  psql(
    `INSERT INTO soal (bank_id, tipe_soal, pertanyaan, opsi, kunci_jawaban, bobot, tingkat_kesulitan, is_active)
     SELECT :'bank', 'pg', '<p>Soal ' || i || ': hitung \\(\\frac{' || i || '}{x^2}\\) bila x = 2, lalu pilih jawaban yang paling tepat.</p>',
            jsonb_build_object('a', 'A ' || i, 'b', 'B', 'c', 'C', 'd', 'D', 'e', 'E'), '["a"]', 1, 'sedang', true
     FROM generate_series(1, :'n') AS i;`,
    { bank, n: QUESTIONS },
  )
  return bank
}

async function benchList(browser, bank) {
  const first = []
  const selectAll = []
  for (let run = 0; run < RUNS; run++) {
    const page = await newPage(browser)
    await loginStaffInPage(page, ADMIN)
    const t0 = performance.now()
    await page.goto(`/admin/banksoal/${bank}/soal`)
    await page.locator('tr[data-soal]').nth(QUESTIONS - 1).waitFor()
    first.push(performance.now() - t0)
    assert.equal(await page.locator('tr[data-soal]').count(), QUESTIONS)
    // Measured in the page: the click until the footer shows the count
    // (a footer that never shows it fails the run instead of hanging it).
    selectAll.push(await page.evaluate((n) => new Promise((resolve, reject) => {
      const footer = document.querySelector('[data-test="bulk-footer"]')
      const box = document.querySelector('[data-test="select-all"]')
      const t = performance.now()
      const done = () => {
        if (footer.textContent.includes(`${n} soal dipilih`)) {
          requestAnimationFrame(() => resolve(performance.now() - t))
          return true
        }
        return false
      }
      const obs = new MutationObserver(() => { if (done()) obs.disconnect() })
      obs.observe(footer, { subtree: true, childList: true, characterData: true })
      setTimeout(() => { obs.disconnect(); reject(new Error(`footer after select-all: ${footer.textContent.trim()}`)) }, 60000)
      box.click()
    }), QUESTIONS))
    await page.context().close()
  }
  console.log(`list: ${QUESTIONS} questions, first render median ${ms(median(first))} (runs ${first.map(ms).join(', ')}); ` +
    `select-all median ${ms(median(selectAll))} (runs ${selectAll.map(ms).join(', ')})`)
}

async function benchEditor(browser, soalId) {
  const ready = []
  for (let run = 0; run < RUNS; run++) {
    const page = await newPage(browser)
    await loginStaffInPage(page, ADMIN)
    const t0 = performance.now()
    await page.goto(`/admin/soal/${soalId}/edit`)
    await waitEditorReady(page)
    ready.push(performance.now() - t0)
    await page.context().close()
  }
  console.log(`editor: matching question, 10 statements and 10 choices with pictures, ready median ${ms(median(ready))} (runs ${ready.map(ms).join(', ')})`)
}

const browser = await launchBrowser()
try {
  const token = await staffToken()
  console.log(`seeding a bank of ${QUESTIONS} questions and a matching question with 21 pictures ...`)
  const bank = await seedBank(token)
  const soalId = await seedMatching(browser, token)
  await benchList(browser, bank)
  await benchEditor(browser, soalId)
} finally {
  await browser.close()
}
