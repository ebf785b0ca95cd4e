// Helpers of the exam page tests.
import { loginSiswaInPage } from './env.mjs'

// Logs the student in and opens the exam page; leaving the page (a reload)
// is confirmed, as a student would.
export async function openExamPage(page, fx) {
  page.on('dialog', (d) => d.accept().catch(() => {}))
  await loginSiswaInPage(page, fx.student)
  await gotoExam(page, fx)
}

export async function gotoExam(page, fx) {
  await page.goto(`/peserta/ujian/${fx.examId}`)
  await page.locator('[data-test="question-number"]').waitFor()
}

export const saveStatus = (page) => page.locator('[data-test="save-status"]')

export async function waitSaveStatus(page, text, timeout = 60000) {
  try {
    await page.locator('[data-test="save-status"]', { hasText: text }).waitFor({ timeout })
  } catch (err) {
    const shown = await page.locator('[data-test="save-status"]').innerText().catch(() => '(no status line)')
    throw new Error(`save status "${text}" not shown; it reads "${shown}"\n${err.message}`)
  }
}

export const waitAllSaved = (page, timeout) => waitSaveStatus(page, 'Semua jawaban tersimpan', timeout)

export const option = (page, key) => page.locator(`.exam-option[data-key="${key}"]`)

export async function showQuestion(page, n) {
  await page.locator(`[data-test="nav-${n}"]`).click()
  await page.locator('[data-test="question-number"]', { hasText: `Soal ${n} /` }).waitFor()
}

export async function next(page) {
  const before = await page.locator('[data-test="question-number"]').innerText()
  await page.getByRole('button', { name: 'Selanjutnya' }).click()
  await page.waitForFunction((b) => document.querySelector('[data-test="question-number"]')?.textContent !== b, before)
}

// Bodies of the POST requests the page sends to paths matching `re`, as
// they leave the page (also the ones an interception then fails).
export function sentBodies(page, re) {
  const list = []
  page.on('request', (r) => {
    if (r.method() === 'POST' && re.test(new URL(r.url()).pathname)) list.push(r.postDataJSON())
  })
  return list
}

// Bodies of the requests the server answered with 200.
export function storedBodies(page, re) {
  const list = []
  page.on('response', (res) => {
    const r = res.request()
    if (r.method() === 'POST' && res.status() === 200 && re.test(new URL(r.url()).pathname)) list.push(r.postDataJSON())
  })
  return list
}

export const SAVE_PATH = /^\/api\/peserta\/ujian\/\d+\/jawaban$/
export const SUBMIT_PATH = /^\/api\/peserta\/ujian\/\d+\/submit$/
export const VIOLATION_PATH = /^\/api\/peserta\/ujian\/\d+\/violation$/
// Matchers of page.route() (which tests the whole URL).
export const SAVE_URL = (url) => SAVE_PATH.test(url.pathname)
export const SUBMIT_URL = (url) => SUBMIT_PATH.test(url.pathname)

// Polls `check` until it is true (a condition, not a fixed wait).
export async function until(check, what, timeout = 30000, every = 250) {
  const deadline = Date.now() + timeout
  for (;;) {
    if (await check()) return
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, every))
  }
}
