// The settings pages: institution with its logos and letterhead, security,
// privileges, backup and restore, and the deletion by sections.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { mkdirSync, writeFileSync, readFileSync, rmSync } from 'node:fs'
import { join, dirname } from 'node:path'
import { ADMIN, GURU, psql, launchBrowser, newPage, screenshot, loginStaffInPage } from '../lib/env.mjs'
import { adminApi, unique, waitToast, openDialog, recordRequests, waitTitle, downloadOf, scratchDir } from '../lib/admin.mjs'

let browser
let savedLembaga
let savedPrivilege

// A 1×1 PNG.
const PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64')

before(async () => {
  browser = await launchBrowser()
  savedLembaga = psql(`SELECT COALESCE((SELECT row_to_json(l)::text FROM lembaga l WHERE id = 1), '')`)
  savedPrivilege = psql(`SELECT COALESCE((SELECT config::text FROM privilege WHERE id = 1), '')`)
})

after(async () => {
  await browser?.close()
  // Other files expect the seeded settings back.
  psql(`UPDATE keamanan SET autoblock_enabled = false, max_violations = 5, logout_code_enabled = false, logout_code = '',
          device_restriction_enabled = false, allowed_user_agents = '', updated_at = NOW() WHERE id = 1;`)
  psql(`UPDATE tampilan SET color_theme = 'emerald', welcome_text = '<p>Selamat datang di ujian uji coba.</p>', finish_text = ''
        WHERE id = 1;`)
  if (savedPrivilege) psql(`UPDATE privilege SET config = :'c'::jsonb WHERE id = 1;`, { c: savedPrivilege })
  else psql('DELETE FROM privilege;')
  if (savedLembaga) {
    psql(`UPDATE lembaga SET (nama, alamat, logo_path, logo_yayasan_path, kop_path, kop_mode, kop_custom) =
            (SELECT nama, alamat, logo_path, logo_yayasan_path, kop_path, kop_mode, kop_custom
             FROM json_populate_record(NULL::lembaga, :'r'::json)) WHERE id = 1;`, { r: savedLembaga })
  } else {
    psql('DELETE FROM lembaga;')
  }
})

async function openAdmin(path, title, options) {
  const page = await newPage(browser, options)
  await loginStaffInPage(page, ADMIN)
  await page.goto(path)
  await waitTitle(page, `${title} - Kelvara`)
  return page
}

const saveButton = (page) => page.getByRole('button', { name: '💾 Simpan Perubahan' })

