// The question bank pages: the owner rule for a collaborating teacher, the
// bank form with its collaborator picker, duplicate, backup and restore,
// and the question list (counts against quotas, detail per type, refusals,
// bulk actions, copying into another bank, the audit cache).
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { launchBrowser, newPage, screenshot, loginStaffInPage, staffToken, apiCall, psql, ADMIN, GURU } from '../lib/env.mjs'
import { uniq } from '../lib/print.mjs'
import { answerConfirmation, waitToast, downloadOf, scratchDir, recordRequests } from '../lib/admin.mjs'
import { makeExam, startAttempt, EVERY_TYPE } from '../fixtures.mjs'
import { restartServer } from '../server.mjs'
import { startStandin } from '../lib/ai.mjs'

let browser
let token
let guruId
const helper = { nama: uniq('Guru Pembantu '), email: `${uniq('bantu')}@e2e.local` }

async function api(method, path, body, t = token) {
  const r = await apiCall(method, path, { token: t, body })
  if (r.status >= 300) throw new Error(`${method} ${path}: ${r.status} ${r.text}`)
  return r.json
}

async function makeBank(fields = {}, t = token) {
  const code = uniq('BK-')
  const id = (await api('POST', '/api/admin/banksoal', { code, title: `Bank ${code}`, ...fields }, t)).id
  return { id, code, title: `Bank ${code}` }
}

before(async () => {
  browser = await launchBrowser()
  token = await staffToken()
  guruId = Number(psql(`SELECT id FROM users WHERE email = :'e';`, { e: GURU.email }))
  helper.id = Number(psql(
    `INSERT INTO users (nama, email, password_hash, role)
     SELECT :'nama', :'email', password_hash, 'guru' FROM users WHERE email = :'admin' RETURNING id;`,
    { nama: helper.nama, email: helper.email, admin: ADMIN.email },
  ))
})
after(async () => { await browser?.close() })

async function staffPage(account = ADMIN) {
  const page = await newPage(browser, { acceptDownloads: true })
  await loginStaffInPage(page, account)
  return page
}

async function openBanks(page, search) {
  await page.goto('/admin/banksoal')
  await page.locator('[data-test="bank-table"] tbody tr').first().waitFor()
  if (search) await page.locator('[data-test="bank-search"]').fill(search)
}

const row = (page, code) => page.locator(`tr[data-code="${code}"]`)

test('a collaborating guru sees the shared bank read-only, with hints, and still opens its questions and log', async () => {
  const guruToken = await staffToken(GURU)
  const tag = uniq('OWN')
  const own = await makeBank({ code: `${tag}-A`, title: `Milik guru ${tag}` }, guruToken)
  const shared = await makeBank({ code: `${tag}-B`, title: `Milik admin ${tag}`, collaborator_ids: [guruId], soal_pg: 1 })
  await api('POST', `/api/admin/banksoal/${shared.id}/soal`, { tipe_soal: 'pg', pertanyaan: '<p>Soal bersama</p>', bobot: 1, opsi: { a: 'Ya', b: 'Tidak' }, kunci_jawaban: ['a'] })

  const page = await staffPage(GURU)
  await openBanks(page, tag)
  await row(page, `${tag}-B`).waitFor()
  assert.equal(await page.locator('[data-test="bank-count"]').innerText(), '2 bank soal')
  const mine = row(page, `${tag}-A`)
  const theirs = row(page, `${tag}-B`)
  for (const t of ['select-bank', 'toggle-bank', 'edit-bank', 'duplicate-bank', 'export-bank', 'delete-bank']) {
    assert.equal(await mine.locator(`[data-test="${t}"]`).isEnabled(), true, `${t} of the own bank`)
    assert.equal(await theirs.locator(`[data-test="${t}"]`).isDisabled(), true, `${t} of the shared bank`)
  }
  const hints = await theirs.locator('[title^="Hanya owner"]').evaluateAll((els) => [...new Set(els.map((e) => e.title))])
  assert.deepEqual(hints.sort(), ['Hanya owner yang bisa backup', 'Hanya owner yang bisa mengedit', 'Hanya owner yang bisa menduplikat', 'Hanya owner yang bisa menghapus'].sort())
  assert.equal(await theirs.locator('[data-test="no-mapel"]').innerText(), '⚠️ Tanpa mapel')

  // The header box selects the disabled row too.
  await page.locator('[data-test="select-page"]').check()
  await page.locator('.selection-bar', { hasText: '2 bank soal dipilih' }).waitFor()
  assert.equal(await theirs.locator('[data-test="select-bank"]').isChecked(), true)
  await screenshot(page, 'soal-bank-list-guru')
  await page.locator('[data-test="select-page"]').uncheck()

  await theirs.locator('[data-test="log-bank"]').click()
  await page.locator('[data-test="log-list"] .log-item', { hasText: 'Membuat bank soal' }).waitFor()
  await page.keyboard.press('Escape')

  await theirs.locator('[data-test="open-soal"]').click()
  await page.waitForURL(`**/admin/banksoal/${shared.id}/soal`)
  await page.locator('tr[data-soal]').first().waitFor()
  const first = page.locator('tr[data-soal]').first()
  assert.equal(await first.locator('[data-test="delete"]').isDisabled(), true)
  assert.equal(await first.locator('[data-test="edit"]').isEnabled(), true)
  assert.equal(await first.locator('[data-test="duplicate"]').isEnabled(), true)
  await page.locator('[data-test="select-all"]').check()
  assert.equal(await page.locator('[data-test="bulk-duplicate"]').isDisabled(), true)
  assert.equal(await page.locator('[data-test="bulk-delete"]').isDisabled(), true)
  assert.equal(await page.locator('[data-test="bulk-copy"]').isEnabled(), true)
  assert.equal(own.id > 0, true)
  assert.deepEqual(page.errors, [])
})

