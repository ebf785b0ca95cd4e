// The print preview of a question bank: every question type, keys and
// explanations, the font size, the delete mode with its undo, the reset, and
// question HTML that must not run.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import {
  launchBrowser, newPage, screenshot, loginStaffInPage, staffToken, apiCall, psql, ADMIN, GURU,
} from '../lib/env.mjs'
import { uniq, printToPdf, pdfInfo, pdfPageText } from '../lib/print.mjs'

let browser
let token
const fx = {}

async function soal(body) {
  const r = await apiCall('POST', `/api/admin/banksoal/${fx.bank}/soal`, { token, body: { bobot: 1, ...body } })
  if (r.status !== 201) throw new Error(`soal: ${r.status} ${r.text}`)
}

const DELETE_HTML =
  '<p>Hitung $$x^2 + y^2$$ untuk x = 3.</p>' +
  '<p>Baris satu<br>Baris dua</p>' +
  '<p style="padding:14px;border:1px solid #999">Paragraf berbingkai</p>'

before(async () => {
  browser = await launchBrowser()
  token = await staffToken()
  const mapel = await apiCall('POST', '/api/admin/mapel', { token, body: { code: uniq('M'), nama: 'Matematika Peminatan', kategori: 'Umum', program_id: null } })
  fx.code = uniq('BANK-')
  fx.title = `Bank Cetak ${fx.code}`
  const bank = await apiCall('POST', '/api/admin/banksoal', { token, body: { code: fx.code, title: fx.title, mapel_id: mapel.json.id } })
  fx.bank = bank.json.id
  await soal({ tipe_soal: 'pg', pertanyaan: '<p>Ibu kota Indonesia adalah ...</p>', opsi: { a: 'Jakarta', b: 'Bandung', c: 'Surabaya', d: 'Medan' }, kunci_jawaban: ['a'], pembahasan: '<p>Jakarta adalah ibu kota.</p>' })
  await soal({ tipe_soal: 'pg', pertanyaan: '<p>Pilih pernyataan yang tepat.</p>', opsi: { a: 'Pernyataan pertama yang cukup panjang sekali untuk satu kolom', b: 'Pendek' }, kunci_jawaban: ['b'] })
  await soal({ tipe_soal: 'pgk', pertanyaan: '<p>Bilangan prima:</p>', opsi: { a: '2', b: '3', c: '4', d: '9' }, kunci_jawaban: ['a', 'b'] })
  await soal({ tipe_soal: 'isian', pertanyaan: '<p>Presiden pertama RI?</p>', kunci_jawaban: ['Soekarno', 'Bung Karno'] })
  await soal({ tipe_soal: 'essay', pertanyaan: '<p>Jelaskan fotosintesis.</p>', kunci_jawaban: ['<p>Proses <b>tumbuhan</b> membuat makanan.</p>'] })
  await soal({
    tipe_soal: 'matriks', pertanyaan: '<p>Tentukan benar atau salah.</p>',
    opsi: { kolom_pernyataan: ['Pernyataan'], kolom_jawaban: ['Benar', 'Salah'], input_type: 'radio', baris: [{ pernyataan: ['Air mendidih pada 100 °C'] }, { pernyataan: ['Bumi berbentuk datar'] }] },
    kunci_jawaban: [['Benar'], ['Salah']],
  })
  await soal({ tipe_soal: 'menjodohkan', pertanyaan: '<p>Jodohkan kota dan negaranya.</p>', opsi: { pernyataan: ['Jakarta', 'Tokyo'], pilihan: ['Jepang', 'Indonesia'] }, kunci_jawaban: ['Indonesia', 'Jepang'] })
  await soal({ tipe_soal: 'essay', pertanyaan: DELETE_HTML, kunci_jawaban: [''] })
  await soal({ tipe_soal: 'isian', pertanyaan: '<p>Soal aman</p><script>window.__ran = 1</script><img src="/nope.png" onerror="window.__ran = 2">', kunci_jawaban: ['x'] })
  psql(`INSERT INTO soal (bank_id, tipe_soal, pertanyaan, kunci_jawaban, is_active) VALUES (:'bank', 'benar', '<p>Matahari terbit di timur.</p>', '"benar"', true);`, { bank: fx.bank })
})

after(async () => { await browser?.close() })

async function openPreview(account = ADMIN) {
  const page = await newPage(browser)
  await loginStaffInPage(page, account)
  await page.goto(`/admin/banksoal/${fx.bank}/preview`)
  await page.locator('[data-test="soal"]').nth(9).waitFor()
  return page
}

const q = (page, n) => page.locator('[data-test="soal"]').nth(n - 1)
// The texts of the visible elements, blanks folded.
const shown = (locator) => locator.evaluateAll((els) =>
  els.filter((el) => el.checkVisibility()).map((el) => (el.innerText ?? el.textContent ?? '').replace(/\s+/g, ' ').trim()))

