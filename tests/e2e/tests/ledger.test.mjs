// The ledger page: active students only, filters, paging, results read once
// per row with their score texts, and the workbook export with its filtered
// ids, label, columns and exam choice.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { ADMIN, STUDENTS, psql, launchBrowser, newPage, screenshot, loginStaffInPage } from '../lib/env.mjs'
import { adminApi, unique, waitToast, recordRequests, downloadOf, scratchDir, waitTitle } from '../lib/admin.mjs'
import { makeExam, startAttempt, submitThroughApi, choiceQuestions } from '../fixtures.mjs'

let browser
const prefix = unique('LG')
const level = { nama: `Level Ledger ${prefix}` }
const matching = 45 // students of the level whose name holds the search text

before(async () => {
  browser = await launchBrowser()
  await makeExam({ questions: choiceQuestions(1) }) // an active exam for the export's choice
  level.id = (await adminApi('POST', '/api/admin/level', { code: unique('LL'), nama: level.nama })).id
  // Names in capitals: the search ignores case. Two more students of the
  // level do not match, and a blocked one that matches is never listed.
  psql(`INSERT INTO siswa (siswa_id, nama, password_plain, status, level_id)
        SELECT :'prefix' || '-' || lpad(n::text, 2, '0'), 'PESERTA XENON ' || lpad(n::text, 2, '0'), 'pw', 'active', :'level'
        FROM generate_series(1, :'n'::int) n;
        INSERT INTO siswa (siswa_id, nama, password_plain, status, level_id) VALUES
          (:'prefix' || '-90', 'Peserta Lain Satu', 'pw', 'active', :'level'),
          (:'prefix' || '-91', 'Peserta Lain Dua', 'pw', 'active', :'level'),
          (:'prefix' || '-99', 'Peserta Xenon Diblokir', 'pw', 'blocked', :'level');`,
  { prefix, level: level.id, n: matching })
})
after(async () => { await browser?.close() })

async function openLedger(page) {
  await loginStaffInPage(page, ADMIN)
  await page.goto('/admin/ledger')
  await waitTitle(page, 'Ledger Peserta - Kelvara')
  await page.locator('[data-test="ledger-row"]').first().waitFor()
}
const count = (page) => page.locator('[data-test="ledger-count"]')
const row = (page, siswaId) => page.locator(`[data-test="ledger-row"][data-siswa="${siswaId}"]`)

test('blocked students are not listed; the export sends every filtered id with the label, the columns and the exams', async () => {
  const page = await newPage(browser)
  await openLedger(page)

  await page.locator('[data-test="ledger-search"]').fill(STUDENTS.blocked.siswa_id)
  await page.locator('[data-test="ledger-empty"]', { hasText: 'Tidak ada data siswa ditemukan.' }).waitFor()
  assert.equal(await page.locator('[data-test="ledger-export"]').isDisabled(), true, 'nothing to export')

  await page.locator('[data-test="filter-level"]').selectOption({ label: level.nama })
  await page.locator('[data-test="ledger-search"]').fill('xenon')
  await count(page).filter({ hasText: `Menampilkan 20 dari ${matching} siswa` }).waitFor()
  await page.locator('[data-test="page-info"]', { hasText: 'Halaman 1 dari 3' }).waitFor()
  assert.equal(await row(page, `${prefix}-99`).count(), 0, 'the blocked student is left out')
  await page.locator('[data-test="sort-siswa_id"]').click()
  await page.locator('[data-test="sort-siswa_id"]').click()
  assert.equal(await page.locator('[data-test="ledger-row"] td:nth-child(2)').first().innerText(), `${prefix}-45`)
  await screenshot(page, 'ledger-filtered')

  const activeExams = psql(`SELECT coalesce(string_agg(id::text, ',' ORDER BY id), '') FROM ujian WHERE is_active;`)
    .split(',').filter(Boolean).map(Number)
  assert.ok(activeExams.length > 0)
  const sent = recordRequests(page, 'POST', '/api/admin/siswa/ledger-export')
  const dir = scratchDir('ledger')
  try {
    await page.locator('[data-test="ledger-export"]').click()
    await page.locator('[data-test="ledger-export-menu"]').waitFor()
    await screenshot(page, 'ledger-export-menu')
    const saved = await downloadOf(page, () => page.locator('[data-test="ledger-download"]').click(), dir.dir)
    await waitToast(page, 'Export berhasil!')
    assert.match(saved.name, /^Ledger_Nilai_\d{8}_\d{6}\.xlsx$/, 'the name of the reply header')
    await page.locator('[data-test="ledger-export-menu"]').waitFor({ state: 'detached' })

    const body = JSON.parse(sent[0].body)
    const expected = psql(`SELECT string_agg(id::text, ',' ORDER BY id) FROM siswa WHERE siswa_id LIKE :'p' AND nama LIKE 'PESERTA XENON%';`,
      { p: `${prefix}-%` }).split(',').map(Number)
    assert.equal(body.siswa_ids.length, matching, 'every page, not the visible one')
    assert.deepEqual([...body.siswa_ids].sort((a, b) => a - b), expected)
    assert.equal(body.label, `Level: ${level.nama} · Pencarian: "xenon"`)
    assert.deepEqual(body.columns, ['benar', 'nilai', 'nilai_bsk', 'nilai_irt'])
    assert.deepEqual([...body.ujian_ids].sort((a, b) => a - b), activeExams)

    // "Kosongkan" chooses no exam, and a column left out is not sent.
    await page.locator('[data-test="ledger-export"]').click()
    await page.locator('[data-test="exams-none"]').click()
    await page.locator('[data-test="col-benar"]').uncheck()
    await downloadOf(page, () => page.locator('[data-test="ledger-download"]').click(), dir.dir)
    const second = JSON.parse(sent[1].body)
    assert.deepEqual(second.ujian_ids, [])
    assert.deepEqual(second.columns, ['nilai', 'nilai_bsk', 'nilai_irt'])

    // A click beside the menu closes it; no column leaves nothing to download.
    await page.locator('[data-test="ledger-export"]').click()
    for (const key of ['nilai', 'nilai_bsk', 'nilai_irt']) await page.locator(`[data-test="col-${key}"]`).uncheck()
    assert.equal(await page.locator('[data-test="ledger-download"]').isDisabled(), true)
    await page.locator('[data-test="ledger-table"]').click({ position: { x: 5, y: 5 } })
    await page.locator('[data-test="ledger-export-menu"]').waitFor({ state: 'detached' })
  } finally {
    dir.remove()
  }

  await page.locator('[data-test="reset-filters"]').click()
  assert.equal(await page.locator('[data-test="ledger-search"]').inputValue(), '')
  assert.equal(await page.locator('[data-test="filter-level"] option:checked').innerText(), 'Semua Level')
  assert.deepEqual(page.errors, [])
})

