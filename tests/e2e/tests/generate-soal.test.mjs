// The AI question generation page against the stand-in AI service: the
// form's checks, the request it sends, free models tried one by one, the
// failure box without a key, the review and the save into the bank.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { launchBrowser, newPage, screenshot, loginStaffInPage, staffToken, apiCall, psql, ADMIN } from '../lib/env.mjs'
import { waitToast, answerConfirmation, recordRequests } from '../lib/admin.mjs'
import { uniq } from '../lib/print.mjs'
import { restartServer } from '../server.mjs'
import { serverWithStandin } from '../lib/ai.mjs'

let browser
let ai
let bank

const GENERATE = '/api/admin/banksoal/'
const generateCalls = (seen) => seen.filter((r) => r.url.pathname.endsWith('/generate-soal')).map((r) => JSON.parse(r.body))

const item = (tipe, pertanyaan, fields = {}) => ({
  tipe_soal: tipe, pertanyaan, kunci_jawaban: ['a'], tingkat_kesulitan: 'sedang', bobot: 1, pembahasan: '<p>Karena begitu.</p>', ...fields,
})
const FIVE = [
  item('pg', '<p>Soal satu \\(x^2\\)</p>', { opsi: { b: 'Dua', a: 'Satu', c: 'Tiga' }, kunci_jawaban: ['b'] }),
  item('pg', '<p>Soal dua</p><img src="x" onerror="window.__ran=1">', { opsi: { a: 'Ya', b: 'Tidak' } }),
  item('pgk', '<p>Soal tiga</p>', { opsi: { a: 'P', b: 'Q', c: 'R' }, kunci_jawaban: ['a', 'c'] }),
  item('isian', '<p>Soal empat</p>', { kunci_jawaban: ['10', 'sepuluh'] }),
  item('essay', '<p>Soal lima</p>', { kunci_jawaban: ['Poin penting'], pembahasan: null }),
]

before(async () => {
  browser = await launchBrowser()
  ai = await serverWithStandin()
  const token = await staffToken()
  const code = uniq('GEN-')
  const r = await apiCall('POST', '/api/admin/banksoal', { token, body: { code, title: `Bank ${code}` } })
  assert.equal(r.status < 300, true, r.text)
  bank = { id: r.json.id, code, title: `Bank ${code}` }
})

after(async () => {
  await browser?.close()
  await ai?.stop()
})

async function openForm() {
  const page = await newPage(browser)
  await loginStaffInPage(page, ADMIN)
  await page.goto('/admin/banksoal/generate')
  await page.locator('[data-test="gen-bank"]').selectOption(String(bank.id))
  await page.locator('[data-test="gen-mapel"]').fill('Matematika')
  return page
}

async function setCounts(page, counts) {
  for (const [t, n] of Object.entries(counts)) await page.locator(`[data-test="gen-count-${t}"]`).fill(String(n))
}

