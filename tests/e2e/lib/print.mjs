// Helpers of the print and kiosk tests: records made through the API, the
// institution row kept aside and put back, and the stand-ins for paper and
// for the lockdown client (pdfinfo and pdftotext, zbarimg, openssl).
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { mkdirSync } from 'node:fs'
import { BASE_URL, OUTPUT_DIR, apiCall, psql } from './env.mjs'

export const uniq = (prefix) => `${prefix}${Date.now().toString(36)}${Math.random().toString(36).slice(2, 6)}`

async function ok(r, what) {
  if (r.status < 200 || r.status >= 300) throw new Error(`${what}: ${r.status} ${r.text}`)
  return r.json
}

export async function apiForm(method, path, form, token) {
  const res = await fetch(BASE_URL + path, { method, body: form, headers: { Authorization: `Bearer ${token}` } })
  const text = await res.text()
  let json = null
  try { json = JSON.parse(text) } catch { /* not JSON */ }
  return { status: res.status, text, json }
}

export async function createLevel(token, nama) {
  return (await ok(await apiCall('POST', '/api/admin/level', { token, body: { code: uniq('L'), nama } }), 'level')).id
}

export async function createGroup(token, levelId, nama) {
  const body = { level_id: levelId, code: uniq('G'), nama }
  return (await ok(await apiCall('POST', '/api/admin/group', { token, body }), 'group')).id
}

export async function createRuang(token, nama) {
  return (await ok(await apiCall('POST', '/api/admin/ruang', { token, body: { code: uniq('R'), nama } }), 'ruang')).id
}

// A student through the staff API; `fields` may set level_id, group_id,
// ruang_id and sesi.
export async function createSiswa(token, nama, fields = {}) {
  const body = { siswa_id: uniq('P'), nama, password_plain: uniq('pw'), ...fields }
  const id = (await ok(await apiCall('POST', '/api/admin/siswa', { token, body }), 'siswa')).id
  return { id, ...body }
}

export async function uploadPhoto(token, siswaId, jpeg) {
  const form = new FormData()
  form.append('photo', new Blob([jpeg], { type: 'image/jpeg' }), 'foto.jpg')
  return (await ok(await apiForm('POST', `/api/admin/siswa/${siswaId}/photo`, form, token), 'photo')).photo_path
}

// A small picture drawn by the browser: `type` "png" or "jpeg".
export async function pictureOf(browser, color, type = 'png', size = 64) {
  const context = await browser.newContext()
  const page = await context.newPage()
  await page.setContent(`<div style="width:${size}px;height:${size}px;background:${color}"></div>`)
  const bytes = await page.locator('div').screenshot({ type })
  await context.close()
  return bytes
}

// The institution profile through its multipart form; `files` maps a part
// (logo, logo_yayasan, kop) to PNG bytes.
export async function setLembaga(token, fields, files = {}) {
  const form = new FormData()
  for (const [k, v] of Object.entries(fields)) form.append(k, typeof v === 'string' ? v : JSON.stringify(v))
  for (const [part, bytes] of Object.entries(files)) form.append(part, new Blob([bytes], { type: 'image/png' }), `${part}.png`)
  return ok(await apiForm('PUT', '/api/admin/lembaga', form, token), 'lembaga')
}

// The institution row is shared by every test: kept aside and put back.
export function saveLembagaRow() {
  return psql('SELECT COALESCE((SELECT row_to_json(l)::text FROM lembaga l WHERE id = 1), \'\');')
}

export function restoreLembagaRow(saved) {
  psql('DELETE FROM lembaga WHERE id = 1;')
  if (saved) psql("INSERT INTO lembaga SELECT * FROM json_populate_record(NULL::lembaga, :'row'::json);", { row: saved })
}

export function outputPath(name) {
  mkdirSync(OUTPUT_DIR, { recursive: true })
  return join(OUTPUT_DIR, name)
}

// Page count and size in millimetres of the first page, as pdfinfo reads them.
export function pdfInfo(path) {
  const out = execFileSync('pdfinfo', [path], { encoding: 'utf8' })
  const pages = Number(/^Pages:\s+(\d+)/m.exec(out)?.[1])
  const m = /^Page size:\s+([\d.]+) x ([\d.]+) pts/m.exec(out)
  const mm = (pt) => Math.round((Number(pt) * 25.4) / 72)
  return { pages, widthMm: mm(m?.[1]), heightMm: mm(m?.[2]) }
}

export function pdfPageText(path, page) {
  return execFileSync('pdftotext', ['-f', String(page), '-l', String(page), '-layout', path, '-'], { encoding: 'utf8' })
}

// Each page as a PNG beside the PDF, for a person to look at.
export function pdfToPng(path) {
  execFileSync('pdftoppm', ['-png', '-r', '60', path, path.replace(/\.pdf$/, '')])
}

// Prints the page as Chromium prints it, with the page's own paper size.
export async function printToPdf(page, name) {
  const path = outputPath(`${name}.pdf`)
  await page.pdf({ path, preferCSSPageSize: true })
  pdfToPng(path)
  return path
}

export function decodeQr(pngPath) {
  return execFileSync('zbarimg', ['--raw', '-q', pngPath], { encoding: 'utf8' }).replace(/\n$/, '')
}

const hex = (text) => Buffer.from(text, 'utf8').toString('hex')

// What the lockdown client does with a .cfg: Base64, then AES-256-CBC with
// the first 32 characters of the key and the first 16 of the IV.
export function decryptCfg(path, key, iv) {
  return execFileSync('openssl', [
    'enc', '-d', '-aes-256-cbc', '-K', hex(key.slice(0, 32)), '-iv', hex(iv.slice(0, 16)), '-base64', '-A', '-in', path,
  ], { encoding: 'utf8' })
}
