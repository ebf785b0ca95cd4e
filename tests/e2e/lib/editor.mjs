// Helpers of the tests that write questions through the question editor
// (route /admin/banksoal/:id/soal/create), as a teacher does.
import { waitToast } from './admin.mjs'

export const editorForm = (page) => page.locator('.soal-form[data-loading="false"]')
export const editorReady = (page) => page.locator('.tinymce-field[data-ready="true"]').first().waitFor()

// Opens the editor of a new question of the bank, once its editors run.
export async function openSoalCreate(page, bankId) {
  await page.goto(`/admin/banksoal/${bankId}/soal/create`)
  await editorForm(page).waitFor()
  await editorReady(page)
}

export async function typeQuestion(page, text) {
  await page.frameLocator('#editor-pertanyaan_ifr').locator('body').click()
  await page.keyboard.type(text)
}

// The n-th inline field (0 based) of the page, once its editor runs.
export async function typeMini(page, n, text) {
  const field = page.locator('.mini-tinymce').nth(n)
  await field.and(page.locator('[data-ready="true"]')).waitFor()
  await field.locator('.mini-tinymce-body').click()
  await page.keyboard.type(text)
}

export async function chooseType(page, code) {
  await page.locator(`.type-btn[data-type="${code}"]`).click()
}

export async function saveAndWait(page, toast = 'Soal berhasil ditambahkan') {
  await page.locator('[data-test="soal-save"]').click()
  await waitToast(page, toast)
  await page.waitForURL(/\/admin\/banksoal\/\d+\/soal$/)
}

// Gives matching statement `statement` the choice at position `choice` as its key.
export async function matchKey(page, statement, choice) {
  await page.locator(`[data-test="match-key-${statement}"]`).click()
  await page.locator(`.match-menu .match-item[data-choice="${choice}"]`).click()
}

export const stripTags = (html) => String(html).replace(/<[^>]*>/g, '')