// Each page: change, save, reload, and the values are still there.
const KEPT = [
  {
    name: 'institution', path: '/admin/config/lembaga', title: 'Konfigurasi Lembaga', saved: 'Data lembaga berhasil disimpan!',
    ready: '[data-test="nama"]',
    async change(page) {
      await page.locator('[data-test="nama"]').fill('SMK Negeri 3 Contoh')
      await page.locator('[data-test="alamat"]').fill('Jl. Merdeka 17, Kota Contoh')
      await page.locator('[data-test="mode-custom"]').click()
      const first = page.locator('[data-test="header-line"]').first()
      await first.locator('[data-test="header-text"]').fill('PEMERINTAH PROVINSI CONTOH')
      await first.locator('[data-test="header-size"]').fill('20')
      await first.locator('[data-test="header-italic"]').click()
      await page.locator('[data-test="add-line"]').click()
    },
    async check(page) {
      assert.equal(await page.locator('[data-test="nama"]').inputValue(), 'SMK Negeri 3 Contoh')
      assert.equal(await page.locator('[data-test="alamat"]').inputValue(), 'Jl. Merdeka 17, Kota Contoh')
      const lines = page.locator('[data-test="header-line"]')
      assert.equal(await lines.count(), 5)
      assert.equal(await lines.first().locator('[data-test="header-text"]').inputValue(), 'PEMERINTAH PROVINSI CONTOH')
      assert.equal(await lines.first().locator('[data-test="header-size"]').inputValue(), '20')
      assert.match(await lines.first().locator('[data-test="header-italic"]').getAttribute('class'), /\bon\b/)
      assert.match(await lines.nth(1).locator('[data-test="header-bold"]').getAttribute('class'), /\bon\b/)
      assert.equal(psql(`SELECT kop_mode FROM lembaga WHERE id = 1;`), 'custom')
    },
  },
  {
    name: 'appearance', path: '/admin/config/tampilan', title: 'Konfigurasi Tampilan', saved: 'Konfigurasi tampilan berhasil disimpan!',
    ready: '[data-test="finish-editor"][data-ready="true"]',
    async change(page) {
      await page.locator('[data-theme="violet"]').click()
      await page.frameLocator('#welcome-text_ifr').locator('body').click()
      await page.keyboard.type('Selamat datang, peserta ujian!')
      await page.frameLocator('#finish-text_ifr').locator('body').click()
      await page.keyboard.type('Terima kasih, ujian selesai.')
      await page.waitForFunction(() => window.tinymce?.get('finish-text')?.getContent().includes('ujian selesai'))
    },
    async check(page) {
      await page.locator('[data-test="welcome-editor"][data-ready="true"]').waitFor()
      assert.equal(await page.locator('[data-theme="violet"]').getAttribute('aria-checked'), 'true')
      await page.frameLocator('#welcome-text_ifr').locator('body', { hasText: 'Selamat datang, peserta ujian!' }).waitFor()
      await page.frameLocator('#finish-text_ifr').locator('body', { hasText: 'Terima kasih, ujian selesai.' }).waitFor()
      assert.equal(psql(`SELECT color_theme FROM tampilan WHERE id = 1;`), 'violet')
      assert.match(psql(`SELECT welcome_text FROM tampilan WHERE id = 1;`), /Selamat datang, peserta ujian!/)
    },
  },
  {
    name: 'security', path: '/admin/config/keamanan', title: 'Konfigurasi Keamanan', saved: 'Konfigurasi keamanan berhasil disimpan!',
    ready: '[data-test="autoblock"]',
    async change(page) {
      await setSwitch(page, 'autoblock', true)
      await page.locator('[data-test="max-violations"]').fill('7')
      await setSwitch(page, 'logout-code-enabled', true)
      await page.locator('[data-test="logout-code"]').fill('kd-4x9q')
      assert.equal(await page.locator('[data-test="logout-code"]').inputValue(), 'KD4X9Q')
      await setSwitch(page, 'device-restriction', true)
      await page.locator('[data-test="user-agents"]').fill('VostrelExamBrowser/1.0\nSafari, -Chrome')
    },
    async check(page) {
      assert.equal(await page.locator('[data-test="max-violations"]').inputValue(), '7')
      assert.equal(await page.locator('[data-test="logout-code"]').inputValue(), 'KD4X9Q')
      assert.equal(await page.locator('[data-test="user-agents"]').inputValue(), 'VostrelExamBrowser/1.0\nSafari, -Chrome')
      assert.equal(psql(`SELECT autoblock_enabled || '|' || max_violations || '|' || logout_code_enabled || '|' || logout_code
                         || '|' || device_restriction_enabled FROM keamanan WHERE id = 1;`), 'true|7|true|KD4X9Q|true')
    },
  },
  {
    name: 'privileges', path: '/admin/config/privilege', title: 'Konfigurasi Privilege', saved: 'Konfigurasi privilege berhasil disimpan!',
    ready: '[data-test="privilege-table"]',
    async change(page) {
      await page.locator('[data-test="operator-/admin/statistik"]').click()
      await page.locator('[data-test="guru-/admin/jadwal"]').click()
    },
    async check(page) {
      assert.equal(await page.locator('[data-test="operator-/admin/statistik"]').getAttribute('data-state'), 'checked')
      assert.equal(await page.locator('[data-test="guru-/admin/jadwal"]').getAttribute('data-state'), 'unchecked')
      const stored = JSON.parse(psql(`SELECT config::text FROM privilege WHERE id = 1;`))
      assert.deepEqual(stored['/admin/statistik'], ['admin', 'guru', 'operator'])
      assert.deepEqual(stored['/admin/jadwal'], ['admin', 'operator'])
    },
  },
]

