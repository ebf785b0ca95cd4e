// Download names beyond ASCII: the server sends an ASCII stand-in and the
// UTF-8 name, the page reads the UTF-8 one and the browser saves under it.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { ADMIN, apiCall, staffToken, launchBrowser, newPage, loginStaffInPage } from '../lib/env.mjs'
import { downloadOf, scratchDir, waitTitle, unique } from '../lib/admin.mjs'
import { makeExam, choiceQuestions } from '../fixtures.mjs'

const { fileNameOf } = await import('../../../frontend/src/lib/contentDisposition.js')

const TITLE = 'Ujian Akhir — كيمياء'

test('the page reads the name of a download header, the UTF-8 one first', () => {
  for (const [header, name] of [
    [`attachment; filename="Rekap_Nilai_Ujian Akhir _ ______.xlsx"; filename*=UTF-8''Rekap_Nilai_Ujian%20Akhir%20%E2%80%94%20%D9%83%D9%8A%D9%85%D9%8A%D8%A7%D8%A1.xlsx`,
      `Rekap_Nilai_${TITLE}.xlsx`],
    // in either order, the parameter names in any case
    [`attachment; FILENAME*=utf-8''%E8%80%83%E8%AF%95.zip; filename="__.zip"`, '考试.zip'],
    ['attachment; filename="Nilai; Kelas 7.xlsx"', 'Nilai; Kelas 7.xlsx'],
    ['attachment; filename=export_siswa.xlsx', 'export_siswa.xlsx'],
    ['attachment; filename="a \\"b\\".xlsx"', 'a "b".xlsx'],
    // a plain name is taken as written, not percent-decoded
    ['attachment; filename="Nilai 100%25.xlsx"', 'Nilai 100%25.xlsx'],
    [`attachment; filename*=iso-8859-1'en'Caf%E9.xlsx`, 'Café.xlsx'],
    // a broken UTF-8 name leaves the plain one
    [`attachment; filename="Ujian _.xlsx"; filename*=UTF-8''Ujian%20%C3.xlsx`, 'Ujian _.xlsx'],
    ['attachment', 'cadangan.xlsx'],
    ['', 'cadangan.xlsx'],
    [undefined, 'cadangan.xlsx'],
  ]) assert.equal(fileNameOf(header, 'cadangan.xlsx'), name, String(header))
})

let browser
before(async () => { browser = await launchBrowser() })
after(async () => { await browser?.close() })

test(`a score workbook of "${TITLE}" is saved under that name; the header carries both names`, async () => {
  const fx = await makeExam({ questions: choiceQuestions(1), title: TITLE })
  const r = await apiCall('GET', `/api/admin/nilai/export?ujian_id=${fx.examId}&columns=biasa`, { token: await staffToken() })
  assert.equal(r.status, 200, r.text)
  assert.equal(r.headers.get('content-disposition'),
    `attachment; filename="Rekap_Nilai_Ujian Akhir _ ______.xlsx"; filename*=UTF-8''${encodeURIComponent(`Rekap_Nilai_${TITLE}`)}.xlsx`)

  const page = await newPage(browser)
  await loginStaffInPage(page, ADMIN)
  await page.goto('/admin/nilai')
  await waitTitle(page, 'Nilai Peserta - Kelvara')
  await page.locator(`[data-test="exam-row"][data-ujian="${fx.examId}"]`).getByRole('button', { name: 'Lihat Nilai' }).click()
  await page.locator('[data-test="open-export"]').click()
  const dir = scratchDir('names')
  try {
    const saved = await downloadOf(page, () => page.locator('[data-test="export-download"]').click(), dir.dir)
    assert.equal(saved.name, `Rekap_Nilai_${TITLE}.xlsx`)
  } finally {
    dir.remove()
  }
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('every download that carries a name typed by staff sends both names', async () => {
  const token = await staffToken()
  const code = `${unique('Bank')}-é`
  const bank = await apiCall('POST', '/api/admin/banksoal', { token, body: { code, title: 'Bank é', soal_pg: 1 } })
  assert.equal(bank.status, 201, bank.text)
  for (const [path, name] of [
    [`/api/admin/banksoal/${bank.json.id}/export`, new RegExp(`^${code}-\\d{14}\\.zip$`)],
    [`/api/admin/statistik/${bank.json.id}/export`, new RegExp(`^Item_Analysis_${code}\\.xlsx$`)],
  ]) {
    const r = await apiCall('GET', path, { token })
    assert.equal(r.status, 200, `${path}: ${r.text}`)
    const header = r.headers.get('content-disposition')
    const m = /^attachment; filename="([\x20-\x7e]*)"; filename\*=UTF-8''([A-Za-z0-9!#$&+.^_`|~%-]+)$/.exec(header)
    assert.ok(m, `${path}: ${header}`)
    assert.match(decodeURIComponent(m[2]), name, path)
    assert.equal(m[1], decodeURIComponent(m[2]).replace('é', '_'), path)
  }
})