test('a bank made with a collaborator through the form, edited to lose the collaborator; code and name are required', async () => {
  const page = await staffPage()
  await openBanks(page)
  const code = uniq('FRM-')
  await page.locator('[data-test="add-bank"]').click()
  const form = page.locator('[data-test="bank-form"]')
  await form.waitFor()
  await form.locator('[data-test="bank-save"]').click()
  await waitToast(page, 'Code dan Nama wajib diisi')

  await form.locator('#bank-code').fill(code)
  await form.locator('#bank-title').fill(`Bank Formulir ${code}`)
  await form.locator('[data-test="quota-soal_pg"]').fill('3')
  await form.locator('#bank-collab').fill('zzzz-tidak-ada')
  await form.locator('[data-test="collab-suggest"]', { hasText: 'Guru tidak ditemukan' }).waitFor()
  await form.locator('#bank-collab').fill(helper.email.slice(0, 10))
  await form.locator('.suggest-item', { hasText: helper.nama }).click()
  await form.locator(`[data-test="collaborators"] .chip[data-id="${helper.id}"]`).waitFor()
  await screenshot(page, 'soal-bank-form')
  await form.locator('[data-test="bank-save"]').click()
  await form.waitFor({ state: 'detached' })
  await page.locator('[data-test="bank-search"]').fill(code)
  await row(page, code).waitFor()

  const id = Number(await row(page, code).getAttribute('data-bank'))
  let detail = (await api('GET', `/api/admin/banksoal/${id}`)).data
  assert.equal(detail.soal_pg, 3)
  assert.deepEqual(detail.collaborators.map((c) => c.id), [helper.id])

  await row(page, code).locator('[data-test="edit-bank"]').click()
  await page.locator('.ui-dialog-title', { hasText: 'Edit Bank Soal' }).waitFor()
  await form.locator(`.chip[data-id="${helper.id}"] button`).click()
  await form.locator('#bank-title').fill(`Bank Diubah ${code}`)
  await form.locator('[data-test="bank-save"]').click()
  await form.waitFor({ state: 'detached' })
  await row(page, code).filter({ hasText: `Bank Diubah ${code}` }).waitFor()
  detail = (await api('GET', `/api/admin/banksoal/${id}`)).data
  assert.deepEqual(detail.collaborators, [])
})

