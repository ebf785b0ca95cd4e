// The item statistics page: a bank without attempts (every option at 0, no
// exam figures), a bank with completed attempts (distribution, wrong answers
// as text, exam figures) and the workbook export.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { ADMIN, psql, launchBrowser, newPage, screenshot, loginStaffInPage } from '../lib/env.mjs'
import { unique, downloadOf, scratchDir, waitTitle } from '../lib/admin.mjs'
import { makeExam, addStudent, startAttempt, submitThroughApi } from '../fixtures.mjs'

let browser
before(async () => { browser = await launchBrowser() })
after(async () => { await browser?.close() })

const QUESTIONS = [
  { tipe_soal: 'pg', pertanyaan: '<p>Hasil dari \\(3 \\times 4\\) adalah ...</p>', opsi: { a: '12', b: '7', c: '<b>34</b>' }, kunci_jawaban: ['a'] },
  { tipe_soal: 'isian', pertanyaan: '<p>5 + 8 = ...</p>', kunci_jawaban: ['13'] },
  { tipe_soal: 'essay', pertanyaan: '<p>Jelaskan perkalian.</p>', kunci_jawaban: ['Penjumlahan berulang'] },
]

const bankOf = (fx) => {
  const [code, title] = psql(`SELECT code || '|' || title FROM bank_soal WHERE id = :'b';`, { b: fx.bankId }).split('|')
  return { code, title }
}

async function openBank(page, fx) {
  await loginStaffInPage(page, ADMIN)
  await page.goto('/admin/statistik')
  await waitTitle(page, 'Statistik Bank Soal - Kelvara')
  await page.locator('[data-test="bank-row"]').first().waitFor()
  await screenshot(page, 'statistik-banks')
  await page.locator(`[data-test="bank-row"][data-bank="${fx.bankId}"]`).getByRole('button', { name: '📊 Lihat Statistik' }).click()
  await page.locator('[data-test="stat-title"]', { hasText: `Bank Soal: ${bankOf(fx).title}` }).waitFor()
  await page.locator('[data-test="item-row"]').first().waitFor()
}

const card = (page, fx, i) => page.locator(`[data-test="soal-card"][data-soal="${fx.soalIds[i]}"]`)
const distribution = (page, fx) => card(page, fx, 0).locator('[data-test="dist-count"]').allInnerTexts()

test('a bank without attempts shows every option at 0 (0%) and no exam figures', async () => {
  const fx = await makeExam({ questions: QUESTIONS })
  const page = await newPage(browser)
  await openBank(page, fx)
  assert.equal(await page.locator('[data-test="sum-total"]').innerText(), '3')
  assert.equal(await page.locator('[data-test="exam-figures"]').count(), 0)
  assert.deepEqual(await distribution(page, fx), ['0 (0%)', '0 (0%)', '0 (0%)'])
  const key = card(page, fx, 0).locator('[data-test="dist-line"][data-key="a"]')
  await key.getByText('KUNCI').waitFor()
  assert.equal(await card(page, fx, 0).getByText('KUNCI').count(), 1)
  // Options go through the HTML cleaner and the formula renderer.
  assert.equal(await card(page, fx, 0).locator('[data-key="c"] .latex-content b').innerText(), '34')
  await card(page, fx, 0).locator('.katex').first().waitFor()
  await card(page, fx, 1).getByText('Tidak ada data jawaban salah').waitFor()
  await card(page, fx, 2).getByText('Essay dikoreksi manual, distribusi jawaban tidak ditampilkan.').waitFor()
  assert.deepEqual(await page.locator('[data-test="item-verdict"]').allInnerTexts(), ['-', '-', '-'])
  assert.deepEqual(page.errors, [])
})

test('answers give the distribution, wrong answers as text and the exam figures; the export is saved under its name', async () => {
  const fx = await makeExam({ questions: QUESTIONS })
  const other = await addStudent(fx, { siswa_id: unique('stat'), nama: 'Kedua Statistik', password: 'Pw-stat-2' })
  const [pg, isian] = fx.soalIds
  const a = await startAttempt(fx.examId, fx.student)
  await submitThroughApi(fx.examId, a.token, { [pg]: 'a', [isian]: '<i>31</i>' })
  const b = await startAttempt(fx.examId, other)
  await submitThroughApi(fx.examId, b.token, { [pg]: 'b', [isian]: '13' })

  const page = await newPage(browser)
  await openBank(page, fx)
  assert.deepEqual(await distribution(page, fx), ['1 (50%)', '1 (50%)', '0 (0%)'])
  const figures = page.locator('[data-test="exam-figures"]')
  assert.match(await figures.innerText(), /Dipakai di Ujian\s+1/)
  assert.match(await figures.innerText(), /Dikerjakan Siswa\s+2/)
  const chips = card(page, fx, 1).locator('[data-test="wrong-answers"] .chip')
  assert.deepEqual(await chips.allInnerTexts(), ['<i>31</i>'], 'a typed answer is text')
  const first = page.locator(`[data-test="item-row"][data-soal="${pg}"]`)
  assert.equal(await first.locator('[data-test="item-tk"]').innerText(), '50.0%')
  assert.equal(await first.locator('[data-test="item-db"]').innerText(), '-')
  await screenshot(page, 'statistik-bank')

  const dir = scratchDir('statistik')
  try {
    const saved = await downloadOf(page, () => page.locator('[data-test="stat-export"]').click(), dir.dir)
    assert.equal(saved.name, `Item_Analysis_${bankOf(fx).code}.xlsx`)
  } finally {
    dir.remove()
  }
  await page.getByRole('button', { name: '← Kembali' }).click()
  await page.locator('[data-test="bank-table"]').waitFor()
  assert.deepEqual(page.errors, [])
})
