// What the exam page watches and shows besides the answers: violation
// reports and the automatic block, announcements, and HTML from others.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { BASE_URL, launchBrowser, newPage, screenshot, loginSiswaInPage, psql, apiCall, setTheme } from '../lib/env.mjs'
import { makeExam, choiceQuestions, attemptStatus } from '../fixtures.mjs'
import { openExamPage, gotoExam, sentBodies, until, VIOLATION_PATH } from '../lib/exam.mjs'

let browser
before(async () => { browser = await launchBrowser() })
after(async () => {
  setAutoblock(false, 5)
  await browser?.close()
})

function setAutoblock(enabled, max) {
  psql(`UPDATE keamanan SET autoblock_enabled = :'on'::boolean, max_violations = :'max'::int, updated_at = NOW() WHERE id = 1;`,
    { on: String(enabled), max: String(max) })
}

const question = (page) => page.locator('.exam-question-text')

// Each detector, on a freshly loaded page (no quiet period pending).
const DETECTORS = [
  ['F12', (p) => p.keyboard.press('F12'), 'developer_tools', 'Peserta mencoba membuka Developer Tools (F12)'],
  ['Ctrl+Shift+I', (p) => p.keyboard.press('Control+Shift+I'), 'developer_tools', 'Peserta mencoba membuka Source Code / Inspect Element'],
  ['Ctrl+U', (p) => p.keyboard.press('Control+U'), 'developer_tools', 'Peserta mencoba membuka Source Code / Inspect Element'],
  ['Ctrl+P', (p) => p.keyboard.press('Control+P'), 'print_attempt', 'Peserta mencoba mencetak soal (Ctrl+P)'],
  ['context menu', (p) => question(p).click({ button: 'right' }), 'context_menu', 'Peserta membuka context menu (klik kanan)'],
  ['hidden document', (p) => p.evaluate(() => {
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => true })
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' })
    document.dispatchEvent(new Event('visibilitychange'))
  }), 'tab_switch', 'Peserta berpindah tab/aplikasi'],
  ['copy', async (p) => {
    // A browser that lets the text be selected despite the page's style.
    await p.evaluate(() => {
      document.body.classList.remove('exam-active')
      const range = document.createRange()
      range.selectNodeContents(document.querySelector('.exam-question-text'))
      getSelection().removeAllRanges()
      getSelection().addRange(range)
    })
    await p.keyboard.press('Control+C')
  }, 'copy', 'Peserta mencopy teks soal: "Soal pilihan 1"'],
  ['three fingers', async (p) => {
    const cdp = await p.context().newCDPSession(p)
    await cdp.send('Input.dispatchTouchEvent', {
      type: 'touchStart', touchPoints: [{ x: 100, y: 300 }, { x: 150, y: 300 }, { x: 200, y: 300 }],
    })
  }, 'screenshot_attempt', 'Peserta terdeteksi menggunakan gesture 3 jari (indikasi gesture screenshot)'],
]

test('each detector sends its report with its type and text', async () => {
  const fx = await makeExam({ questions: choiceQuestions(1), start: true })
  const context = await browser.newContext({ baseURL: BASE_URL, viewport: { width: 1280, height: 860 }, hasTouch: true })
  const page = await context.newPage()
  const reports = sentBodies(page, VIOLATION_PATH)
  await openExamPage(page, fx)
  for (const [name, trigger, type, detail] of DETECTORS) {
    await page.reload()
    await question(page).waitFor()
    const before = reports.length
    const answered = page.waitForResponse((r) => VIOLATION_PATH.test(new URL(r.url()).pathname))
    await trigger(page)
    assert.equal((await answered).status(), 200, name)
    assert.deepEqual(reports.slice(before), [{ violation_type: type, detail }], name)
    await page.locator('[data-test="warning"]').waitFor()
  }
  await screenshot(page, 'exam-warning')
  const count = psql(`SELECT violation_count FROM peserta_ujian WHERE ujian_id = :'u'::int AND siswa_id = :'s'::int;`,
    { u: String(fx.examId), s: String(fx.student.id) })
  assert.equal(count, String(DETECTORS.length))
  await context.close()
})

test('a second violation within three seconds is dropped, not delayed', async () => {
  const fx = await makeExam({ questions: choiceQuestions(1), start: true })
  const page = await newPage(browser)
  const reports = sentBodies(page, VIOLATION_PATH)
  await openExamPage(page, fx)
  await page.keyboard.press('F12')
  await page.keyboard.press('Control+U')
  await page.locator('[data-test="warning"]').waitFor()
  // Once the quiet period is over the next violation counts again.
  await until(async () => {
    if (reports.length < 2) await page.keyboard.press('Control+P')
    return reports.length >= 2
  }, 'a report after the quiet period', 20000, 400)
  assert.deepEqual(reports.map((r) => r.violation_type), ['developer_tools', 'print_attempt'])
  await page.context().close()
})