test('duplicate, back up and restore a bank; a .ZIP name without a file type is refused', async () => {
  const bank = await makeBank({ soal_pg: 1 })
  await api('POST', `/api/admin/banksoal/${bank.id}/soal`, { tipe_soal: 'pg', pertanyaan: '<p>Cadangan</p>', bobot: 1, opsi: { a: 'Ya', b: 'Tidak' }, kunci_jawaban: ['a'] })
  const page = await staffPage()
  await openBanks(page, bank.code)
  await row(page, bank.code).waitFor()

  await row(page, bank.code).locator('[data-test="duplicate-bank"]').click()
  await answerConfirmation(page, { title: 'Duplikat Bank Soal', message: `Duplikat Bank Soal "${bank.title}"? Semua soal (1 soal) akan ikut diduplikasi.`, press: 'Ya, Duplikat' })
  await waitToast(page, 'Bank soal berhasil diduplikasi!')
  await page.locator('[data-test="bank-count"]', { hasText: '2 bank soal' }).waitFor()

  const dir = scratchDir('bank')
  try {
    const { path, name } = await downloadOf(page, () => row(page, bank.code).locator('[data-test="export-bank"]').click(), dir.dir)
    const d = new Date()
    const stamp = `${d.getUTCFullYear()}${String(d.getUTCMonth() + 1).padStart(2, '0')}${String(d.getUTCDate()).padStart(2, '0')}`
    assert.equal(name, `${bank.code}-${stamp}.zip`)
    await waitToast(page, `Berhasil backup bank soal ${bank.title}`)
    const bytes = readFileSync(path)
    assert.equal(bytes.subarray(0, 2).toString(), 'PK')

    const imports = recordRequests(page, 'POST', '/api/admin/banksoal/import')
    // A file the browser gives no type, as for an unknown upper-case name.
    const choose = (name) => page.locator('[data-test="restore-input"]').evaluate((input, { name, data }) => {
      const dt = new DataTransfer()
      dt.items.add(new File([new Uint8Array(data)], name, { type: '' }))
      input.files = dt.files
      input.dispatchEvent(new Event('change', { bubbles: true }))
    }, { name, data: [...bytes] })
    await choose('CADANGAN.ZIP')
    await waitToast(page, 'File harus berupa paket .zip backup bank soal')
    assert.equal(imports.length, 0)

    const before = (await api('GET', '/api/admin/banksoal')).data.length
    const [res] = await Promise.all([
      page.waitForResponse((r) => r.url().endsWith('/api/admin/banksoal/import')),
      choose('cadangan.zip'),
    ])
    assert.equal(res.status(), 200, await res.text())
    await waitToast(page, (await res.json()).message || 'Restore Bank Soal berhasil')
    assert.equal(imports.length, 1)
    const banks = (await api('GET', '/api/admin/banksoal')).data
    assert.equal(banks.length, before + 1, 'the archive comes back as a bank')
  } finally {
    dir.remove()
  }
})

// A bank holding one question of each type the editor writes.
async function everyTypeBank() {
  const types = EVERY_TYPE.filter((q) => q.tipe_soal !== 'benar')
  const bank = await makeBank({ soal_pg: 2, soal_pgk: 1, soal_essay: 1, soal_isian: 3, soal_matriks: 2, soal_menjodohkan: 1 })
  for (const q of types) await api('POST', `/api/admin/banksoal/${bank.id}/soal`, { bobot: 1, pembahasan: '<p>Pembahasan soal.</p>', ...q })
  return bank
}

async function openSoal(page, bankId) {
  await page.goto(`/admin/banksoal/${bankId}/soal`)
  await page.locator('.soal-list[data-loading="false"]').waitFor()
}

test('questions: counts against quotas and the detail of each type', async () => {
  const bank = await everyTypeBank()
  const page = await staffPage()
  await openSoal(page, bank.id)
  await page.locator('tr[data-soal]').nth(6).waitFor()
  assert.equal(await page.locator('[data-test="count-total"]').innerText(), '7')
  const counts = await page.locator('.count-box[data-type]').evaluateAll((els) => els.map((e) => [e.dataset.type, e.querySelector('.bold').textContent]))
  assert.deepEqual(counts, [['pg', '1/2'], ['pgk', '1/1'], ['essay', '1/1'], ['isian', '1/3'], ['matriks', '2/2'], ['menjodohkan', '1/1']])
  await screenshot(page, 'soal-list')

  const detail = page.locator('[data-test="soal-detail"]')
  const open = async (n) => {
    await page.locator('tr[data-soal]').nth(n).locator('[data-test="detail"]').click()
    await detail.waitFor()
  }
  const close = async () => { await page.keyboard.press('Escape'); await detail.waitFor({ state: 'detached' }) }

  await open(0)
  assert.deepEqual(await detail.locator('.detail-opt').evaluateAll((els) => els.map((e) => [e.dataset.key, e.classList.contains('key')])),
    [['a', true], ['b', false], ['c', false], ['d', false]])
  await detail.locator('[data-test="detail-explanation"]', { hasText: 'Pembahasan soal.' }).waitFor()
  await close()
  await open(1)
  await detail.locator('.katex').first().waitFor()
  assert.equal(await detail.locator('.detail-opt.key').count(), 2)
  await close()
  await open(3)
  assert.equal((await detail.locator('[data-test="detail-key"]').innerText()).trim(), 'Kunci: 12')
  await close()
  await open(4)
  assert.deepEqual(await detail.locator('[data-test="detail-matrix"] th').allInnerTexts(), ['Pernyataan', 'Benar', 'Salah'].map((s) => s.toUpperCase()))
  assert.deepEqual(await detail.locator('[data-test="detail-matrix"] tbody tr').evaluateAll((rows) => rows.map((r) => [...r.cells].slice(1).map((c) => c.textContent.trim()))), [['✓', ''], ['', '✓']])
  await close()
  await open(6)
  assert.match(await detail.locator('[data-test="detail-matching"]').innerText(), /1\.\s*Jawa Barat\s*→\s*Bandung/)
  await screenshot(page, 'soal-detail-menjodohkan')
  await close()
  assert.deepEqual(page.errors, [])
})

