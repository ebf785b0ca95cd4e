// Helpers of the staff administration tests: the admin's API session, the
// toasts and the confirmation dialog, downloads and workbooks.
import { execFileSync } from 'node:child_process'
import { writeFileSync, mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { apiCall, staffToken, ADMIN } from './env.mjs'

let adminToken = null

// An API call as the seeded admin; fails the test on an unexpected status.
export async function adminApi(method, path, body, { expect = [200, 201] } = {}) {
  adminToken ??= await staffToken(ADMIN)
  const r = await apiCall(method, path, { body, token: adminToken })
  if (!expect.includes(r.status)) throw new Error(`${method} ${path}: ${r.status} ${r.text}`)
  return r.json
}

// A name no other test uses, for codes, e-mails and exam numbers.
let serial = 0
export function unique(prefix) {
  serial += 1
  return `${prefix}-${process.pid % 10000}-${serial}`
}

export async function waitToast(page, text) {
  await page.locator('.toast').filter({ hasText: text }).first().waitFor()
}

// The open dialog (the confirmation or a form); at most one is open at a time.
export function openDialog(page) {
  return page.locator('.ui-dialog')
}

// Waits for the confirmation with this title and message, presses the label
// and waits for that question to go (another may follow at once).
export async function answerConfirmation(page, { title, message, press }) {
  const d = openDialog(page).filter({ has: page.locator('.ui-dialog-title', { hasText: title }) })
    .filter({ has: page.getByText(message, { exact: true }) })
  await d.waitFor()
  await d.getByRole('button', { name: press, exact: true }).click()
  await d.waitFor({ state: 'detached' })
}

// Starts a download with the action and returns the saved file's path.
export async function downloadOf(page, action, dir) {
  const [dl] = await Promise.all([page.waitForEvent('download'), action()])
  const path = join(dir, dl.suggestedFilename())
  await dl.saveAs(path)
  return { path, name: dl.suggestedFilename() }
}

export function scratchDir(prefix) {
  const dir = mkdtempSync(join(tmpdir(), `kelvara-e2e-${prefix}-`))
  return { dir, remove: () => rmSync(dir, { recursive: true, force: true }) }
}

// Runs a Python script with the system interpreter (where the distribution's
// openpyxl lives) and returns what it printed, parsed as JSON.
export function python(script, args = []) {
  const dir = scratchDir('py')
  try {
    const file = join(dir.dir, 'script.py')
    writeFileSync(file, script)
    const out = execFileSync('/usr/bin/python3', [file, ...args], { encoding: 'utf8' })
    return out.trim() ? JSON.parse(out) : null
  } finally {
    dir.remove()
  }
}

// Every row of a workbook's first sheet, as lists of cell values.
export function workbookRows(path) {
  return python(`
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
print(json.dumps([[c for c in row] for row in ws.iter_rows(values_only=True)], default=str))
`, [path])
}

// The requests of one method whose path starts with the prefix, as URLs.
export function recordRequests(page, method, pathPrefix) {
  const seen = []
  page.on('request', (r) => {
    const u = new URL(r.url())
    if (r.method() === method && u.pathname.startsWith(pathPrefix)) {
      seen.push({ url: u, body: r.postData() })
    }
  })
  return seen
}

// The document title is set once the route's page has loaded.
export async function waitTitle(page, title) {
  await page.waitForFunction((t) => document.title === t, title)
}
