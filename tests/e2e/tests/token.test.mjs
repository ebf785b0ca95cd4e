// The token pool and the tokens of one exam: generation, switch, delete, an
// expired token, the exam's participant cards and what reaches paper.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { psql, launchBrowser, newPage, screenshot, loginStaffInPage, ADMIN } from '../lib/env.mjs'
import { adminApi, unique, waitToast, answerConfirmation, waitTitle } from '../lib/admin.mjs'
import { printToPdf, pdfInfo, pdfPageText } from '../lib/print.mjs'

let browser
before(async () => { browser = await launchBrowser() })
after(async () => { await browser?.close() })

const tokenRow = (code) => {
  const out = psql(`SELECT is_active, round(extract(epoch FROM expired_at - created_at) / 60) FROM token WHERE token = :'c';`, { c: code })
  if (!out) return null
  const [active, minutes] = out.split('|')
  return { active: active === 't', minutes: Number(minutes) }
}

async function openPool(page) {
  await loginStaffInPage(page, ADMIN)
  await page.goto('/admin/token')
  await waitTitle(page, 'Kelvara')
  await page.locator('[data-test="token-grid"], [data-test="token-empty"]').first().waitFor()
}
const card = (page, code) => page.locator(`[data-test="token-card"][data-token="${code}"]`)

test('a token generated for 5 minutes, switched off and on, then deleted', async () => {
  const page = await newPage(browser)
  await openPool(page)
  await page.locator('[data-test="token-minutes"]').fill('5')
  const reply = page.waitForResponse((r) => r.url().endsWith('/api/admin/token/generate'))
  await page.locator('[data-test="token-generate"]').click()
  const code = (await (await reply).json()).data.token
  await waitToast(page, `Token berhasil dibuat: ${code}`)
  await card(page, code).waitFor()
  const stored = tokenRow(code)
  assert.equal(stored.active, true)
  assert.equal(stored.minutes, 5, 'expires 5 minutes after its creation')
  assert.equal(await card(page, code).locator('[data-test="token-badge"]').innerText(), 'Aktif')

  await card(page, code).locator('[data-test="token-switch"]').click()
  await waitToast(page, `Token ${code} berhasil diubah`)
  await card(page, code).locator('[data-test="token-badge"]', { hasText: 'Nonaktif' }).waitFor()
  assert.equal(tokenRow(code).active, false)
  await card(page, code).locator('[data-test="token-switch"]').click()
  await card(page, code).locator('[data-test="token-badge"]', { hasText: 'Aktif' }).waitFor()
  assert.equal(tokenRow(code).active, true)
  await screenshot(page, 'token-pool')

  await card(page, code).locator('[data-test="token-delete"]').click()
  await answerConfirmation(page, { title: 'Hapus Token', message: `Hapus token ${code}?`, press: 'Hapus' })
  await waitToast(page, `Token ${code} berhasil dihapus`)
  await card(page, code).waitFor({ state: 'detached' })
  assert.equal(tokenRow(code), null)
  assert.deepEqual(page.errors, [])
})

test('an expired token shows "Expired" and a switch that cannot be used', async () => {
  const { data } = await adminApi('POST', '/api/admin/token/generate', { durasi_menit: 60 })
  psql(`UPDATE token SET expired_at = NOW() - interval '2 minutes', created_at = NOW() + interval '1 day' WHERE token = :'c';`, { c: data.token })
  const page = await newPage(browser)
  await openPool(page)
  const c = card(page, data.token)
  await c.waitFor()
  assert.equal(await c.locator('[data-test="token-badge"]').innerText(), 'Expired')
  assert.equal(await c.locator('[data-test="token-switch"]').isDisabled(), true)
  assert.match(await c.locator('[data-test="token-expiry"]').innerText(), /^\d{2}:\d{2}$/)
  psql(`DELETE FROM token WHERE token = :'c';`, { c: data.token })
})