test('questions: an answered question is refused with the server\'s reason; bulk duplicate and delete; copy into another bank', async () => {
  const fx = await makeExam({ questions: EVERY_TYPE.slice(0, 3) })
  const attempt = await startAttempt(fx.examId, fx.student)
  const saved = await apiCall('POST', `/api/peserta/ujian/${fx.examId}/jawaban`, { token: attempt.token, body: { soal_id: fx.soalIds[0], jawaban: 'a' } })
  assert.equal(saved.status, 200, saved.text)

  const page = await staffPage()
  await openSoal(page, fx.bankId)
  await page.locator('tr[data-soal]').nth(2).waitFor()
  await page.locator(`tr[data-soal="${fx.soalIds[0]}"] [data-test="delete"]`).click()
  await answerConfirmation(page, { title: 'Hapus Soal', message: 'Apakah Anda yakin ingin menghapus soal ini? Tindakan ini tidak dapat dibatalkan.', press: 'Ya, Hapus' })
  await page.locator('.toast', { hasText: 'Gagal menghapus soal' }).filter({ hasText: 'sudah ada data jawaban' }).waitFor()
  assert.equal(await page.locator('tr[data-soal]').count(), 3)

  page.on('dialog', (d) => d.accept())
  await page.locator(`tr[data-soal="${fx.soalIds[1]}"] input[type="checkbox"]`).check()
  await page.locator(`tr[data-soal="${fx.soalIds[2]}"] input[type="checkbox"]`).check()
  await page.locator('[data-test="bulk-footer"]', { hasText: '2 soal dipilih' }).waitFor()
  await page.locator('[data-test="bulk-duplicate"]').click()
  await waitToast(page, 'Soal berhasil diduplikasi')
  await page.locator('tr[data-soal]').nth(4).waitFor()
  await page.locator('[data-test="bulk-footer"]', { hasText: 'Pilih soal untuk aksi massal' }).waitFor()

  // Copy the two copies into another bank.
  const target = await makeBank({ soal_pg: 1 })
  const ids = (await api('GET', `/api/admin/banksoal/${fx.bankId}/soal`)).data.map((s) => s.id).slice(3)
  for (const id of ids) await page.locator(`tr[data-soal="${id}"] input[type="checkbox"]`).check()
  await page.locator('[data-test="bulk-copy"]').click()
  const modal = page.locator('[data-test="copy-modal"]')
  await modal.locator('[data-test="copy-search"]').fill(target.code)
  await modal.locator(`.copy-item[data-bank="${target.id}"]`).click()
  assert.equal(await modal.locator(`.copy-item[data-bank="${fx.bankId}"]`).count(), 0, 'the source bank is not offered')
  await page.getByRole('button', { name: 'Salin ke 1 Bank' }).click()
  // The duplicate's toast may still be showing: wait for the copy's own.
  await page.locator('.toast', { hasText: 'berhasil disalin' }).waitFor()
  const copied = (await api('GET', `/api/admin/banksoal/${target.id}/soal`)).data
  assert.equal(copied.length, 2)

  // Bulk delete of the two copies.
  for (const id of ids) await page.locator(`tr[data-soal="${id}"] input[type="checkbox"]`).check()
  await page.locator('[data-test="bulk-delete"]').click()
  await waitToast(page, 'Soal berhasil dihapus')
  await page.locator('tr[data-soal]').nth(3).waitFor({ state: 'detached' })
  assert.equal((await api('GET', `/api/admin/banksoal/${fx.bankId}/soal`)).data.length, 3)
})