test('the automatic block at the limit shows the blocked screen, which does not claim the exam was submitted', async () => {
  setAutoblock(true, 2)
  try {
    const fx = await makeExam({ questions: choiceQuestions(1), start: true })
    const page = await newPage(browser)
    await openExamPage(page, fx)
    const answered = page.waitForResponse((r) => VIOLATION_PATH.test(new URL(r.url()).pathname))
    await page.keyboard.press('F12')
    await answered
    await page.locator('[data-test="violation-count"]', { hasText: 'Pelanggaran: 1 / 2' }).waitFor()
    await page.getByRole('button', { name: 'Kembali ke Ujian' }).click()
    await page.reload()
    await question(page).waitFor()
    await page.keyboard.press('F12')
    const blocked = page.locator('[data-test="blocked"]')
    await blocked.waitFor()
    const text = await blocked.innerText()
    assert.match(text, /Akun Diblokir/)
    assert.match(text, /jawaban yang sudah tersimpan tetap tersimpan/)
    assert.doesNotMatch(text, /di-submit secara otomatis/)
    await screenshot(page, 'exam-blocked')
    assert.equal(psql(`SELECT status FROM siswa WHERE id = :'s'::int;`, { s: String(fx.student.id) }), 'blocked')
    assert.equal(attemptStatus(fx.examId, fx.student.id), 'ongoing', 'the block leaves the attempt running')
    await page.getByRole('button', { name: 'Kembali ke Login' }).click()
    await page.waitForURL('**/peserta/login')
    await page.context().close()
  } finally {
    setAutoblock(false, 5)
  }
})

test('an announcement is shown once, with its line breaks', async () => {
  const fx = await makeExam({ questions: choiceQuestions(1), start: true })
  const page = await newPage(browser)
  await openExamPage(page, fx)
  const sent = await apiCall('POST', '/api/admin/pengumuman', { token: fx.staffToken, body: { pesan: 'Waktu tinggal sedikit.\nPeriksa jawaban Anda.' } })
  assert.equal(sent.status, 200, sent.text)
  const box = page.locator('[data-test="announcement"]')
  await box.waitFor({ timeout: 40000 })
  assert.equal(await box.innerText(), 'Waktu tinggal sedikit.\nPeriksa jawaban Anda.')
  await screenshot(page, 'exam-announcement')
  await page.getByRole('button', { name: 'Ok, Saya Paham' }).click()
  await box.waitFor({ state: 'detached' })
  // The next poll returns the same announcement; it stays closed.
  await page.waitForResponse((r) => r.url().endsWith('/api/peserta/pengumuman'), { timeout: 40000 })
  await page.waitForResponse((r) => r.url().endsWith('/api/peserta/pengumuman'), { timeout: 40000 })
  assert.equal(await box.count(), 0)
  await page.context().close()
})

test('HTML of questions and of the welcome text runs nothing, and keeps its formatting and media', async () => {
  const evil = '<p>Soal <b>tebal</b></p><img src="/x.png" onerror="window.__pwned=1">'
    + '<script>window.__pwned=2</script><a href="javascript:window.__pwned=3">tautan</a>'
    + '<img alt="gambar" src="/storage/1/gambar.png"><img alt="data" src="data:image/gif;base64,R0lGODlhAQABAAAAACw=">'
    + '<iframe src="/"></iframe><table><tr><td>sel</td></tr></table><ul><li>butir</li></ul>'
  const fx = await makeExam({
    questions: [{ tipe_soal: 'pg', pertanyaan: evil, opsi: { a: '<img src="/y.png" onerror="window.__pwned=4">A', b: 'B' }, kunci_jawaban: ['a'] }],
    start: true,
  })
  setTheme('emerald', '<p>Selamat datang</p><img src="/z.png" onerror="window.__pwned=5">')
  try {
    const page = await newPage(browser)
    page.on('dialog', (d) => d.accept().catch(() => {}))
    await loginSiswaInPage(page, fx.student)
    await page.locator('.html-content', { hasText: 'Selamat datang' }).waitFor()
    await page.waitForLoadState('networkidle')
    assert.equal(await page.evaluate(() => window.__pwned), undefined, 'the welcome text')
    assert.equal(await page.locator('.html-content img[onerror]').count(), 0)

    await gotoExam(page, fx)
    await page.waitForLoadState('networkidle')
    assert.equal(await page.evaluate(() => window.__pwned), undefined, 'the question')
    const q = question(page)
    assert.equal(await q.locator('script, iframe, [onerror]').count(), 0)
    assert.equal(await q.locator('a').getAttribute('href'), null)
    assert.equal(await q.locator('b').innerText(), 'tebal')
    assert.equal(await q.locator('td').innerText(), 'sel')
    assert.equal(await q.locator('li').innerText(), 'butir')
    assert.equal(await q.locator('img[alt="gambar"]').getAttribute('src'), '/storage/1/gambar.png')
    assert.match(await q.locator('img[alt="data"]').getAttribute('src'), /^data:image\/gif/)
    assert.equal(await page.locator('.exam-option[data-key="a"] img[onerror]').count(), 0)
    await page.context().close()
  } finally {
    setTheme('emerald', '<p>Selamat datang di ujian uji coba.</p>')
  }
})