test('the checks refuse more than 30 questions and send nothing; a count of 0 is left out; two of five removed, three saved into the bank', async () => {
  const page = await openForm()
  const seen = recordRequests(page, 'POST', GENERATE)
  assert.equal(await page.locator('[data-test="gen-count-matriks"]').isDisabled(), true)
  assert.equal(await page.locator('[data-test="gen-count-menjodohkan"]').isDisabled(), true)
  await setCounts(page, { pg: 20, essay: 11 })
  await page.getByRole('button', { name: 'Generate 31 Soal' }).click()
  await waitToast(page, 'Maksimal 30 soal per generate')
  await screenshot(page, 'generate-form')
  assert.equal(generateCalls(seen).length, 0)

  await ai.control('/standin/reset')
  await ai.control('/standin/replies', { content: JSON.stringify({ soal: FIVE }) })
  await setCounts(page, { pg: 4, pgk: 0, essay: 1 })
  await page.getByRole('button', { name: 'Generate 5 Soal' }).click()
  await page.locator('[data-test="gen-review-title"]', { hasText: 'Hasil Generate — 5 Soal' }).waitFor({ timeout: 120000 })
  const [sent] = generateCalls(seen)
  assert.deepEqual(sent.jumlah, { pg: 4, essay: 1 })
  assert.equal(sent.model, 'openai/gpt-oss-120b')
  assert.equal(sent.free_models_only, false)
  await waitToast(page, '5 soal berhasil di-generate!')

  // The generated HTML is shown sanitised: nothing of it runs.
  const items = page.locator('[data-test="gen-item"]')
  assert.equal(await items.nth(1).locator('img[onerror]').count(), 0)
  assert.equal(await page.evaluate(() => window.__ran), undefined)
  assert.deepEqual(await items.nth(0).locator('.gen-options li').allInnerTexts().then((t) => t.map((s) => s.replace(/\s+/g, ' ').trim())),
    ['A. Satu', 'B. Dua ✅', 'C. Tiga'])
  await items.nth(0).getByRole('button', { name: 'Lihat Pembahasan' }).click()
  await items.nth(0).getByText('Karena begitu.').waitFor()
  await screenshot(page, 'generate-review')

  await items.nth(1).locator('[data-test="gen-item-remove"]').click()
  await items.nth(2).locator('[data-test="gen-item-remove"]').click()
  assert.equal(await page.locator('[data-test="gen-selected"]').innerText(), '3 dari 3 soal dipilih')
  await page.getByRole('button', { name: '💾 Simpan 3 Soal' }).click()
  await answerConfirmation(page, { title: 'Simpan Soal ke Bank Soal', message: `Simpan 3 soal ke [${bank.code}] ${bank.title}?`, press: 'Ya, Simpan' })
  await page.waitForURL(`**/admin/banksoal/${bank.id}/soal`)
  await waitToast(page, '3 soal berhasil disimpan ke bank soal')
  const stored = psql(`SELECT tipe_soal || ':' || pertanyaan FROM soal WHERE bank_id = :'b'::int ORDER BY id;`, { b: String(bank.id) })
  assert.deepEqual(stored.split('\n'), ['pg:<p>Soal satu \\(x^2\\)</p>', 'pgk:<p>Soal tiga</p>', 'essay:<p>Soal lima</p>'])
  assert.equal(await page.evaluate(() => window.__ran), undefined)
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('free models only: each free model named in turn until one answers, never the server\'s own free-model mode', async () => {
  const free = ['google/e2e-a:free', 'qwen/e2e-b:free', 'meta-llama/e2e-c:free']
  await ai.control('/standin/reset')
  await ai.control('/standin/replies', [
    { endpoint: 'models', body: { data: free.map((id) => ({ id, name: id, pricing: { prompt: '0', completion: '0' }, architecture: { modality: 'text->text' } })) } },
    // Only the third model answers; every other chat request fails.
    { model: free[2], content: JSON.stringify({ soal: FIVE.slice(0, 2) }) },
  ])
  const page = await openForm()
  const seen = recordRequests(page, 'POST', GENERATE)
  await setCounts(page, { pg: 2 })
  await page.getByRole('switch', { name: 'Free Models Only' }).click()
  assert.equal(await page.locator('[data-test="gen-model"]').isDisabled(), true)
  await page.getByRole('button', { name: 'Generate 2 Soal' }).click()
  await page.locator('[data-test="gen-waiting"]').waitFor()
  await screenshot(page, 'generate-waiting')
  await page.locator('[data-test="gen-review-title"]', { hasText: 'Hasil Generate — 2 Soal' }).waitFor({ timeout: 120000 })

  const calls = generateCalls(seen)
  assert.deepEqual(calls.map((c) => c.model), free)
  assert.ok(calls.every((c) => c.free_models_only === false))
  assert.ok((await page.locator('.ui-card-description').first().innerText()).includes(`Model: ${free[2]}`))
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('without a key the failure box shows the .env hint and no notification', async () => {
  await restartServer({ env: { OPENROUTER_API_KEY: null } })
  const page = await openForm()
  await page.getByRole('button', { name: 'Generate 5 Soal' }).click()
  const box = page.locator('[data-test="gen-failure"][data-type="no_api_key"]')
  await box.waitFor({ timeout: 120000 })
  assert.equal(await page.locator('.toast').count(), 0)
  assert.match(await box.innerText(), /🔑 API Key OpenRouter belum dikonfigurasi/)
  assert.match(await box.innerText(), /Tambahkan OPENROUTER_API_KEY di file \.env lalu restart server\./)
  assert.match(await box.locator('[data-test="gen-key-hint"]').innerText(), /OPENROUTER_API_KEY=/)
  await screenshot(page, 'generate-no-key')
  await box.locator('[data-test="gen-failure-close"]').click()
  await box.waitFor({ state: 'detached' })
  assert.deepEqual(page.errors, [])
  await page.context().close()
})