test('preview: header, every type, keys and explanations on request, the font size and paper', async () => {
  const page = await openPreview()
  await page.waitForFunction((t) => document.title === t, `${fx.title} - Kelvara`)
  const header = page.locator('[data-sheet-header]')
  for (const part of [`JUDUL: ${fx.title}`, 'Mata Pelajaran: Matematika Peminatan', `Kode: ${fx.code}`]) {
    assert.ok((await header.innerText()).includes(part), part)
  }

  // Choices: lettered round badges, two columns for short options.
  assert.deepEqual(await q(page, 1).locator('.opt-badge').allInnerTexts(), ['A', 'B', 'C', 'D'])
  const columns = (n) => q(page, n).locator('.q-options').evaluate((el) => getComputedStyle(el).gridTemplateColumns.split(' ').length)
  assert.equal(await columns(1), 2)
  assert.equal(await columns(2), 1, 'a long option takes the whole line')
  assert.equal(await q(page, 3).locator('.opt-badge').count(), 0, 'multiple choice has boxes without letters')
  assert.equal(await q(page, 3).locator('.opt-box').count(), 4)
  assert.deepEqual(await q(page, 6).locator('th').allInnerTexts(), ['Pernyataan', 'Benar', 'Salah'])
  // The true/false type prints its text only.
  assert.equal((await q(page, 10).innerText()).replace(/\s+/g, ' ').trim(), '10. Matahari terbit di timur.')

  const keysOff = {
    isian: await shown(q(page, 4).locator('.q-key, .answer-line')),
    matching: await shown(q(page, 7).locator('.match-key, .match-blank, .match-choices')),
    explanation: await shown(page.locator('.q-expl')),
    marks: await shown(page.locator('.key-mark')),
  }
  assert.deepEqual(keysOff.isian, [''], 'an empty answer line')
  assert.deepEqual(keysOff.matching, ['___________', '___________', 'Pilihan: A. Jepang B. Indonesia'])
  assert.deepEqual(keysOff.explanation, [])
  assert.equal(keysOff.marks.length, 0)

  await page.getByLabel('Kunci').check()
  await page.getByLabel('Pembahasan').check()
  assert.deepEqual(await shown(q(page, 4).locator('.q-key, .answer-line')), ['Kunci Jawaban: Soekarno | Bung Karno'])
  assert.deepEqual(await shown(q(page, 5).locator('.q-key')), ['Kunci Jawaban: Proses tumbuhan membuat makanan.'])
  assert.deepEqual(await shown(q(page, 7).locator('.match-key, .match-blank, .match-choices')), ['Indonesia', 'Jepang'])
  const weight = (n, i) => q(page, n).locator('.opt').nth(i).evaluate((el) => getComputedStyle(el).fontWeight)
  assert.deepEqual([await weight(1, 0), await weight(1, 1)], ['700', '400'])
  const badge = await q(page, 1).locator('.opt-badge').first().evaluate((el) => getComputedStyle(el).backgroundColor)
  assert.equal(badge, 'rgb(22, 163, 74)')
  assert.equal(await q(page, 3).locator('.opt.is-key .key-mark').evaluateAll((els) => els.filter((e) => e.checkVisibility()).length), 2)
  const filled = await q(page, 6).locator('.mx-box').evaluateAll((els) => els.map((e) => getComputedStyle(e).backgroundColor === 'rgb(0, 0, 0)'))
  assert.deepEqual(filled, [true, false, false, true])
  assert.deepEqual(await shown(page.locator('.q-expl')), ['Pembahasan: Jakarta adalah ibu kota.'])

  await page.locator('.bp-font').fill('16')
  await page.locator('.bp-font').press('Tab')
  assert.equal(await q(page, 1).locator('.q-text').evaluate((el) => getComputedStyle(el).fontSize), '16px')
  assert.equal(Math.round((await q(page, 1).locator('.opt-badge').first().boundingBox()).width), 20)
  await page.locator('.bp-font').fill('30')
  await page.locator('.bp-font').press('Tab')
  assert.equal(await page.locator('.bp-font').inputValue(), '18', 'the size stays within 8 to 18')
  await screenshot(page, 'preview-keys')

  const pdf = await printToPdf(page, 'preview-keys')
  const info = pdfInfo(pdf)
  assert.deepEqual([info.widthMm, info.heightMm], [210, 297])
  const text = Array.from({ length: info.pages }, (_, i) => pdfPageText(pdf, i + 1)).join('\n')
  for (const part of ['Kunci Jawaban:', 'Pembahasan:', `JUDUL: ${fx.title}`]) assert.ok(text.includes(part), part)
  assert.ok(!text.includes('Mode Hapus') && !text.includes('Tampilkan:'), 'the toolbar is not printed')
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('preview: delete mode takes a formula, a text piece with its break, a paragraph and the header; undo puts them back', async () => {
  const page = await openPreview()
  const target = q(page, 8)
  await target.locator('.katex').first().waitFor()
  const before = await target.locator('.q-text').innerHTML()
  const count = page.locator('[data-test="removed-count"]')

  // Nothing happens outside delete mode.
  await target.locator('.katex').first().click()
  assert.equal(await count.count(), 0)

  await page.locator('[data-test="delete-mode"]').click()
  await page.locator('[data-test="delete-mode"]').getByText('Mode Hapus: ON').waitFor()
  await target.locator('.katex').first().click()
  await count.getByText('1 dihapus').waitFor()
  assert.equal(await target.locator('.katex').count(), 0, 'the whole formula goes')
  assert.ok((await target.locator('.q-text').innerText()).includes('Hitung'), 'the text around it stays')

  await target.locator('.del-piece', { hasText: 'Baris satu' }).click()
  await count.getByText('2 dihapus').waitFor()
  const second = target.locator('.q-text p').nth(1)
  assert.equal(await second.evaluate((p) => p.querySelectorAll('br').length), 0, 'the following break goes with the text')
  assert.equal((await second.innerText()).trim(), 'Baris dua')

  await target.locator('.q-text p', { hasText: 'Paragraf berbingkai' }).click({ position: { x: 4, y: 4 } })
  await count.getByText('3 dihapus').waitFor()
  assert.equal(await target.getByText('Paragraf berbingkai').count(), 0)

  await page.locator('.bp-hide-header').click()
  await count.getByText('4 dihapus').waitFor()
  assert.equal(await page.locator('[data-sheet-header]').count(), 0)
  // A click on the sheet's own margin removes nothing.
  await page.locator('[data-test="sheet"]').click({ position: { x: 3, y: 3 } })
  assert.equal(await count.innerText(), '4 dihapus')
  await screenshot(page, 'preview-delete')

  await page.locator('[data-test="undo"]').click()
  await page.locator('[data-sheet-header]').waitFor()
  await page.keyboard.press('Control+z')
  await target.getByText('Paragraf berbingkai').waitFor()
  await page.keyboard.press('Control+z')
  await count.getByText('1 dihapus').waitFor()
  await page.locator('[data-test="undo"]').click()
  await target.locator('.katex').first().waitFor()
  assert.equal(await count.count(), 0, 'no removals left')
  // Back as it was, apart from the spans that mark the pieces.
  const unwrapped = (html) => html.replace(/<span class="del-piece">([^<]*)<\/span>/g, '$1')
  assert.equal(unwrapped(await target.locator('.q-text').innerHTML()), before)
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('preview: Reset ends delete mode, forgets removals, shows the header and reads the bank again', async () => {
  const page = await openPreview()
  await page.locator('[data-test="delete-mode"]').click()
  await page.locator('.bp-hide-header').click()
  await q(page, 1).locator('.del-piece', { hasText: /^Ibu kota Indonesia/ }).click()
  await page.locator('[data-test="removed-count"]').getByText('2 dihapus').waitFor()
  psql(`UPDATE soal SET pertanyaan = '<p>Ibu kota Indonesia kini adalah ...</p>' WHERE bank_id = :'bank' AND pertanyaan LIKE '%Ibu kota%';`, { bank: fx.bank })
  await page.locator('[data-test="reset"]').click()
  await q(page, 1).getByText('Ibu kota Indonesia kini adalah').waitFor()
  await page.locator('[data-sheet-header]').waitFor()
  assert.equal(await page.locator('[data-test="removed-count"]').count(), 0)
  assert.equal(await page.locator('[data-test="delete-mode"]').innerText(), 'Mode Hapus')
  // With delete mode off, clicks remove nothing.
  await q(page, 1).locator('.q-text').click()
  assert.equal(await page.locator('[data-test="removed-count"]').count(), 0)
  await page.context().close()
})

test('preview: question HTML runs no script; a guru opens it, an operator does not; a missing bank says so', async () => {
  const page = await openPreview(GURU)
  const risky = q(page, 9)
  await risky.getByText('Soal aman').waitFor()
  assert.equal(await risky.locator('script').count(), 0)
  assert.equal(await risky.locator('img').getAttribute('onerror'), null)
  assert.equal(await page.evaluate(() => window.__ran), undefined)
  assert.deepEqual(page.errors, [])

  const alerts = []
  page.on('dialog', (d) => { alerts.push(d.message()); d.accept() })
  await page.goto('/admin/banksoal/999999999/preview')
  await page.waitForFunction(() => !document.body.innerText.includes('Memuat data...'))
  assert.deepEqual(alerts, ['Gagal memuat data preview'])
  await page.context().close()

  const opPage = await newPage(browser)
  const email = `${uniq('op')}@e2e.local`
  psql(`INSERT INTO users (nama, email, password_hash, role) SELECT 'Operator Cetak', :'email', password_hash, 'operator' FROM users WHERE email = :'admin';`, { email, admin: ADMIN.email })
  await loginStaffInPage(opPage, { email, password: ADMIN.password })
  await opPage.goto(`/admin/banksoal/${fx.bank}/preview`)
  await opPage.waitForURL('**/admin/dashboard')
  await opPage.context().close()
})