async function setSwitch(page, name, on) {
  const sw = page.locator(`[data-test="${name}"]`)
  if ((await sw.getAttribute('data-state')) !== (on ? 'checked' : 'unchecked')) await sw.click()
  await page.locator(`[data-test="${name}"][data-state="${on ? 'checked' : 'unchecked'}"]`).waitFor()
}

for (const c of KEPT) {
  test(`${c.name}: changed, saved and still there after a reload`, async () => {
    const page = await openAdmin(c.path, c.title)
    await page.locator(c.ready).waitFor()
    await c.change(page)
    await saveButton(page).click()
    await waitToast(page, c.saved)
    await page.reload()
    await page.locator(c.ready).waitFor()
    await c.check(page)
    await screenshot(page, `config-${c.name}`)
    assert.deepEqual(page.errors, [])
    await page.context().close()
  })
}

// ---- institution

// The fields of each multipart form the page sends, as the page built them
// (the browser does not hand multipart bodies with files to the test).
async function recordForms(page) {
  await page.evaluate(() => {
    window.__forms = []
    const send = XMLHttpRequest.prototype.send
    XMLHttpRequest.prototype.send = function (body) {
      if (body instanceof FormData) {
        window.__forms.push(Object.fromEntries([...body.entries()].map(([k, v]) => [k, v instanceof File ? { file: v.name } : v])))
      }
      return send.call(this, body)
    }
  })
  return async () => page.evaluate(() => window.__forms.at(-1))
}

test('institution: images too large or of another type are refused before any upload', async () => {
  const page = await openAdmin('/admin/config/lembaga', 'Konfigurasi Lembaga')
  await page.locator('[data-test="nama"]').waitFor()
  const sent = recordRequests(page, 'PUT', '/api/admin/lembaga')
  const cases = [
    ['logo', { name: 'besar.png', mimeType: 'image/png', buffer: Buffer.alloc(6 * 1000 * 1000, 1) }, 'Ukuran logo maksimal 5MB'],
    ['logo', { name: 'catatan.txt', mimeType: 'text/plain', buffer: Buffer.from('bukan gambar') }, 'Format logo harus JPG, PNG, WEBP, atau SVG'],
    ['logo-yayasan', { name: 'besar.webp', mimeType: 'image/webp', buffer: Buffer.alloc(5 * 1024 * 1024 + 1, 1) }, 'Ukuran logo maksimal 5MB'],
  ]
  for (const [picker, file, message] of cases) {
    await page.locator(`[data-test="${picker}"] [data-test="file"]`).setInputFiles(file)
    await waitToast(page, message)
    assert.equal(await page.locator(`[data-test="${picker}"] [data-test="file-name"]`).count(), 0, file.name)
  }
  await page.locator('[data-test="mode-upload"]').click()
  await page.locator('[data-test="kop"] [data-test="file"]').setInputFiles({ name: 'kop.svg', mimeType: 'image/svg+xml', buffer: Buffer.from('<svg/>') })
  await waitToast(page, 'Format kop harus JPG, PNG, atau WEBP')
  // A blank name is refused in the browser, too.
  await page.locator('[data-test="nama"]').fill('   ')
  await saveButton(page).click()
  await waitToast(page, 'Nama lembaga wajib diisi')
  assert.equal(sent.length, 0)
  await page.context().close()
})

