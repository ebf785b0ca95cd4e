// Staff login, the staff layout, the privilege rule of the pages and the
// staff dashboard.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import {
  ADMIN, GURU, launchBrowser, newPage, screenshot, loginStaffInPage, navigationMayBeOvertaken,
} from '../lib/env.mjs'

let browser
before(async () => { browser = await launchBrowser() })
after(async () => { await browser?.close() })

const storage = (page, key) => page.evaluate((k) => localStorage.getItem(k), key)

test('staff login: a wrong password shows the error, the right one lands on the dashboard', async () => {
  const page = await newPage(browser)
  await page.goto('/admin')
  assert.equal(await page.title(), 'Kelvara')
  const submit = page.getByRole('button', { name: 'Masuk ke Dashboard' })
  assert.equal(await submit.isDisabled(), true, 'disabled while the fields are empty')
  await page.getByLabel('Email').fill(ADMIN.email)
  assert.equal(await submit.isDisabled(), true, 'disabled while the password is empty')
  await page.getByLabel('Password').fill('salah-sekali')
  await screenshot(page, 'admin-login')
  await submit.click()
  const alert = page.locator('[data-test="login-error"]')
  await alert.waitFor()
  assert.ok((await alert.innerText()).trim().length > 0)
  assert.match(page.url(), /\/admin$/)
  assert.equal(await storage(page, 'token'), null)
  await screenshot(page, 'admin-login-error')

  await page.getByLabel('Password').fill(ADMIN.password)
  await page.getByLabel('Password').press('Enter')
  await page.waitForURL('**/admin/dashboard')
  assert.equal(await page.title(), 'Dashboard - Kelvara')
  await page.locator('[data-test="welcome"]').waitFor()
  assert.ok(await storage(page, 'token'))
  const user = JSON.parse(await storage(page, 'user'))
  assert.equal(user.role, 'admin')
  assert.equal(await page.locator('[data-test="user-role"]').innerText(), 'admin')
  assert.equal(await page.locator('[data-test="page-title"]').innerText(), 'Dashboard')
  assert.equal(await page.locator('[data-test="welcome"]').innerText(), `Selamat Datang, ${user.nama}!`)
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('the staff login honours a redirect to a page of the application only', async () => {
  const page = await newPage(browser)
  await page.goto('/admin?redirect=' + encodeURIComponent('//example.com/x'))
  await page.getByLabel('Email').fill(ADMIN.email)
  await page.getByLabel('Password').fill(ADMIN.password)
  await page.getByRole('button', { name: 'Masuk ke Dashboard' }).click()
  await page.waitForURL('**/admin/dashboard')
  await page.context().close()
})

test('admin dashboard shows every counter card, the server information and the menu', async () => {
  const page = await newPage(browser)
  await loginStaffInPage(page, ADMIN)
  for (const key of ['totalSiswa', 'active', 'totalBankSoal', 'ujianAktif', 'totalNilai']) {
    await page.locator(`[data-test="card-${key}"]`).waitFor()
  }
  const menu = page.locator('[data-test="admin-sidebar"] nav')
  await menu.getByText('Dashboard').waitFor()
  await page.locator('[data-test="server-info"]').getByText(/^v\d/).waitFor()
  assert.equal(await page.locator('[data-test="server-error"]').count(), 0)
  assert.equal(await page.locator('[data-test="stats-error"]').count(), 0)
  await screenshot(page, 'admin-dashboard')
  await page.context().close()
})

test('the update check failing or finding nothing leaves the check button usable', async () => {
  const page = await newPage(browser)
  await loginStaffInPage(page, ADMIN)
  await page.locator('[data-test="check-update"]').click()
  await page.locator('.toast').filter({ hasText: /Gagal mengecek pembaruan|Sistem sudah versi terbaru|Pembaruan tersedia!/ }).first().waitFor()
  const found = await page.locator('[data-test="update-box"]').count()
  if (!found) await page.locator('[data-test="check-update"]').waitFor()
  await page.context().close()
})

test('a logged-in staff member opening a login page goes to the dashboard; logout keeps the privilege map', async () => {
  const page = await newPage(browser)
  await loginStaffInPage(page, ADMIN)
  await page.evaluate(() => localStorage.setItem('privilege_config', JSON.stringify({ '/admin/peserta': ['admin'] })))
  for (const path of ['/admin', '/peserta/login', '/', '/admin/']) {
    await page.goto(path)
    await page.waitForURL('**/admin/dashboard')
  }
  await page.getByRole('button', { name: 'Logout' }).click()
  await page.waitForURL(/\/admin$/)
  for (const key of ['token', 'user', 'siswa', 'siswa_token']) assert.equal(await storage(page, key), null, key)
  assert.notEqual(await storage(page, 'privilege_config'), null)
  await navigationMayBeOvertaken(() => page.goto('/admin/dashboard'))
  await page.waitForURL(/\/admin$/)
  await page.context().close()
})

test('a guru sees only the counters and entries of its role', async () => {
  const page = await newPage(browser)
  await loginStaffInPage(page, GURU)
  assert.equal(await page.title(), 'Dashboard - Kelvara')
  assert.equal(await page.locator('[data-test="user-role"]').innerText(), 'guru')
  for (const key of ['totalBankSoal', 'ujianAktif', 'totalNilai']) await page.locator(`[data-test="card-${key}"]`).waitFor()
  for (const key of ['totalSiswa', 'active']) assert.equal(await page.locator(`[data-test="card-${key}"]`).count(), 0, key)
  await screenshot(page, 'guru-dashboard')

  // A stored map that gives the guru the student list adds its counter.
  await page.evaluate(() =>
    localStorage.setItem('privilege_config', JSON.stringify({ '/admin/peserta': ['admin', 'guru'] })))
  await page.reload()
  await page.locator('[data-test="card-totalSiswa"]').waitFor()
  assert.equal(await page.locator('[data-test="card-active"]').count(), 0)
  await page.context().close()
})

test('a guru pasting the address of an admin-only page lands on the dashboard', async () => {
  const guru = await newPage(browser)
  await loginStaffInPage(guru, GURU)
  await guru.goto('/admin/users')
  await guru.waitForURL('**/admin/dashboard')
  await guru.locator('[data-test="welcome"]').waitFor()
  assert.equal(await guru.title(), 'Dashboard - Kelvara')
  assert.equal(await guru.locator('[data-test="user-table"]').count(), 0)
  await guru.context().close()
})

test('a staff token the server refuses ends the staff session', async () => {
  const page = await newPage(browser)
  await page.goto('/admin')
  await page.evaluate(() => {
    localStorage.setItem('token', 'tidak-sah')
    localStorage.setItem('user', JSON.stringify({ id: 1, nama: 'Palsu', role: 'admin' }))
  })
  await navigationMayBeOvertaken(() => page.goto('/admin/dashboard'))
  await page.waitForURL(/\/admin$/)
  await page.getByText('Login Administrator').waitFor()
  assert.equal(await storage(page, 'token'), null)
  assert.equal(await storage(page, 'user'), null)
  await page.context().close()
})