// An exam with `n` participants in one group, through the staff API.
async function examWith(n) {
  const lv = await adminApi('POST', '/api/admin/level', { code: unique('LVT'), nama: 'Level Token' })
  const groupName = unique('Kelas T')
  const g = await adminApi('POST', '/api/admin/group', { level_id: lv.id, code: unique('GT'), nama: groupName })
  const ids = []
  for (let i = 0; i < n; i++) {
    const body = { siswa_id: unique('ST'), nama: `Peserta Token ${String(i + 1).padStart(2, '0')}`, password_plain: 'pw', level_id: lv.id, group_id: g.id }
    ids.push((await adminApi('POST', '/api/admin/siswa', body)).id)
  }
  const bank = await adminApi('POST', '/api/admin/banksoal', {
    code: unique('BT'), title: 'Bank Token', soal_pg: 0, soal_pgk: 0, soal_essay: 0, soal_isian: 0, soal_benar: 0, soal_matriks: 0, soal_menjodohkan: 0,
  })
  const title = unique('Ujian Token')
  await adminApi('POST', '/api/admin/jadwal', {
    title, event_nama: null, bank_id: bank.id, peserta_type: 'spesifik', agama: null, group_ids: [], siswa_ids: ids,
    start_time: '2031-05-01T07:00:00', end_time: '2031-05-01T09:00:00', durasi: 60, min_durasi: 0, sesi: 'Sesi 1',
    is_randomized: false, randomize_opsi: false, use_token: true, allow_unanswered: true, show_score: true,
    show_explanation: false, collaborator_ids: [],
  })
  const id = Number(psql(`SELECT id FROM ujian WHERE title = :'t';`, { t: title }))
  return { id, title, groupName }
}
const codesOf = (id) => psql(`SELECT string_agg(COALESCE(token, ''), ',' ORDER BY id) FROM peserta_ujian WHERE ujian_id = :'id';`, { id: String(id) })

test('the tokens of one exam: counters, generate for the missing, regenerate all, print without split cards', async () => {
  // Enough cards for more than one printed page.
  const N = 45
  const exam = await examWith(N)
  // Two participants have a code already.
  psql(`UPDATE peserta_ujian SET token = 'OLD' || id WHERE id IN (SELECT id FROM peserta_ujian WHERE ujian_id = :'id' ORDER BY id LIMIT 2);`, { id: String(exam.id) })
  const page = await newPage(browser)
  await loginStaffInPage(page, ADMIN)
  await page.goto(`/admin/jadwal/${exam.id}/token`)
  await page.locator('[data-test="exam-title"]', { hasText: exam.title }).waitFor()
  await page.locator('[data-test="token-counts"]').waitFor()
  assert.equal(await page.locator('[data-test="count-total"]').innerText(), String(N))
  assert.equal(await page.locator('[data-test="count-with"]').innerText(), '2')
  assert.equal(await page.locator('[data-test="count-without"]').innerText(), String(N - 2))
  assert.equal(await page.locator('[data-test="peserta-token"]', { hasText: '-----' }).count(), N - 2)
  assert.equal(await page.locator('[data-test="peserta-card"]', { hasText: exam.groupName }).count(), N)

  const alerts = []
  page.on('dialog', (d) => { alerts.push(d.message()); d.accept() })
  const before = codesOf(exam.id)
  await page.locator('[data-test="generate-new"]').click()
  await answerConfirmation(page, { title: 'Generate Token Baru', message: 'Generate token untuk peserta yang belum punya token?', press: 'Generate' })
  await page.locator('[data-test="peserta-token"]', { hasText: '-----' }).first().waitFor({ state: 'detached' })
  assert.deepEqual(alerts, [`Token berhasil digenerate untuk ${N - 2} peserta`])
  const filled = codesOf(exam.id)
  assert.deepEqual(filled.split(',').slice(0, 2), before.split(',').slice(0, 2), 'existing codes stay')
  assert.ok(filled.split(',').every(Boolean))

  await page.locator('[data-test="regenerate-all"]').click()
  await answerConfirmation(page, {
    title: 'Generate Ulang Token', message: 'Generate ulang semua token? Token lama akan hilang dan diganti token baru!', press: 'Generate',
  })
  await page.locator('[data-test="peserta-token"]', { hasText: filled.split(',')[0] }).waitFor({ state: 'detached' })
  assert.equal(alerts[1], `Token berhasil digenerate untuk ${N} peserta`)
  const again = codesOf(exam.id).split(',')
  filled.split(',').forEach((code, i) => assert.notEqual(again[i], code, `participant ${i + 1} has a new code`))
  for (const code of again.slice(0, 3)) await page.locator('[data-test="peserta-token"]', { hasText: code }).waitFor()
  await screenshot(page, 'token-exam')

  await page.emulateMedia({ media: 'print' })
  const pdf = await printToPdf(page, 'token-exam')
  const info = pdfInfo(pdf)
  let cards = 0
  for (let p = 1; p <= info.pages; p++) {
    const text = pdfPageText(pdf, p)
    assert.doesNotMatch(text, /Generate Token Baru|Regenerate Semua|Kembali/, 'controls stay off paper')
    cards += (text.match(/Peserta Token \d\d/g) || []).length
    // A card cut by the page end would leave its code on one page and its name on the next.
    const codes = again.filter((c) => text.includes(c)).length
    assert.equal(codes, (text.match(/Peserta Token \d\d/g) || []).length, `page ${p}: every code printed with its name`)
  }
  assert.equal(cards, N)
  assert.ok(info.pages > 1, 'the cards fill more than one page')
  assert.deepEqual(page.errors, [])
})