test('institution: "Hapus Logo" sends remove_logo; a new logo after it sends both; a right-only letterhead', async () => {
  const page = await openAdmin('/admin/config/lembaga', 'Konfigurasi Lembaga')
  await page.locator('[data-test="nama"]').fill('SMA Uji Logo')
  const lastForm = await recordForms(page)
  const pick = (picker, name) => page.locator(`[data-test="${picker}"] [data-test="file"]`)
    .setInputFiles({ name, mimeType: 'image/png', buffer: PNG })
  // Each save waits for its own reply: the toast of the save before may still show.
  const save = async () => {
    const reply = page.waitForResponse((r) => r.url().endsWith('/api/admin/lembaga') && r.request().method() === 'PUT')
    await saveButton(page).click()
    assert.equal((await reply).status(), 200)
    await waitToast(page, 'Data lembaga berhasil disimpan!')
  }
  await pick('logo', 'sekolah.png')
  await pick('logo-yayasan', 'yayasan.png')
  await page.locator('[data-test="logo"] [data-test="file-name"]', { hasText: '📎 sekolah.png' }).waitFor()
  await save()
  const stored = () => psql(`SELECT COALESCE(logo_path, '') || '|' || COALESCE(logo_yayasan_path, '') FROM lembaga WHERE id = 1;`).split('|')
  const [logo, yayasan] = stored()
  assert.match(logo, /^\/storage\/lembaga\/logo_/)
  assert.match(yayasan, /^\/storage\/lembaga\/logo_yayasan_/)
  assert.equal(await page.locator('[data-test="logo"] [data-test="file-name"]').count(), 0, 'the chosen file is forgotten')

  // The letterhead with the right logo only: the left slot keeps its room empty.
  await page.locator('[data-test="mode-custom"]').click()
  await page.locator('[data-test="logo-left"]').uncheck()
  await page.locator('[data-test="logo-right"]').check()
  await page.locator('[data-test="header-line"] [data-test="header-text"]').first().fill('YAYASAN PENDIDIKAN CONTOH')
  await page.locator('[data-test="preview-kop"]').click()
  const kop = page.locator('[data-test="kop-preview"] .kop')
  assert.equal(await kop.getAttribute('data-kop'), 'custom')
  assert.equal(await kop.locator('[data-slot="left"]').getAttribute('data-fill'), 'spacer')
  assert.equal(await kop.locator('[data-slot="right"]').getAttribute('data-fill'), 'logo')
  assert.equal(await kop.locator('[data-slot="right"] img').getAttribute('src'), yayasan)
  await kop.getByText('YAYASAN PENDIDIKAN CONTOH').waitFor()
  await screenshot(page, 'config-lembaga-preview')

  // Removing the school logo: the flag and no file.
  await page.locator('[data-test="logo"] [data-test="remove"]').click()
  await page.locator('[data-test="logo"] [data-test="preview"]', { hasText: 'No Logo' }).waitFor()
  await save()
  let fields = await lastForm()
  assert.equal(fields.remove_logo, 'true')
  assert.equal(fields.logo, undefined)
  assert.equal(fields.remove_logo_yayasan, undefined)
  assert.equal(fields.kop_mode, 'custom')
  assert.deepEqual(JSON.parse(fields.kop_custom).logo_right, true)
  assert.deepEqual(stored(), ['', yayasan])

  // Removed, then a new one chosen: both go.
  await pick('logo', 'baru.png')
  await save()
  fields = await lastForm()
  assert.equal(fields.remove_logo, 'true')
  assert.deepEqual(fields.logo, { file: 'baru.png' })
  assert.match(stored()[0], /^\/storage\/lembaga\/logo_/)
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

// ---- security

test('security: a stored limit of 0 shows 5; generated codes use the safe alphabet only', async () => {
  psql(`UPDATE keamanan SET autoblock_enabled = true, max_violations = 0, logout_code_enabled = true, logout_code = 'ABCD',
          updated_at = NOW() WHERE id = 1;`)
  const page = await openAdmin('/admin/config/keamanan', 'Konfigurasi Keamanan')
  await page.locator('[data-test="max-violations"]').waitFor()
  assert.equal(await page.locator('[data-test="max-violations"]').inputValue(), '5')
  const seen = new Set()
  for (let i = 0; i < 12; i++) {
    await page.locator('[data-test="generate"]').click()
    const code = await page.locator('[data-test="logout-code"]').inputValue()
    assert.match(code, /^[ABCDEFGHJKMNPQRSTUVWXYZ23456789]{6}$/)
    seen.add(code)
  }
  assert.ok(seen.size > 1, 'codes differ')
  // The info box tells the truth about a block.
  const info = await page.locator('[data-test="info"]').innerText()
  assert.doesNotMatch(info, /di-submit secara otomatis/)
  assert.match(info, /ujian tetap terbuka sampai blokir dibuka atau waktunya habis/)
  await page.context().close()
  psql(`UPDATE keamanan SET autoblock_enabled = false, max_violations = 5, logout_code_enabled = false, logout_code = '' WHERE id = 1;`)
})

// ---- privileges

test('privileges: ticking "Guru" for the users page stores ["admin","guru"] and the guru menu offers "Users"', async () => {
  psql(`UPDATE privilege SET config = config - '/admin/users' WHERE id = 1;`)
  const page = await openAdmin('/admin/config/privilege', 'Konfigurasi Privilege')
  const box = page.locator('[data-test="guru-/admin/users"]')
  await box.waitFor()
  assert.equal(await page.locator('tr[data-path="/admin/config/vostrel-admin"]').count(), 0, 'the kiosk page is not offered')
  assert.equal(await page.locator('tr[data-path="/admin/users"] [aria-label="Admin /admin/users"]').isDisabled(), true)
  const puts = recordRequests(page, 'PUT', '/api/admin/privilege')
  await box.click()
  await saveButton(page).click()
  await waitToast(page, 'Konfigurasi privilege berhasil disimpan!')
  assert.deepEqual(JSON.parse(puts[0].body).config['/admin/users'], ['admin', 'guru'])
  const local = await page.evaluate(() => JSON.parse(localStorage.getItem('privilege_config')))
  assert.deepEqual(local['/admin/users'], ['admin', 'guru'])
  await page.context().close()

  const guru = await newPage(browser)
  await loginStaffInPage(guru, GURU)
  const menu = guru.locator('[data-test="admin-sidebar"]')
  await menu.getByRole('button', { name: 'Master Data' }).click()
  await menu.getByRole('link', { name: 'Users' }).waitFor()
  await guru.context().close()
  await adminApi('PUT', '/api/admin/privilege', { config: { '/admin/users': ['admin'] } })
})

// ---- backup and deletion (their server sides may not answer yet)

test('backup: "hasil" alone sends "ujian" and "hasil"; a restore file must be .kva or .kvapack', async () => {
  const page = await openAdmin('/admin/config/backup', 'Konfigurasi Backup')
  const sent = recordRequests(page, 'POST', '/api/admin/backup')
  await page.locator('[data-test="backup"]').click()
  await waitToast(page, 'Pilih minimal satu data untuk dibackup')
  assert.equal(sent.length, 0)
  await page.locator('[data-section="hasil"]').getByRole('checkbox').click()
  await waitToast(page, 'Data nilai mensyaratkan data ujian untuk ikut di-backup')
  assert.equal(await page.locator('[data-section="ujian"]').getByRole('checkbox').getAttribute('data-state'), 'checked')
  await page.locator('[data-test="include-media"]').click()
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/admin/backup'))
  await page.locator('[data-test="backup"]').click()
  await answered
  assert.deepEqual(JSON.parse(sent[0].body), { sections: ['ujian', 'hasil'], include_media: true })

  await page.locator('[data-test="restore-file"]').setInputFiles({ name: 'cadangan.txt', mimeType: 'text/plain', buffer: Buffer.from('x') })
  await waitToast(page, 'File harus berformat .kva atau .kvapack')
  assert.equal(await page.locator('[data-test="restore"]').isDisabled(), true)
  await page.locator('[data-test="restore-file"]').setInputFiles({ name: 'CADANGAN.KVA', mimeType: 'application/octet-stream', buffer: Buffer.from('x') })
  await page.locator('[data-test="file-name"]', { hasText: 'CADANGAN.KVA' }).waitFor()
  assert.equal(await page.locator('[data-test="restore"]').isDisabled(), false)
  await screenshot(page, 'config-backup')
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('backup: the log with media downloads as .kvapack and restores its rows and the media file', async () => {
  // A seeded upload of its own, and a log row the backup holds.
  const dir = unique('e2e-backup')
  const media = join(process.env.E2E_SERVER_DIR, 'storage', 'uploads', dir, 'gambar.png')
  mkdirSync(dirname(media), { recursive: true })
  writeFileSync(media, PNG)
  const marker = unique('BACKUP_E2E')
  psql(`INSERT INTO audit_logs (action, resource_type, details) VALUES (:'m', 'backup', '{"k": "<&>"}');`, { m: marker })
  const scratch = scratchDir('backup')
  try {
    const page = await openAdmin('/admin/config/backup', 'Konfigurasi Backup', { acceptDownloads: true })
    await page.locator('[data-section="log"]').getByRole('checkbox').click()
    await setSwitch(page, 'include-media', true)
    const logRows = psql('SELECT count(*) FROM audit_logs;')
    const file = await downloadOf(page, () => page.locator('[data-test="backup"]').click(), scratch.dir)
    await waitToast(page, 'Backup berhasil diunduh!')
    assert.match(file.name, /^backup-\d{4}-\d{2}-\d{2}\.kvapack$/)

    // What the restore must bring back, and a row it must drop.
    rmSync(media)
    psql(`INSERT INTO audit_logs (action, resource_type) VALUES ('AFTER_BACKUP', 'backup');`)
    await page.locator('[data-test="restore-file"]').setInputFiles(file.path)
    await page.locator('[data-test="file-name"]', { hasText: file.name }).waitFor()
    const answered = page.waitForResponse((r) => r.url().endsWith('/api/admin/restore'))
    await page.locator('[data-test="restore"]').click()
    const reply = await (await answered).json()
    await waitToast(page, 'Restore berhasil!')
    assert.equal(reply.restored.audit_logs, Number(logRows))
    const listed = await page.locator('[data-test="restored"] li[data-table]').evaluateAll((els) =>
      els.map((e) => [e.dataset.table, e.textContent.trim()]))
    assert.deepEqual(listed, Object.entries(reply.restored).map(([t, n]) => [t, `${t}: ${n} baris`]))
    assert.ok(listed.some(([t]) => t === 'audit_logs'))

    assert.equal(psql('SELECT count(*) FROM audit_logs;'), logRows)
    assert.equal(psql(`SELECT details->>'k' FROM audit_logs WHERE action = :'m';`, { m: marker }), '<&>')
    assert.equal(psql(`SELECT count(*) FROM audit_logs WHERE action = 'AFTER_BACKUP';`), '0')
    assert.deepEqual(readFileSync(media), PNG)
    await screenshot(page, 'config-backup-restored')
    assert.deepEqual(page.errors, [])
    await page.context().close()
  } finally {
    scratch.remove()
    rmSync(dirname(media), { recursive: true, force: true })
  }
})

test('deletion: "levels" marks three sections "otomatis" and sends only "levels"', async () => {
  const page = await openAdmin('/admin/config/hapus-data', 'Hapus Data')
  const sent = recordRequests(page, 'POST', '/api/admin/hapus-data')
  assert.equal(await page.locator('[data-test="open-preview"]').isDisabled(), true)
  await page.locator('[data-section="levels"]').getByRole('checkbox').click()
  const auto = await page.locator('.section:has([data-test="otomatis"])').evaluateAll((els) => els.map((e) => e.dataset.section))
  assert.deepEqual(auto, ['hasil', 'siswa', 'groups'])
  assert.equal(await page.locator('[data-section="groups"]').getByRole('checkbox').isDisabled(), true)
  assert.match(await page.locator('[data-test="implied-note"]').innerText(),
    /otomatis ikut menghapus: Nilai & Jawaban Peserta, Data Peserta, Data Group \(ketergantungan data\)/)
  await screenshot(page, 'config-hapus-data')
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/admin/hapus-data/preview'))
  await page.locator('[data-test="open-preview"]').click()
  await answered
  assert.deepEqual(JSON.parse(sent[0].body), { sections: ['levels'] })
  // Switching "levels" off clears what it implied. The dialog shows the
  // preview only after the reply: Escape before that would close nothing.
  const dialog = openDialog(page)
  await dialog.locator('[data-test="preview"]').waitFor()
  await page.keyboard.press('Escape')
  await dialog.waitFor({ state: 'detached' })
  await page.locator('[data-section="levels"]').getByRole('checkbox').click()
  assert.equal(await page.locator('[data-test="otomatis"]').count(), 0)
  await page.context().close()
})

test('deletion: the preview lists the tables cascading keys empty too, with the counts of the reply', async () => {
  const page = await openAdmin('/admin/config/hapus-data', 'Hapus Data')
  await page.locator('[data-section="levels"]').getByRole('checkbox').click()
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/admin/hapus-data/preview'))
  await page.locator('[data-test="open-preview"]').click()
  const reply = await (await answered).json()
  for (const t of ['siswa', 'groups', 'levels', 'operator_groups', 'ujian_group', 'violation_log', 'vostrel_sessions'])
    assert.ok(t in reply.counts, t)
  await page.locator('[data-test="preview"]').waitFor()
  const rows = await page.locator('[data-test="preview"] tr[data-table]').evaluateAll((els) =>
    els.map((e) => [e.dataset.table, e.querySelector('.num').textContent.trim()]))
  assert.deepEqual(rows, Object.entries(reply.counts).map(([t, n]) => [t, `${n.toLocaleString('id-ID')} baris`]))
  assert.equal((await page.locator('[data-test="total"]').innerText()).trim(), `${reply.total.toLocaleString('id-ID')} baris`)
  await screenshot(page, 'config-hapus-data-preview')
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('deletion: "yakin" keeps "Hapus Sekarang" disabled; "YAKIN" deletes and lists the counts', async () => {
  // Rooms are emptied for real: kept here and put back after.
  const rooms = psql(`SELECT COALESCE(json_agg(r), '[]') FROM ruang r;`)
  const placed = psql(`SELECT COALESCE(json_agg(json_build_object('id', id, 'ruang_id', ruang_id)), '[]') FROM siswa WHERE ruang_id IS NOT NULL;`)
  psql(`INSERT INTO ruang (code, nama) VALUES ('E2E-HAPUS-${Date.now()}', 'Ruang Hapus');`)
  const n = Number(psql('SELECT COUNT(*) FROM ruang;'))
  try {
    const page = await openAdmin('/admin/config/hapus-data', 'Hapus Data')
    await page.locator('[data-section="ruang"]').getByRole('checkbox').click()
    await page.locator('[data-test="open-preview"]').click()
    const row = page.locator('[data-test="preview"] tr[data-table="ruang"]')
    await row.waitFor()
    assert.equal((await row.innerText()).replace(/\s+/g, ' ').trim(), `ruang ${n} baris`)
    await page.locator('[data-test="continue"]').click()
    const typed = page.locator('[data-test="yakin"]')
    const execute = page.locator('[data-test="execute"]')
    await typed.fill('yakin')
    assert.equal(await execute.isDisabled(), true)
    assert.equal(psql('SELECT COUNT(*) FROM ruang;'), String(n))
    await typed.fill('YAKIN')
    assert.equal(await execute.isDisabled(), false)
    await execute.click()
    await waitToast(page, 'Data berhasil dihapus!')
    await page.locator('[data-test="deleted"] [data-table="ruang"]', { hasText: `ruang: ${n} baris dihapus` }).waitFor()
    assert.equal(psql('SELECT COUNT(*) FROM ruang;'), '0')
    await screenshot(page, 'config-hapus-data-done')
    assert.deepEqual(page.errors, [])
    await page.context().close()
  } finally {
    psql(`DELETE FROM ruang;
          INSERT INTO ruang SELECT * FROM json_populate_recordset(NULL::ruang, :'r'::json);
          UPDATE siswa s SET ruang_id = p.ruang_id FROM json_populate_recordset(NULL::siswa, :'p'::json) p WHERE s.id = p.id;`,
    { r: rooms, p: placed })
  }
})

test('deletion is for admins only: a guru is sent to the dashboard', async () => {
  const page = await newPage(browser)
  await loginStaffInPage(page, GURU)
  await page.goto('/admin/config/hapus-data')
  await page.waitForURL('**/admin/dashboard')
  await page.context().close()
})
