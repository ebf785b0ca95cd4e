// Shared helpers of the browser tests: the server under test, its database,
// direct API calls and the browser.
import { execFileSync } from 'node:child_process'
import { mkdirSync } from 'node:fs'
import { join, dirname } from 'node:path'
import { fileURLToPath } from 'node:url'
import { chromium } from 'playwright-core'

function required(name) {
  const v = process.env[name]
  if (!v) throw new Error(`${name} is not set; run the tests through tests/e2e/run.sh`)
  return v
}

export const BASE_URL = required('E2E_BASE_URL')
export const ADMIN = { email: required('E2E_ADMIN_EMAIL'), password: required('E2E_ADMIN_PASSWORD') }
// The guru account shares the admin's password hash (see seed.mjs).
export const GURU = { email: 'guru@e2e.local', password: ADMIN.password, nama: 'Guru Penguji' }
export const STUDENTS = {
  plain: { siswa_id: 'E2E-001', password: 'Rahasia-001', nama: 'Siswa Pertama' },
  replaced: { siswa_id: 'E2E-002', password: 'Rahasia-002', nama: 'Siswa Kedua' },
  logout: { siswa_id: 'E2E-003', password: 'Rahasia-003', nama: 'Siswa Ketiga' },
  blocked: { siswa_id: 'E2E-009', password: 'Rahasia-009', nama: 'Siswa Terblokir', reason: 'Diblokir pengawas: membuka aplikasi lain' },
}

const here = dirname(fileURLToPath(import.meta.url))
// The server runs in this zone (run.sh); a school's browsers share it.
export const SCHOOL_ZONE = 'Asia/Jakarta'
export const OUTPUT_DIR = join(here, '..', 'output')

// Runs SQL on the test database; values travel as psql variables, never
// pasted into the statement text.
export function psql(sql, vars = {}) {
  const args = [
    '-h', required('E2E_PG_HOST'), '-p', required('E2E_PG_PORT'), '-U', required('E2E_PG_USER'),
    '-d', required('E2E_PG_DB'), '-v', 'ON_ERROR_STOP=1', '-q', '-At',
  ]
  for (const [k, v] of Object.entries(vars)) args.push('-v', `${k}=${v}`)
  return execFileSync('psql', args, { input: sql, encoding: 'utf8' }).trim()
}

export async function apiCall(method, path, { body, token } = {}) {
  const headers = {}
  if (body !== undefined) headers['Content-Type'] = 'application/json'
  if (token) headers.Authorization = `Bearer ${token}`
  const res = await fetch(BASE_URL + path, {
    method, headers, body: body === undefined ? undefined : JSON.stringify(body),
  })
  const text = await res.text()
  let json = null
  try { json = JSON.parse(text) } catch { /* not JSON */ }
  return { status: res.status, headers: res.headers, text, json }
}

// The fallback's answer for /api and /storage paths that nothing serves: a
// 404 whose body is empty or the bare reason phrase, never the page.
export function isFallback404(r) {
  return r.status === 404 && (r.text === '' || r.text === 'Not Found')
}

export async function staffToken(account = ADMIN) {
  const r = await apiCall('POST', '/api/auth/admin/login', { body: { email: account.email, password: account.password } })
  if (r.status !== 200 || !r.json?.token) throw new Error(`staff login failed: ${r.status} ${r.text}`)
  return r.json.token
}

// `args` adds switches, such as host resolver rules.
export async function launchBrowser({ args = [] } = {}) {
  // Playwright gives each launch a fresh temporary --user-data-dir.
  return chromium.launch({
    executablePath: process.env.E2E_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    // A download whose name the locale's charset cannot hold is saved as
    // "download"; a desktop runs the browser in UTF-8, a bare root may have no
    // locale at all.
    env: { ...process.env, LC_ALL: 'C.UTF-8' },
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
      ...args,
    ],
  })
}

// A page of a fresh browser context; page errors are collected on page.errors.
// `options` are further context options (another base address, downloads).
export async function newPage(browser, options = {}) {
  const context = await browser.newContext({ baseURL: BASE_URL, viewport: { width: 1280, height: 860 }, ...options })
  const page = await context.newPage()
  page.errors = []
  page.on('pageerror', (err) => page.errors.push(String(err)))
  return page
}

// Runs a navigation the page may overtake with one of its own (a refused
// session sends the page to a login page while it loads); both end up there.
export async function navigationMayBeOvertaken(navigate) {
  try {
    await navigate()
  } catch (err) {
    if (!/ERR_ABORTED|frame was detached/.test(String(err))) throw err
  }
}

export async function screenshot(page, name) {
  mkdirSync(OUTPUT_DIR, { recursive: true })
  await page.screenshot({ path: join(OUTPUT_DIR, `${name}.png`), fullPage: true })
}

export async function loginStaffInPage(page, account) {
  await page.goto('/admin')
  await page.getByLabel('Email').fill(account.email)
  await page.getByLabel('Password').fill(account.password)
  await page.getByRole('button', { name: 'Masuk ke Dashboard' }).click()
  await page.waitForURL('**/admin/dashboard')
}

export async function loginSiswaInPage(page, student) {
  await page.goto('/peserta/login')
  await page.getByLabel('Nomor Ujian / ID Peserta').fill(student.siswa_id)
  await page.locator('#password').fill(student.password)
  await page.getByRole('button', { name: 'Masuk & Mulai Ujian' }).click()
  await page.waitForURL('**/peserta/dashboard')
  // The layout has read the institution, appearance and security settings.
  await page.locator('.siswa-shell[data-settings="read"]').waitFor()
}

export function setLogoutCode(enabled, code = '') {
  psql(
    `INSERT INTO keamanan (id, autoblock_enabled, max_violations, logout_code_enabled, logout_code,
                           device_restriction_enabled, allowed_user_agents, updated_at)
     VALUES (1, false, 5, :'enabled'::boolean, :'code', false, '', NOW())
     ON CONFLICT (id) DO UPDATE SET logout_code_enabled = EXCLUDED.logout_code_enabled,
                                    logout_code = EXCLUDED.logout_code, updated_at = NOW();`,
    { enabled: String(enabled), code },
  )
}

export function setTheme(theme, welcome = '') {
  psql(
    `INSERT INTO tampilan (id, color_theme, welcome_text, finish_text, updated_at)
     VALUES (1, :'theme', :'welcome', '', NOW())
     ON CONFLICT (id) DO UPDATE SET color_theme = EXCLUDED.color_theme,
                                    welcome_text = EXCLUDED.welcome_text, updated_at = NOW();`,
    { theme, welcome },
  )
}
