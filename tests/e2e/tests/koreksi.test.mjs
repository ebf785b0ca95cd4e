// The essay marking page: typed scores and their checks, the move to the
// next answer and the all-done message, the per-question view by label,
// blindness, and the AI dialog against the stand-in AI service.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { launchBrowser, newPage, screenshot, loginStaffInPage, psql, ADMIN } from '../lib/env.mjs'
import { waitToast } from '../lib/admin.mjs'
import { uniq } from '../lib/print.mjs'
import { makeExam } from '../fixtures.mjs'
import { serverWithStandin, userPrompt } from '../lib/ai.mjs'

let browser
let ai

const essay = (pertanyaan, fields = {}) => ({ tipe_soal: 'essay', pertanyaan, kunci_jawaban: ['Poin utama'], ...fields })

// An exam of the given essay questions and `n` participants of our own,
// each with an answer to every question. Names and exam numbers carry a tag
// so the page text can be searched for them.
async function markingExam(questions, n, { noWeight = [] } = {}) {
  const fx = await makeExam({ questions })
  for (const i of noWeight) psql(`UPDATE soal SET bobot = NULL WHERE id = :'id'::int;`, { id: String(fx.soalIds[i]) })
  const tag = uniq('KR')
  psql(
    `WITH s AS (
       INSERT INTO siswa (siswa_id, nama, password_plain, status, group_id)
       SELECT :'tag' || '-' || g, 'Nama Rahasia ' || :'tag' || ' ' || g, 'pw', 'active', :'grp'::int
       FROM generate_series(1, :'n'::int) g RETURNING id, siswa_id),
     p AS (
       INSERT INTO peserta_ujian (ujian_id, siswa_id, status, started_at, submitted_at)
       SELECT :'u'::int, id, 'completed', NOW(), NOW() FROM s)
     INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text)
     SELECT :'u'::int, s.id, q.id, to_json('Jawaban nomor ' || split_part(s.siswa_id, '-', 2) || ' soal ' || q.ord)::text
     FROM s, unnest(:'soal'::int[]) WITH ORDINALITY AS q(id, ord);`,
    { tag, n: String(n), grp: String(fx.groupId), u: String(fx.examId), soal: `{${fx.soalIds.join(',')}}` },
  )
  // Participants by label, as the summary orders them.
  const rows = psql(
    `SELECT upper(substr(encode(sha256(convert_to(s.id::text || '-' || :'u', 'UTF8')), 'hex'), 1, 6)) AS h, s.id, s.siswa_id, s.nama
     FROM siswa s WHERE s.siswa_id LIKE :'tag' || '-%' ORDER BY h;`,
    { u: String(fx.examId), tag },
  ).split('\n').map((l) => {
    const [hash, id, siswaId, nama] = l.split('|')
    return { hash, id: Number(id), siswaId, nama }
  })
  return { ...fx, tag, participants: rows }
}

// The answer text the fixture gave a participant for question n (from 1).
const answerOf = (p, n) => `Jawaban nomor ${p.siswaId.split('-').pop()} soal ${n}`

function answerId(fx, participant, q) {
  return Number(psql(`SELECT id FROM jawaban_ujian WHERE ujian_id = :'u'::int AND siswa_id = :'s'::int AND soal_id = :'q'::int;`,
    { u: String(fx.examId), s: String(participant.id), q: String(fx.soalIds[q]) }))
}

function storedMark(id) {
  const v = psql(`SELECT nilai FROM jawaban_ujian WHERE id = :'id'::int;`, { id: String(id) })
  return v === '' ? null : Number(v)
}

async function staffPage() {
  const page = await newPage(browser)
  await loginStaffInPage(page, ADMIN)
  return page
}

// Opens the list of the exam in the mode ("Per Siswa" or "Per Soal").
async function openList(page, fx, modeLabel = 'Per Siswa') {
  await page.goto('/admin/koreksi')
  await page.locator('[data-test="koreksi-exam"]').selectOption(String(fx.examId))
  await page.getByRole('button', { name: modeLabel }).click()
  await page.getByRole('button', { name: 'Mulai Koreksi →' }).click()
  await page.locator('[data-test="koreksi-card"]').first().waitFor()
}

async function assertBlind(page, fx) {
  const text = await page.locator('body').innerText()
  for (const p of fx.participants) {
    assert.ok(!text.includes(p.nama), `the page shows the name ${p.nama}`)
    assert.ok(!text.includes(p.siswaId), `the page shows the exam number ${p.siswaId}`)
  }
}