test('a row shows its results once loaded: 85.5 as 85.50, 80 as 80, running and missing scores', async () => {
  const first = await makeExam({ questions: choiceQuestions(2) })
  const second = await makeExam({ questions: choiceQuestions(2), sameStudentAs: first })
  const third = await makeExam({ questions: choiceQuestions(2), sameStudentAs: first })
  const s = first.student
  for (const ex of [first, second]) {
    const a = await startAttempt(ex.examId, s)
    await submitThroughApi(ex.examId, a.token, { [ex.soalIds[0]]: 'a' })
  }
  await startAttempt(third.examId, s)
  const setScores = (ex, score, irt) => psql(`UPDATE peserta_ujian SET score = :'score'::float8, score_irt = NULLIF(:'irt', '')::float8
    WHERE ujian_id = :'u' AND siswa_id = :'s';`, { score, irt, u: ex.examId, s: s.id })
  setScores(first, 85.5, 72.125)
  setScores(second, 80, '')

  const page = await newPage(browser)
  const reads = recordRequests(page, 'GET', `/api/admin/siswa/${s.id}/ledger`)
  await openLedger(page)
  await page.locator('[data-test="ledger-search"]').fill(s.siswa_id.toLowerCase())
  await row(page, s.siswa_id).locator('[data-test="ledger-hasil"]', { hasText: '3 hasil' }).waitFor()
  await row(page, s.siswa_id).click()
  const detail = page.locator('[data-test="ledger-detail"]')
  await detail.getByText(`Riwayat Nilai: ${s.nama}`).waitFor()
  const results = detail.locator('[data-test="ledger-result"]')
  await results.nth(2).waitFor()

  const byTitle = async (title) => {
    const r = results.filter({ hasText: title })
    return { score: await r.locator('[data-test="ledger-score"]').innerText(), irt: await r.locator('[data-test="ledger-irt"]').innerText(), text: await r.innerText() }
  }
  const a = await byTitle(first.title)
  assert.equal(a.score, '85.50')
  assert.equal(a.irt, '72.13')
  const b = await byTitle(second.title)
  assert.equal(b.score, '80')
  assert.equal(b.irt.trim(), '-', 'no IRT score beside a score')
  const c = await byTitle(third.title)
  assert.equal(c.score, 'Belum Selesai')
  assert.equal(c.irt, 'Belum Selesai')
  assert.match(c.text, /Sedang Mengerjakan/)
  assert.match(a.text, /\d+ menit/)
  await screenshot(page, 'ledger-results')

  // Closing and opening again reads nothing more.
  await row(page, s.siswa_id).click()
  await detail.waitFor({ state: 'detached' })
  await row(page, s.siswa_id).click()
  await results.nth(2).waitFor()
  assert.equal(reads.length, 1)
  assert.deepEqual(page.errors, [])
})