test('questions: stored audit results show as chips when the list opens again in the tab', async () => {
  const bank = await everyTypeBank()
  const soals = (await api('GET', `/api/admin/banksoal/${bank.id}/soal`)).data
  const page = await staffPage()
  await page.evaluate(({ b, id }) => sessionStorage.setItem(`audit_results_${b}`, JSON.stringify([{
    soal_id: id, nomor: 1, tipe_soal: 'pg', pertanyaan_excerpt: 'x',
    issues: ['EMPTY_OPSI', 'TYPO', 'AMBIGUOUS', 'POOR_KUNCI'].map((code, i) => ({ severity: ['error', 'warning', 'info', 'cannot_check'][i], code, message: `pesan ${code}`, source: 'system' })),
  }])), { b: bank.id, id: soals[0].id })
  await openSoal(page, bank.id)
  const chips = page.locator(`tr[data-soal="${soals[0].id}"] [data-test="audit-chips"] .chip`)
  await chips.first().waitFor()
  assert.deepEqual(await chips.allInnerTexts(), ['❌ EMPTY OPSI', '⚠️ TYPO', 'ℹ️ AMBIGUOUS', '+1 lainnya'])
  assert.equal(await chips.first().getAttribute('title'), 'pesan EMPTY_OPSI')
  assert.equal(await page.locator(`tr[data-soal="${soals[1].id}"] [data-test="audit-chips"]`).count(), 0)
})

const TEMPLATE_DOCX = new URL('../../../frontend/public/template_soal.docx', import.meta.url)

test('Word import: the sample document imports with the banner; a broken one keeps the dialog open with its error', async () => {
  const bank = await makeBank({ soal_pg: 5 })
  const page = await staffPage()
  await openSoal(page, bank.id)
  await page.locator('[data-test="open-import"]').click()
  const panel = page.locator('[data-test="import-docx"]')
  await panel.waitFor()
  assert.equal(await panel.locator('[data-test="docx-import"]').isDisabled(), true)

  await panel.locator('[data-test="docx-input"]').setInputFiles({ name: 'soal.pdf', mimeType: 'application/pdf', buffer: Buffer.from('%PDF') })
  await panel.locator('[data-test="docx-error"]', { hasText: 'Format file harus .docx' }).waitFor()
  assert.equal(await panel.locator('[data-test="docx-import"]').isDisabled(), true)

  await panel.locator('[data-test="docx-input"]').setInputFiles({ name: 'rusak.DOCX', mimeType: 'application/octet-stream', buffer: Buffer.from('bukan zip') })
  await panel.locator('[data-test="docx-import"]').click()
  await panel.locator('[data-test="docx-error"]').waitFor()
  assert.equal(await page.locator('[data-test="import-banner"]').count(), 0)
  assert.equal(await panel.isVisible(), true, 'the dialog stays open')

  await panel.locator('[data-test="docx-reset"]').click()
  await panel.locator('[data-test="docx-input"]').setInputFiles({ name: 'template_soal.docx', mimeType: '', buffer: readFileSync(TEMPLATE_DOCX) })
  await panel.locator('[data-test="docx-import"]').click()
  const banner = page.locator('[data-test="import-banner"]')
  await banner.waitFor()
  await panel.waitFor({ state: 'detached' })
  const stored = (await api('GET', `/api/admin/banksoal/${bank.id}/soal`)).data
  assert.ok(stored.length > 0)
  assert.match(await banner.innerText(), new RegExp(`📊 ${stored.length} dari \\d+ soal berhasil diimport`))
  await page.locator('tr[data-soal]').nth(stored.length - 1).waitFor()
  await screenshot(page, 'soal-import-banner')
  await banner.locator('[data-test="banner-close"]').click()
  await banner.waitFor({ state: 'detached' })
})

