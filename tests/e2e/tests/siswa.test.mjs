// Student login with its notices, the themed student layout and logout.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import {
  STUDENTS, apiCall, launchBrowser, newPage, screenshot, loginSiswaInPage, setLogoutCode, setTheme,
  navigationMayBeOvertaken,
} from '../lib/env.mjs'

let browser
before(async () => { browser = await launchBrowser() })
after(async () => {
  setLogoutCode(false)
  await browser?.close()
})

const storage = (page, key) => page.evaluate((k) => localStorage.getItem(k), key)
const background = (locator) => locator.evaluate((el) => getComputedStyle(el).backgroundColor)

async function fillLogin(page, student, password = student.password) {
  await page.goto('/peserta/login')
  await page.getByLabel('Nomor Ujian / ID Peserta').fill(student.siswa_id)
  await page.locator('#password').fill(password)
  await page.getByRole('button', { name: 'Masuk & Mulai Ujian' }).click()
}

test('student login succeeds and opens the student dashboard', async () => {
  const page = await newPage(browser)
  await page.goto('/peserta/login')
  await screenshot(page, 'siswa-login')
  await loginSiswaInPage(page, STUDENTS.plain)
  assert.equal(await page.title(), 'Dashboard - Kelvara')
  assert.equal(await page.locator('[data-test="siswa-name"]').innerText(), STUDENTS.plain.nama)
  await page.locator('[data-test="siswa-welcome"]').getByText(`Selamat Datang, ${STUDENTS.plain.nama}!`).waitFor()
  const token = await storage(page, 'siswa_token')
  assert.match(token, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/)
  assert.equal(JSON.parse(await storage(page, 'siswa')).token, token)
  assert.equal(await storage(page, 'user'), null)
  await page.waitForLoadState('networkidle')
  await screenshot(page, 'siswa-dashboard')
  // The student area is closed to staff pages and the other way round.
  await page.goto('/admin/dashboard')
  await page.waitForURL('**/peserta/dashboard')
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('a wrong student password shows the login error and stays on the page', async () => {
  const page = await newPage(browser)
  await fillLogin(page, STUDENTS.plain, 'bukan-password')
  const alert = page.locator('[data-test="login-error"]')
  await alert.waitFor()
  assert.equal((await alert.innerText()).trim(), 'Siswa ID atau password salah')
  assert.match(page.url(), /\/peserta\/login$/)
  assert.equal(await storage(page, 'siswa_token'), null)
  await page.context().close()
})

test('a blocked student sees the block notice with its reason', async () => {
  const page = await newPage(browser)
  await fillLogin(page, STUDENTS.blocked)
  const box = page.locator('[data-test="login-blocked"]')
  await box.waitFor()
  const text = await box.innerText()
  assert.match(text, /Akun Diblokir/)
  assert.ok(text.includes(STUDENTS.blocked.reason), text)
  assert.match(text, /Hubungi administrator untuk membuka blokir akun Anda\./)
  assert.equal(await page.locator('[data-test="login-error"]').count(), 0)
  await screenshot(page, 'siswa-login-blocked')
  await page.context().close()
})

test('a login elsewhere ends the session with the session-replaced notice', async () => {
  const page = await newPage(browser)
  await loginSiswaInPage(page, STUDENTS.replaced)
  // The dashboard has its lists: a reply of its own still on the way would see
  // the new login and leave the page while the reload below starts.
  await page.getByText('Loading...', { exact: true }).waitFor({ state: 'hidden' })
  const again = await apiCall('POST', '/api/auth/peserta/login', {
    body: { siswa_id: STUDENTS.replaced.siswa_id, password: STUDENTS.replaced.password },
  })
  assert.equal(again.status, 200)
  // The reloaded page may leave for the login page before its load event.
  await navigationMayBeOvertaken(() => page.reload())
  await page.waitForURL('**/peserta/login?reason=session_replaced')
  const box = page.locator('[data-test="session-replaced"]')
  await box.waitFor()
  assert.match(await box.innerText(), /Sesi Diakhiri/)
  assert.equal(await storage(page, 'siswa_token'), null)
  assert.equal(await storage(page, 'siswa'), null)
  await screenshot(page, 'siswa-session-replaced')
  await page.context().close()
})

// Header (shade 600) and page background (shade 50) of each theme.
const THEMES = [
  ['emerald', 'rgb(5, 150, 105)', 'rgb(236, 253, 245)'],
  ['rose', 'rgb(225, 29, 72)', 'rgb(255, 241, 242)'],
  ['slate', 'rgb(71, 85, 105)', 'rgb(248, 250, 252)'],
  ['nonsense', 'rgb(37, 99, 235)', 'rgb(239, 246, 255)'],
]

test('the appearance theme colours the student login and the student pages', async () => {
  const page = await newPage(browser)
  const tampilanRead = () => page.waitForResponse((r) => r.url().endsWith('/api/tampilan'))
  try {
    for (const [stored, header, bg] of THEMES) {
      const shown = stored === 'nonsense' ? 'blue' : stored
      setTheme(stored)
      // Clear the last round's session before leaving its page: a request of
      // the login page sent without the token would send the page away.
      if (page.url().startsWith('http')) await page.evaluate(() => localStorage.clear())
      await Promise.all([tampilanRead(), page.goto('/peserta/login')])
      await page.waitForFunction((want) => document.querySelector('.auth-page')?.dataset.theme === want, shown)
      assert.equal(await background(page.locator('.auth-page')), bg, `login background, ${stored}`)

      await loginSiswaInPage(page, STUDENTS.plain)
      assert.equal(await page.locator('.siswa-shell').getAttribute('data-theme'), shown)
      assert.equal(await background(page.locator('[data-test="siswa-header"]')), header, `header, ${stored}`)
      assert.equal(await background(page.locator('.siswa-shell')), bg, `page background, ${stored}`)
      if (stored === 'emerald') await screenshot(page, 'siswa-dashboard-emerald')
    }
  } finally {
    setTheme('emerald')
    await page.context().close()
  }
})

test('logout without a logout code ends the session at once', async () => {
  setLogoutCode(false)
  const page = await newPage(browser)
  await loginSiswaInPage(page, STUDENTS.logout)
  const token = await storage(page, 'siswa_token')
  await page.getByRole('button', { name: 'Logout' }).click()
  await page.waitForURL(/\/peserta\/login$/)
  assert.equal(await storage(page, 'siswa_token'), null)
  assert.equal(await storage(page, 'siswa'), null)
  const after = await apiCall('GET', '/api/peserta/dashboard', { token })
  assert.equal(after.status, 401, 'the server session is closed too')
  await page.context().close()
})

test('logout with a logout code asks for the code and refuses a wrong one', async () => {
  setLogoutCode(true, 'KODE42')
  const page = await newPage(browser)
  try {
    await loginSiswaInPage(page, STUDENTS.logout)
    await page.getByRole('button', { name: 'Logout' }).click()
    const dialog = page.getByRole('dialog')
    await dialog.getByText('Kode Logout Diperlukan').waitFor()
    const field = dialog.locator('[data-test="logout-code"]')
    const error = dialog.locator('[data-test="logout-code-error"]')

    await dialog.getByRole('button', { name: 'Konfirmasi' }).click()
    assert.equal(await error.innerText(), 'Masukkan kode logout')

    // Typing keeps only letters and digits, in upper case, at most eight.
    await field.pressSequentially('ab-c 1.2xyz99')
    assert.equal(await field.inputValue(), 'ABC12XYZ')
    await field.press('Enter')
    await error.getByText('Kode logout salah').waitFor()
    assert.match(page.url(), /\/peserta\/dashboard$/)
    assert.ok(await storage(page, 'siswa_token'))
    await screenshot(page, 'siswa-logout-code')

    await dialog.getByRole('button', { name: 'Batal' }).click()
    await dialog.waitFor({ state: 'detached' })
    assert.ok(await storage(page, 'siswa_token'), 'still logged in after cancelling')

    await page.getByRole('button', { name: 'Logout' }).click()
    await field.fill('')
    await field.pressSequentially('kode42')
    assert.equal(await field.inputValue(), 'KODE42')
    await dialog.getByRole('button', { name: 'Konfirmasi' }).click()
    await page.waitForURL(/\/peserta\/login$/)
    assert.equal(await storage(page, 'siswa_token'), null)
  } finally {
    setLogoutCode(false)
    await page.context().close()
  }
})
