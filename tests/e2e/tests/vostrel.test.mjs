// The kiosk configuration page of the lockdown client, on a plain-HTTP
// origin that is not the loopback name (so no Web Crypto): validation, the
// document, the encrypted file and both QR codes read back by the stand-ins,
// and the key route behind it.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { readFileSync, readdirSync, existsSync, statSync } from 'node:fs'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import {
  BASE_URL, ADMIN, GURU, launchBrowser, newPage, screenshot, loginStaffInPage, staffToken, apiCall, psql,
} from '../lib/env.mjs'
import { uniq, outputPath, decodeQr, decryptCfg } from '../lib/print.mjs'

const KEY = process.env.E2E_KIOSK_KEY
const IV = process.env.E2E_KIOSK_IV
const HOST = 'kiosk.sekolah.test'
const ORIGIN = BASE_URL.replace('127.0.0.1', HOST)
const PAGE = '/admin/config/vostrel-admin'

let browser

before(async () => {
  assert.ok(KEY && IV, 'run.sh sets E2E_KIOSK_KEY and E2E_KIOSK_IV')
  browser = await launchBrowser({ args: [`--host-resolver-rules=MAP ${HOST} 127.0.0.1`] })
})
after(async () => { await browser?.close() })

// Every body the page receives, but for the key route's own reply.
async function kioskPage() {
  const page = await newPage(browser, { baseURL: ORIGIN })
  page.bodies = []
  page.on('response', async (r) => {
    if (r.url().includes('/api/admin/vostrel/kiosk-key')) return
    try { page.bodies.push({ url: r.url(), body: await r.body() }) } catch { /* redirects have none */ }
  })
  await loginStaffInPage(page, ADMIN)
  await page.goto(PAGE)
  // The layout's header carries the same title as the page's own heading.
  await page.getByRole('heading', { level: 2, name: 'Vostrel Admin - Generator Config Vostrel' }).waitFor()
  return page
}

async function fill(page, url, password) {
  await page.locator('#vs-url').fill(url)
  await page.locator('#vs-pass').fill(password)
}

const button = (page, name) => page.getByRole('button', { name, exact: true })

async function saveDownload(page, click, name) {
  const [download] = await Promise.all([page.waitForEvent('download'), click()])
  const path = outputPath(`${name}-${download.suggestedFilename()}`)
  await download.saveAs(path)
  return { path, name: download.suggestedFilename() }
}

async function shownQr(page, name) {
  const src = await page.locator('[data-test="qr-image"]').getAttribute('src')
  assert.match(src, /^data:image\/png;base64,/)
  const path = outputPath(`${name}.png`)
  const { writeFileSync } = await import('node:fs')
  writeFileSync(path, Buffer.from(src.split(',')[1], 'base64'))
  return path
}

const pngWidth = (path) => readFileSync(path).readUInt32BE(16)

const DEFAULT_DOC = '{"url":"https://x.sch.id/peserta","exitPassword":"rahasia 1","disableBluetooth":false,' +
  '"disableEarphone":false,"clearCacheOnExit":true,"disablePhysicalButtons":false,"version":1}'