test('audit: the system checks show as cards and chips, a card marks its row, and the chips return with the list', async () => {
  const bank = await makeBank({ soal_pg: 2, soal_pgk: 1 })
  await api('POST', `/api/admin/banksoal/${bank.id}/soal`, { tipe_soal: 'pg', pertanyaan: '<p>Soal baik</p>', bobot: 1, opsi: { a: 'Ya', b: 'Tidak' }, kunci_jawaban: ['a'] })
  await api('POST', `/api/admin/banksoal/${bank.id}/soal`, { tipe_soal: 'pgk', pertanyaan: '<p>Hitung \\(x^2 tanpa penutup</p>', bobot: 1, opsi: { a: 'Satu', b: 'Dua' }, kunci_jawaban: ['a'] })
  const soals = (await api('GET', `/api/admin/banksoal/${bank.id}/soal`)).data
  const page = await staffPage()
  await openSoal(page, bank.id)
  await page.locator('tr[data-soal]').nth(1).waitFor()
  await page.locator('[data-test="open-audit"]').click()
  const modal = page.locator('[data-test="audit-modal"]')
  const card = modal.locator(`[data-test="audit-card"][data-soal="${soals[1].id}"]`)
  await card.waitFor()
  assert.match(await modal.locator('[data-test="audit-summary"]').innerText(), /2 soal diaudit/)
  assert.match(await modal.locator('[data-test="audit-summary"]').innerText(), /✅ 1 OK/)
  assert.equal(await modal.locator(`[data-test="audit-card"][data-soal="${soals[0].id}"]`).count(), 0, 'a clean question has no card')
  assert.match(await card.innerText(), /Soal #2/)
  assert.match(await card.innerText(), /⚙️ Sistem/)
  await screenshot(page, 'soal-audit')
  await card.click()
  await page.locator('[data-test="audit-close"]').click()
  await modal.waitFor({ state: 'detached' })
  await page.locator(`tr.highlighted[data-soal="${soals[1].id}"]`).waitFor()
  const chips = page.locator(`tr[data-soal="${soals[1].id}"] [data-test="audit-chips"] .chip`)
  assert.ok((await chips.count()) > 0)
  const shown = await chips.allInnerTexts()

  await page.reload()
  await page.locator('.soal-list[data-loading="false"]').waitFor()
  await page.locator(`tr[data-soal="${soals[1].id}"] [data-test="audit-chips"] .chip`).first().waitFor()
  assert.deepEqual(await page.locator(`tr[data-soal="${soals[1].id}"] [data-test="audit-chips"] .chip`).allInnerTexts(), shown)
  assert.deepEqual(page.errors, [])
})

test('audit with the AI service: its findings as AI lines with the model; when every model fails, the system-only note', async () => {
  const standin = await startStandin()
  try {
    await restartServer({ env: { OPENROUTER_BASE_URL: standin.base, OPENROUTER_API_KEY: 'e2e-ai-key' } })
    const bank = await makeBank({ soal_pg: 2 })
    await api('POST', `/api/admin/banksoal/${bank.id}/soal`, { tipe_soal: 'pg', pertanyaan: '<p>Ibu kota Indonesai adalah ...</p>', bobot: 1, opsi: { a: 'Jakarta', b: 'Bandung' }, kunci_jawaban: ['a'] })
    await api('POST', `/api/admin/banksoal/${bank.id}/soal`, { tipe_soal: 'pg', pertanyaan: '<p>Soal rapi</p>', bobot: 1, opsi: { a: 'Ya', b: 'Tidak' }, kunci_jawaban: ['a'] })
    const [typo] = (await api('GET', `/api/admin/banksoal/${bank.id}/soal`)).data
    await standin.control('/standin/replies', {
      content: JSON.stringify({ results: [{ soal_id: typo.id, issues: [{ severity: 'warning', code: 'TYPO', message: 'Ejaan: "Indonesai" seharusnya "Indonesia"' }] }] }),
    })

    const page = await staffPage()
    await openSoal(page, bank.id)
    await page.locator('tr[data-soal]').nth(1).waitFor()
    await page.locator('[data-test="open-audit"]').click()
    const modal = page.locator('[data-test="audit-modal"]')
    const card = modal.locator(`[data-test="audit-card"][data-soal="${typo.id}"]`)
    await card.waitFor()
    assert.match(await card.innerText(), /Ejaan/)
    assert.match(await card.innerText(), /🤖 AI/)
    assert.ok((await modal.locator('[data-test="audit-model"]').innerText()).length > 0)
    assert.equal(await modal.locator('[data-test="audit-precheck"]').count(), 0)

    // No scripted reply: every model fails and the system checks remain.
    await page.locator('[data-test="audit-again"]').click()
    await modal.locator('[data-test="audit-precheck"]', { hasText: '⚠️ AI timeout — hanya hasil sistem' }).waitFor({ timeout: 110000 })
    await modal.locator('[data-test="audit-clean"]', { hasText: 'Tidak ada masalah yang terdeteksi dari 2 soal yang diaudit.' }).waitFor()
    await screenshot(page, 'soal-audit-precheck')
  } finally {
    standin.stop()
    await restartServer({ env: { OPENROUTER_BASE_URL: null, OPENROUTER_API_KEY: null } })
  }
})