const position = (page) => page.locator('[data-test="position"]')

before(async () => {
  browser = await launchBrowser()
  ai = await serverWithStandin()
})

after(async () => {
  await browser?.close()
  await ai?.stop()
})

test('marking by hand: typed scores against their bounds, the move on, the all-done message; blind in both modes', async () => {
  const fx = await markingExam([
    essay('<p>Soal berbobot dua setengah</p>', { bobot: 2.5 }),
    essay('<p>Soal berbobot sepuluh</p>', { bobot: 10 }),
    essay('<p>Soal tanpa bobot</p>'),
  ], 2, { noWeight: [2] })
  const [first] = fx.participants
  const ids = [0, 1, 2].map((q) => answerId(fx, first, q))
  const page = await staffPage()

  // Without an exam the choice is marked.
  await page.goto('/admin/koreksi')
  await page.getByRole('button', { name: 'Mulai Koreksi →' }).click()
  await page.locator('[data-test="need-exam"]', { hasText: 'Harap pilih ujian terlebih dahulu' }).waitFor()
  await screenshot(page, 'koreksi-select')

  await openList(page, fx)
  assert.deepEqual(await page.locator('[data-test="card-label"]').allInnerTexts(), fx.participants.map((p) => p.hash))
  await assertBlind(page, fx)
  await screenshot(page, 'koreksi-list')

  await page.locator('[data-test="koreksi-card"]').first().click()
  await page.locator('[data-test="answer-card"]').waitFor()
  assert.equal(await page.locator('[data-test="answer-text"]').innerText(), answerOf(first, 1))
  await assertBlind(page, fx)

  const cases = [
    { item: 1, typed: '7,5', toast: 'Nilai berhasil disimpan', stored: 7.5 },
    { item: 1, typed: '7.5', toast: 'Nilai berhasil disimpan', stored: 7.5 },
    { item: 1, typed: '7.555', toast: 'Nilai berhasil disimpan', stored: 7.56 },
    { item: 1, typed: 'tujuh', toast: 'Format nilai tidak valid. Gunakan angka, misalnya: 7.5 atau 7,5', stored: 7.56 },
    { item: 1, typed: '', toast: 'Format nilai tidak valid. Gunakan angka, misalnya: 7.5 atau 7,5', stored: 7.56 },
    { item: 0, typed: '3', toast: 'Nilai harus antara 0 dan 2.5', stored: null },
    { item: 2, typed: '1.5', toast: 'Nilai harus antara 0 dan 1', stored: null },
    { item: 2, typed: '1', toast: 'Nilai berhasil disimpan', stored: 1 },
  ]
  for (const c of cases) {
    await page.locator('[data-test="dot"]').nth(c.item).click()
    await page.locator(`[data-test="answer-card"][data-jawaban="${ids[c.item]}"]`).waitFor()
    const saved = c.stored !== null && c.toast === 'Nilai berhasil disimpan'
    const reply = saved ? page.waitForResponse((r) => r.url().endsWith(`/api/admin/koreksi/${ids[c.item]}`)) : null
    await page.locator('[data-test="score"]').fill(c.typed)
    await page.locator('[data-test="save-score"]').click()
    await waitToast(page, c.toast)
    if (reply) await reply
    assert.equal(storedMark(ids[c.item]), c.stored, `typed ${JSON.stringify(c.typed)}`)
    if (saved) {
      await page.locator('[data-test="dot"]').nth(c.item).click()
      assert.equal(await page.locator(`#nilai-${ids[c.item]}`).inputValue(), c.stored.toFixed(2))
    }
    // The toast closes by itself 4 s after it came; on a busy machine that
    // may come first, while its button is being clicked.
    const toast = page.locator('.toast')
    await toast.getByRole('button', { name: 'Tutup' }).click({ timeout: 10000 }).catch(async (err) => {
      if (await toast.count()) throw err
    })
    await toast.waitFor({ state: 'detached' })
  }
  assert.equal(await page.locator('[data-test="detail-count"]').innerText(), '2/3 dikoreksi')
  // The field offers the server's limit for the question without weight.
  await page.locator('[data-test="dot"]').nth(2).click()
  assert.equal(await page.locator('[data-test="score"]').getAttribute('placeholder'), '0 – 1')

  // A save that leaves answers open moves on after a moment ...
  await page.locator('[data-test="dot"]').nth(1).click()
  await page.clock.install()
  await page.clock.pauseAt(new Date(Date.now() + 1000))
  await page.locator('[data-test="score"]').fill('8')
  await page.locator('[data-test="save-score"]').click()
  await waitToast(page, 'Nilai berhasil disimpan')
  assert.equal(await position(page).innerText(), '2 / 3')
  await page.clock.runFor(700)
  await page.waitForFunction(() => document.querySelector('[data-test="position"]')?.textContent === '3 / 3')

  // ... the last open one shows the all-done message and stays.
  await page.locator('[data-test="dot"]').nth(0).click()
  const summary = page.waitForResponse((r) => r.url().includes('/api/admin/koreksi/siswa-summary'))
  await page.locator('[data-test="score"]').fill('2,5')
  await page.locator('[data-test="save-score"]').click()
  await waitToast(page, `🎉 Semua essay Peserta ${first.hash} sudah dikoreksi!`)
  await summary
  await page.clock.runFor(2000)
  assert.equal(await position(page).innerText(), '1 / 3')
  assert.equal(storedMark(ids[0]), 2.5)
  assert.equal(await page.locator('[data-test="detail-count"]').innerText(), '3/3 dikoreksi')
  await page.clock.resume()
  await screenshot(page, 'koreksi-detail')

  // Per question: the participants by label.
  await openList(page, fx, 'Per Soal')
  assert.deepEqual(await page.locator('[data-test="card-label"]').allInnerTexts(), ['Soal #1', 'Soal #2', 'Soal #3'])
  await page.locator('[data-test="koreksi-card"]').nth(1).click()
  await page.locator('[data-test="answer-card"]').waitFor()
  const labels = []
  for (let i = 0; i < fx.participants.length; i++) {
    await page.locator('[data-test="dot"]').nth(i).click()
    labels.push(await page.locator('[data-test="item-title"]').innerText())
  }
  assert.deepEqual(labels, fx.participants.map((p) => `Peserta ${p.hash}`))
  await assertBlind(page, fx)
  await screenshot(page, 'koreksi-per-soal')
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('AI dialog: keys present go straight to the confirmation; twelve participants graded one after another, a failed one skipped; the review saves what it reads', async () => {
  const fx = await markingExam([essay('<p>Jelaskan siklus air.</p>', { bobot: 10 })], 12)
  await ai.control('/standin/reset')
  const skor = fx.participants.map((_, i) => 1 + i * 0.5)
  await ai.control('/standin/replies', fx.participants.map((p, i) => (i === 4
    ? { status: 500, body: 'layanan sedang gangguan' }
    : { content: JSON.stringify([{ soal_index: 1, skor: skor[i], alasan: i === 0 ? '<b>tebal</b> <img src=x onerror="window.__ran=1">' : `Alasan ${i + 1}` }]) })))

  const page = await staffPage()
  await openList(page, fx)
  const checks = []
  page.on('request', (r) => { if (r.url().includes('/api/admin/koreksi/generate-kunjaw')) checks.push(r.url()) })
  await page.getByRole('button', { name: '🤖 Koreksi AI Semua' }).click()
  const dialog = page.locator('[data-test="ai-dialog"]')
  await dialog.locator('[data-test="ai-target"]').waitFor()
  assert.equal(await dialog.getAttribute('data-state'), 'confirm')
  assert.equal(await dialog.locator('[data-test="ai-target"]').innerText(), 'Semua Peserta (12 siswa) — 12 jawaban akan dinilai')
  assert.equal(await dialog.locator('[data-test="ai-calls"]').innerText(), '⚡ 12 API call (1 per siswa) — estimasi ~12 jawaban dinilai')
  await screenshot(page, 'koreksi-ai-confirm')

  await dialog.getByRole('button', { name: '🚀 Mulai Koreksi AI' }).click()
  await dialog.locator('[data-test="ai-review"]').waitFor({ timeout: 120000 })
  assert.deepEqual(checks, [])

  // Twelve calls, one per participant in list order.
  const prompts = (await ai.chats()).map(userPrompt)
  assert.equal(prompts.length, 12)
  prompts.forEach((text, i) => assert.ok(text.includes(answerOf(fx.participants[i], 1)), `call ${i + 1} grades participant ${i + 1}`))

  const ids = fx.participants.map((p) => answerId(fx, p, 0))
  const rows = dialog.locator('[data-test="ai-result"]')
  assert.equal(await rows.count(), 11)
  const listed = (await rows.evaluateAll((trs) => trs.map((tr) => Number(tr.dataset.jawaban))))
  assert.deepEqual(listed, ids.filter((_, i) => i !== 4))
  assert.match(await dialog.locator('[data-test="ai-model"]').innerText(), /^Model: \S+ • 11 jawaban dinilai$/)
  assert.equal(await rows.nth(0).locator('td').nth(1).innerText(), '<b>tebal</b> <img src=x onerror="window.__ran=1">')
  assert.equal(await rows.nth(1).locator('[data-test="ai-score"]').inputValue(), skor[1].toFixed(2))

  // One score cleared (failed, not sent), one above the weight (sent, the
  // server limits it), one unreadable (marked red, failed).
  const sent = []
  page.on('request', (r) => { if (r.method() === 'POST' && /\/api\/admin\/koreksi\/\d+$/.test(r.url())) sent.push(Number(r.url().split('/').pop())) })
  await rows.nth(1).locator('[data-test="ai-score"]').fill('')
  await rows.nth(2).locator('[data-test="ai-score"]').fill('12')
  await rows.nth(3).locator('[data-test="ai-score"]').fill('x1')
  assert.match(await rows.nth(3).locator('[data-test="ai-score"]').getAttribute('class'), /ui-input-invalid/)
  await screenshot(page, 'koreksi-ai-review')
  await dialog.getByRole('button', { name: '✅ Simpan Semua (11)' }).click()
  await waitToast(page, '✅ 9 nilai berhasil disimpan, 2 gagal')
  await dialog.waitFor({ state: 'detached' })

  const reviewed = [0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11]
  const expected = ids.map((id, i) => {
    if (i === 4 || i === 1 || i === 3) return null
    return i === 2 ? 10 : skor[i]
  })
  assert.deepEqual(ids.map(storedMark), expected)
  assert.deepEqual(sent, reviewed.filter((i) => i !== 1 && i !== 3).map((i) => ids[i]))
  assert.equal(await page.evaluate(() => window.__ran), undefined)
  await page.locator('[data-test="count-done"]', { hasText: '✅ Selesai: 9' }).waitFor()
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('AI dialog: a missing key leads through the key generation to the confirmation', async () => {
  const fx = await markingExam([essay('<p>Apa itu demokrasi?</p>', { bobot: 5, kunci_jawaban: null, pembahasan: null })], 1)
  const [p] = fx.participants
  await ai.control('/standin/reset')
  await ai.control('/standin/replies', { content: JSON.stringify({ kunci_jawaban: 'Pemerintahan oleh rakyat', pembahasan: '<p>Demokrasi adalah ...</p>' }) })

  const page = await staffPage()
  await openList(page, fx)
  await page.getByRole('button', { name: '🤖 Koreksi AI', exact: true }).click()
  const dialog = page.locator('[data-test="ai-dialog"][data-state="missing"]')
  await dialog.waitFor()
  assert.match(await dialog.innerText(), /1 soal belum memiliki kunci jawaban/)
  assert.match(await dialog.locator('[data-test="ai-missing"]').innerText(), /Soal #1 Apa itu demokrasi\?/)
  await screenshot(page, 'koreksi-ai-missing')

  await dialog.getByRole('button', { name: 'Generate Kunjaw via AI' }).click()
  await waitToast(page, '✨ 1 kunci jawaban berhasil dibuat AI')
  const confirm = page.locator('[data-test="ai-dialog"][data-state="confirm"]')
  await confirm.waitFor()
  assert.equal(await confirm.locator('[data-test="ai-target"]').innerText(), `Peserta ${p.hash} — 1 jawaban akan dinilai`)
  assert.equal(await confirm.locator('[data-test="ai-calls"]').innerText(), '💡 1 API call untuk semua jawaban (efisien)')
  assert.equal(psql(`SELECT kunci_jawaban FROM soal WHERE id = :'id'::int;`, { id: String(fx.soalIds[0]) }), '["Pemerintahan oleh rakyat"]')
  assert.equal((await ai.chats()).length, 1)

  await confirm.getByRole('button', { name: '✕ Batalkan' }).click()
  await confirm.waitFor({ state: 'detached' })
  assert.deepEqual(page.errors, [])
  await page.context().close()
})