test('kiosk page: a plain-HTTP origin, the validation table and the plain QR with the default switches', async () => {
  const page = await kioskPage()
  assert.equal(await page.evaluate(() => window.isSecureContext), false)
  assert.equal(await page.evaluate(() => location.host.split(':')[0]), HOST)
  await page.waitForFunction(() => document.title === 'Vostrel Admin - Generator Config Vostrel - Kelvara')
  assert.deepEqual(await page.locator('[data-test="badges"] .badge').allInnerTexts(), ['Clear Cache'])
  assert.equal(await page.getByRole('tab', { name: /Hasil QR/ }).isDisabled(), true)

  const cases = [
    { url: '', password: 'x', url_error: 'URL tidak boleh kosong', password_error: null },
    { url: 'ftp://x', password: 'x', url_error: 'URL harus diawali http:// atau https://', password_error: null },
    { url: 'x.sch.id', password: '', url_error: 'URL harus diawali http:// atau https://', password_error: 'Password exit tidak boleh kosong' },
    { url: '  https://x.sch.id/peserta  ', password: '   ', url_error: null, password_error: 'Password exit tidak boleh kosong' },
  ]
  for (const c of cases) {
    await fill(page, c.url, c.password)
    await button(page, 'QR Plain Text').click()
    const urlError = page.locator('[data-test="error-url"]')
    const passError = page.locator('[data-test="error-password"]')
    if (c.url_error) await urlError.getByText(c.url_error).waitFor()
    else await urlError.waitFor({ state: 'detached' })
    if (c.password_error) await passError.getByText(c.password_error).waitFor()
    else await passError.waitFor({ state: 'detached' })
    assert.equal(await page.locator('[data-test="qr-image"]').count(), 0, `${JSON.stringify(c)} makes no QR`)
  }
  await screenshot(page, 'vostrel-errors')

  // Blanks around the address and the password are trimmed away.
  await fill(page, '  https://x.sch.id/peserta  ', '  rahasia 1 ')
  await button(page, 'QR Plain Text').click()
  await page.locator('[data-test="qr-label"]').getByText('📄 QR Plain Text (JSON)').waitFor()
  assert.equal(await page.locator('[data-test="error-url"]').count(), 0)
  const plain = await shownQr(page, 'vostrel-plain')
  assert.equal(decodeQr(plain), DEFAULT_DOC)
  assert.equal(pngWidth(plain), 400)
  const summary = await page.locator('[data-test="summary"]').innerText()
  assert.match(summary, /https:\/\/x\.sch\.id\/peserta/)
  assert.match(summary, /•••••••••/)
  assert.ok(!summary.includes('rahasia'))
  assert.match(summary.replace(/\s+/g, ' '), /Blokir BT Tidak Blokir Earphone Tidak Hapus Cache Ya Blokir Tombol Fisik Tidak/)
  await screenshot(page, 'vostrel-plain')

  const saved = await saveDownload(page, () => page.locator('[data-test="download-qr"]').click(), 'plain')
  assert.match(saved.name, /^vostrel_qr_\d{13}\.png$/)
  assert.equal(decodeQr(saved.path), DEFAULT_DOC)
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('kiosk page: the .cfg and the encrypted QR decrypt to exactly the document; two exports are equal', async () => {
  const page = await kioskPage()
  await fill(page, 'http://10.1.2.3:8080/peserta/login', 'Pengawas#2025 ✓')
  for (const option of ['disableBluetooth', 'disablePhysicalButtons', 'clearCacheOnExit']) {
    await page.locator(`[data-test="option-${option}"]`).click()
  }
  assert.deepEqual(await page.locator('[data-test="badges"] .badge').allInnerTexts(), ['BT Off', 'Blokir Tombol Fisik'])
  const doc = '{"url":"http://10.1.2.3:8080/peserta/login","exitPassword":"Pengawas#2025 ✓","disableBluetooth":true,' +
    '"disableEarphone":false,"clearCacheOnExit":false,"disablePhysicalButtons":true,"version":1}'

  const exportButton = button(page, 'Export & Download File .cfg (AES-256)')
  await exportButton.waitFor()
  await page.waitForFunction(() => [...document.querySelectorAll('button')].some((b) => b.textContent.includes('File .cfg') && !b.disabled))
  const first = await saveDownload(page, () => exportButton.click(), 'first')
  const second = await saveDownload(page, () => exportButton.click(), 'second')
  for (const f of [first, second]) assert.match(f.name, /^vostrel_exam_\d{13}\.cfg$/)
  const a = readFileSync(first.path)
  assert.ok(a.equals(readFileSync(second.path)), 'fixed key and IV, no salt')
  assert.match(a.toString('latin1'), /^[A-Za-z0-9+/]+={0,2}$/, 'Base64 of the ciphertext alone, on one line')
  assert.equal(decryptCfg(first.path, KEY, IV), doc)

  await button(page, 'QR Terenkripsi AES-256').click()
  await page.locator('[data-test="qr-label"]').getByText('🔒 QR Terenkripsi AES-256').waitFor()
  const qr = decodeQr(await shownQr(page, 'vostrel-encrypted'))
  assert.equal(qr, a.toString('latin1'), 'the QR carries the same Base64 text')
  assert.ok(!qr.includes('Pengawas'), 'the exit password is not readable')
  await screenshot(page, 'vostrel-encrypted')

  // Editing the form leaves the shown QR alone until the next generation.
  await page.getByRole('tab', { name: /Konfigurasi/ }).click()
  await page.locator('#vs-pass').fill('lain')
  await page.getByRole('tab', { name: /Hasil QR/ }).click()
  assert.equal(decodeQr(await shownQr(page, 'vostrel-encrypted-again')), qr)
  assert.deepEqual(page.errors, [])

  // The key reached the page from its route only, never from the bundle.
  for (const { url, body } of page.bodies) {
    const text = body.toString('latin1')
    assert.ok(!text.includes(KEY) && !text.includes(IV), `${url} carries the key`)
  }
  await page.context().close()
})

test('the built bundle holds no kiosk key', () => {
  const dist = join(dirname(fileURLToPath(import.meta.url)), '..', '..', '..', 'frontend', 'dist')
  if (!existsSync(dist)) return
  const walk = (dir) => readdirSync(dir).flatMap((n) => {
    const p = join(dir, n)
    return statSync(p).isDirectory() ? walk(p) : [p]
  })
  for (const file of walk(dist).filter((f) => /\.(js|html|css|json|map)$/.test(f))) {
    const text = readFileSync(file, 'latin1')
    assert.ok(!text.includes(KEY) && !text.includes(IV), file)
  }
})

test('the key route answers admins only, without caching; the page is for admins only', async () => {
  const admin = await apiCall('GET', '/api/admin/vostrel/kiosk-key', { token: await staffToken() })
  assert.equal(admin.status, 200)
  assert.deepEqual(admin.json, { key: KEY, iv: IV })
  assert.equal(admin.headers.get('cache-control'), 'no-store')

  const email = `${uniq('op')}@e2e.local`
  psql(`INSERT INTO users (nama, email, password_hash, role) SELECT 'Operator Kiosk', :'email', password_hash, 'operator' FROM users WHERE email = :'admin';`, { email, admin: ADMIN.email })
  for (const account of [GURU, { email, password: ADMIN.password }]) {
    const r = await apiCall('GET', '/api/admin/vostrel/kiosk-key', { token: await staffToken(account) })
    assert.equal(r.status, 403, account.email)
    assert.deepEqual(r.json, { error: 'Akses ditolak' })
  }

  const page = await newPage(browser)
  await loginStaffInPage(page, GURU)
  await page.goto(PAGE)
  await page.waitForURL('**/admin/dashboard')
  await page.context().close()
})

test('without the key settings the page names them, keeps the encrypted forms off and still makes the plain QR', async () => {
  const page = await newPage(browser, { baseURL: ORIGIN })
  // The server's answer when the settings are unset (its own tests cover
  // that reply); this server was started with them.
  await page.route('**/api/admin/vostrel/kiosk-key', (route) => route.fulfill({
    status: 404, contentType: 'application/json', headers: { 'Cache-Control': 'no-store' },
    body: JSON.stringify({ error: 'Kunci konfigurasi Vostrel belum diatur' }),
  }))
  await loginStaffInPage(page, ADMIN)
  await page.goto(PAGE)
  const note = page.locator('[data-test="key-missing"]')
  await note.waitFor()
  const text = await note.innerText()
  assert.ok(text.includes('VOSTREL_CONFIG_KEY') && text.includes('VOSTREL_CONFIG_IV'), text)
  assert.equal(await button(page, 'QR Terenkripsi AES-256').isDisabled(), true)
  assert.equal(await button(page, 'Export & Download File .cfg (AES-256)').isDisabled(), true)
  await screenshot(page, 'vostrel-no-key')

  await fill(page, 'https://x.sch.id/peserta', 'rahasia 1')
  await button(page, 'QR Plain Text').click()
  await page.locator('[data-test="qr-label"]').getByText('📄 QR Plain Text (JSON)').waitFor()
  assert.equal(decodeQr(await shownQr(page, 'vostrel-no-key-plain')), DEFAULT_DOC)
  assert.deepEqual(page.errors, [])
  await page.context().close()
})
