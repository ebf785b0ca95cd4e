// What the server answers outside the API: the embedded application, its
// assets, client-side routes on reload and the empty 404 of the fallback.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { BASE_URL, apiCall, isFallback404, launchBrowser, newPage, screenshot, staffToken } from '../lib/env.mjs'

let browser
before(async () => { browser = await launchBrowser() })
after(async () => { await browser?.close() })

test('paths under /api and /storage that nothing serves answer a bare 404, never the page', async () => {
  const token = await staffToken()
  const cases = [
    ['GET', '/api/tidak-ada'],
    ['GET', '/api/admin/tidak-ada/5', token],
    ['POST', '/api/tidak-ada'],
    ['GET', '/api'],
    ['GET', '/apix'],
    ['GET', '/storage/tidak-ada.png'],
    ['GET', '/storage/template/tidak-ada.xlsx'],
    ['GET', '/storagefoo'],
  ]
  for (const [method, path, bearer] of cases) {
    const r = await apiCall(method, path, { token: bearer })
    assert.equal(r.status, 404, `${method} ${path}`)
    assert.ok(isFallback404(r), `${method} ${path} body: ${JSON.stringify(r.text.slice(0, 80))}`)
  }
})

test('client-side routes answer the application page', async () => {
  const index = await apiCall('GET', '/')
  assert.equal(index.status, 200)
  assert.match(index.headers.get('content-type') || '', /text\/html/)
  assert.match(index.text, /<div id="app"><\/div>/)
  for (const path of ['/admin', '/admin/dashboard', '/admin/monitor/5', '/peserta/ujian/12', '/peserta/login?x=1', '/tidak/ada']) {
    const r = await apiCall('GET', path)
    assert.equal(r.status, 200, path)
    assert.equal(r.text, index.text, path)
  }
})

test('the application page carries its language, no-translate markers, icon and title', async () => {
  const { text } = await apiCall('GET', '/')
  assert.match(text, /<html lang="id" translate="no">/)
  assert.match(text, /<meta name="google" content="notranslate"/)
  assert.match(text, /<meta name="viewport" content="width=device-width, initial-scale=1.0"/)
  assert.match(text, /<link rel="icon" href="\/favicon.ico\?v=1"/)
  assert.match(text, /<title>Kelvara<\/title>/)
  assert.match(text, /<script type="module" crossorigin src="\/assets\/[^"]+\.js"><\/script>/)
  assert.match(text, /<link rel="stylesheet" crossorigin href="\/assets\/[^"]+\.css">/)
})

test('the static assets are served with their content types', async () => {
  const cases = [
    ['/logo.png', /^image\/png/],
    ['/favicon.ico', /^image\/(x-icon|vnd\.microsoft\.icon)/],
    ['/robot.svg', /^image\/svg\+xml/],
    ['/buzz.mp3', /^audio\/mpeg/],
    ['/fonts/Traditional_Arabic.ttf', /^(font\/ttf|application\/x-font-ttf|font\/sfnt|application\/font-sfnt)/],
    ['/tinymce/tinymce.min.js', /javascript/],
    ['/tinymce/skins/ui/oxide/skin.min.css', /^text\/css/],
  ]
  for (const [path, type] of cases) {
    const res = await fetch(BASE_URL + path)
    assert.equal(res.status, 200, path)
    assert.match(res.headers.get('content-type') || '', type, path)
    const bytes = new Uint8Array(await res.arrayBuffer())
    assert.ok(bytes.length > 0, `${path} is not empty`)
  }
})

test('a reload of a deep link shows the routed page', async () => {
  const page = await newPage(browser)
  await page.goto('/tidak/ada/di/sini')
  await page.getByText('Halaman Tidak Ditemukan').waitFor()
  await screenshot(page, 'not-found')
  await page.reload()
  await page.getByText('Halaman Tidak Ditemukan').waitFor()
  assert.equal(await page.title(), 'Kelvara')
  await page.getByRole('button', { name: 'Kembali ke Beranda' }).click()
  await page.waitForURL('**/peserta/login')
  await page.goto('/peserta/login?reason=x')
  await page.reload()
  await page.getByText('Login Peserta').waitFor()
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('the rich-text editor files load and start an editor', async () => {
  const page = await newPage(browser)
  const failed = []
  page.on('response', (r) => {
    if (r.url().includes('/tinymce/') && r.status() >= 400) failed.push(`${r.status()} ${r.url()}`)
  })
  await page.goto('/peserta/login')
  await page.evaluate(() => new Promise((resolve, reject) => {
    const ta = document.createElement('textarea')
    ta.id = 'e2e-editor'
    document.body.appendChild(ta)
    const s = document.createElement('script')
    s.src = '/tinymce/tinymce.min.js'
    s.onload = resolve
    s.onerror = reject
    document.head.appendChild(s)
  }))
  const started = await page.evaluate(async () => {
    const eds = await window.tinymce.init({
      selector: '#e2e-editor', license_key: 'gpl', base_url: '/tinymce', suffix: '.min',
      plugins: 'image table lists link code', menubar: false,
    })
    return eds.length
  })
  assert.equal(started, 1)
  await page.locator('.tox-tinymce').waitFor()
  assert.deepEqual(failed, [])
  await page.context().close()
})
