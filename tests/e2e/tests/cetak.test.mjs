// The print pages: participant cards, the attendance list and the exam
// minutes, their letterhead, and what reaches paper (Chromium's PDF).
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import {
  launchBrowser, newPage, screenshot, loginStaffInPage, staffToken, apiCall, psql, ADMIN,
} from '../lib/env.mjs'
import {
  uniq, createLevel, createGroup, createRuang, createSiswa, uploadPhoto, pictureOf, setLembaga,
  saveLembagaRow, restoreLembagaRow, printToPdf, pdfInfo, pdfPageText,
} from '../lib/print.mjs'

const BULAN = ['Januari', 'Februari', 'Maret', 'April', 'Mei', 'Juni', 'Juli', 'Agustus', 'September', 'Oktober', 'November', 'Desember']

let browser
let token
let savedLembaga
const fx = {}

before(async () => {
  browser = await launchBrowser()
  token = await staffToken()
  savedLembaga = saveLembagaRow()
  const tag = uniq('')
  fx.levelName = `Level Cetak ${tag}`
  fx.level = await createLevel(token, fx.levelName)
  fx.groupA = await createGroup(token, fx.level, `XII IPA ${tag}`)
  fx.groupAName = `XII IPA ${tag}`
  fx.groupB = await createGroup(token, fx.level, `XII IPS ${tag}`)
  fx.ruang1 = await createRuang(token, `Lab Satu ${tag}`)
  fx.ruang1Name = `Lab Satu ${tag}`
  fx.ruang2 = await createRuang(token, `Lab Dua ${tag}`)
  // Nine students in group A, added out of name order: five in "Sesi 2",
  // four in "Sesi 1"; two in group B.
  const a = [
    ['Intan', 'Sesi 2', fx.ruang1], ['Budi', 'Sesi 1', fx.ruang1], ['Gita', 'Sesi 2', fx.ruang2],
    ['Ani', 'Sesi 2', fx.ruang1], ['Hadi', 'Sesi 1', fx.ruang2], ['Citra', 'Sesi 2', fx.ruang1],
    ['Fajar', 'Sesi 1', fx.ruang2], ['Dewi', 'Sesi 2', fx.ruang1], ['Eko', 'Sesi 1', fx.ruang2],
  ]
  fx.a = []
  for (const [nama, sesi, ruang] of a) {
    fx.a.push(await createSiswa(token, `${nama} ${tag}`, { level_id: fx.level, group_id: fx.groupA, ruang_id: ruang, sesi }))
  }
  fx.b = [
    await createSiswa(token, `Joko ${tag}`, { level_id: fx.level, group_id: fx.groupB, ruang_id: fx.ruang1, sesi: 'Sesi 1' }),
    await createSiswa(token, `Kartika ${tag}`, { level_id: fx.level, group_id: fx.groupB, ruang_id: fx.ruang2, sesi: 'Sesi 1' }),
  ]
  fx.withPhoto = fx.a[3] // Ani
  fx.withPhoto.photo_path = await uploadPhoto(token, fx.withPhoto.id, await pictureOf(browser, '#0ea5e9', 'jpeg', 120))
  fx.aByName = [...fx.a].sort((x, y) => x.nama.localeCompare(y.nama))
})

after(async () => {
  restoreLembagaRow(savedLembaga)
  await browser?.close()
})

async function staffPage(path) {
  const page = await newPage(browser)
  await loginStaffInPage(page, ADMIN)
  await page.goto(path)
  return page
}

// The title is set once the routed page has loaded.
async function titled(page, title) {
  await page.waitForFunction((t) => document.title === t, title)
}

async function chooseGroup(page, levelId, groupId) {
  await page.locator('#kp-level, #kh-level').selectOption(String(levelId))
  await page.locator('#kp-group:enabled, #kh-group:enabled').selectOption(String(groupId))
}

// ------------------------------------------------------------ cards

test('cards: 9 students print as a page of eight and a page of one, on A4 and on F4', async () => {
  const page = await staffPage('/admin/kartu-peserta')
  await titled(page, 'Cetak Kartu Peserta - Kelvara')
  await page.getByText('Silakan pilih Level dan Group untuk menampilkan data siswa').waitFor()
  assert.equal(await page.locator('#kp-group').isDisabled(), true, 'the group waits for a level')
  assert.equal(await page.locator('[data-test="print"]').isDisabled(), true, 'nothing to print yet')

  await chooseGroup(page, fx.level, fx.groupA)
  const cards = page.locator('[data-test="kartu"]')
  await page.locator('[data-test="kartu-count"]').getByText('9 kartu').waitFor()
  assert.equal(await cards.count(), 9)
  // The server's order: by name within the group.
  const first = await cards.first().innerText()
  assert.match(first, new RegExp(fx.aByName[0].siswa_id))
  assert.match(first, /KARTU PESERTA UJIAN/)
  await screenshot(page, 'kartu-a4')

  for (const [paper, widthMm, heightMm] of [['A4', 210, 297], ['F4', 215, 330]]) {
    await page.locator('#kp-paper').selectOption(paper)
    const pdf = await printToPdf(page, `kartu-${paper}`)
    assert.deepEqual(pdfInfo(pdf), { pages: 2, widthMm, heightMm }, paper)
    // No card is cut: each student's number and password stand on one page,
    // the first eight on page 1 and the last on page 2.
    const pages = [pdfPageText(pdf, 1), pdfPageText(pdf, 2)]
    fx.aByName.forEach((s, i) => {
      const on = i < 8 ? 0 : 1
      assert.ok(pages[on].includes(s.siswa_id) && pages[on].includes(s.password_plain), `${paper}: ${s.nama} on page ${on + 1}`)
      assert.ok(!pages[1 - on].includes(s.siswa_id), `${paper}: ${s.nama} only once`)
    })
    assert.ok(!pages[0].includes('Cetak / PDF') && !pages[0].includes('Ukuran Kertas'), 'controls stay off the paper')
  }

  // "Semua Group" takes the whole level; a new level clears the cards.
  await page.locator('#kp-group').selectOption('all')
  await page.locator('[data-test="kartu-count"]').getByText('11 kartu').waitFor()
  await page.locator('#kp-level').selectOption('')
  await page.getByText('Silakan pilih Level dan Group untuk menampilkan data siswa').waitFor()
  assert.equal(await cards.count(), 0)
  assert.equal(await page.locator('#kp-group').inputValue(), '')
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('cards: the endorsement shows only with a city or the head, the photo or its placeholder', async () => {
  const page = await staffPage('/admin/kartu-peserta')
  await chooseGroup(page, fx.level, fx.groupA)
  await page.locator('[data-test="kartu-count"]').getByText('9 kartu').waitFor()
  const now = new Date()
  const today = `${now.getDate()} ${BULAN[now.getMonth()]} ${now.getFullYear()}`
  const cases = [
    { kota: '', kepala: '', nip: '', sah: null },
    { kota: 'Bandung', kepala: '', nip: '', sah: [`Bandung, ${today}`, 'Kepala Sekolah,'] },
    { kota: '', kepala: 'Dra. Siti Aminah', nip: '19650101 199003 2 001', sah: [`........., ${today}`, 'Dra. Siti Aminah', 'NIP. 19650101 199003 2 001'] },
  ]
  const card = page.locator('[data-test="kartu"]').first()
  for (const c of cases) {
    await page.locator('#kp-kota').fill(c.kota)
    await page.locator('#kp-kepala').fill(c.kepala)
    await page.locator('#kp-nip').fill(c.nip)
    const sah = card.locator('[data-test="kartu-sah"]')
    if (!c.sah) {
      assert.equal(await sah.count(), 0, 'no endorsement without city or head')
      continue
    }
    await sah.waitFor()
    const text = await sah.innerText()
    for (const part of c.sah) assert.ok(text.includes(part), `"${part}" in "${text}"`)
    if (!c.nip) assert.ok(!text.includes('NIP.'), 'no NIP line without an NIP')
  }
  const head = card.locator('.kartu-kepala')
  assert.equal(await head.evaluate((el) => getComputedStyle(el).textDecorationLine), 'underline')

  // The signature picture is read in the browser only.
  const uploads = []
  page.on('request', (r) => { if (r.method() !== 'GET') uploads.push(r.url()) })
  await page.locator('#kp-ttd').setInputFiles({ name: 'ttd.png', mimeType: 'image/png', buffer: await pictureOf(browser, '#111827') })
  await card.locator('.kartu-ttd img').waitFor()
  assert.match(await card.locator('.kartu-ttd img').getAttribute('src'), /^data:image\/png;base64,/)
  assert.deepEqual(uploads, [])

  const withPhoto = page.locator('[data-test="kartu"]', { hasText: fx.withPhoto.siswa_id })
  const img = withPhoto.locator('[data-test="kartu-foto"] img')
  assert.equal(await img.getAttribute('src'), fx.withPhoto.photo_path)
  await page.waitForFunction((el) => el.complete && el.naturalWidth > 0, await img.elementHandle())
  const frame = await withPhoto.locator('[data-test="kartu-foto"]').boundingBox()
  assert.deepEqual([Math.round(frame.width), Math.round(frame.height)], [42, 54])
  const other = page.locator('[data-test="kartu"]', { hasText: fx.aByName[1].siswa_id })
  await other.locator('[data-test="foto-placeholder"]').waitFor()
  assert.equal(await other.locator('[data-test="kartu-foto"] img').count(), 0)
  await screenshot(page, 'kartu-pengesahan')
  await printToPdf(page, 'kartu-pengesahan')
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

// ------------------------------------------------------------ attendance

async function hadirNumbers(page) {
  return page.locator('[data-test="hadir-table"] tbody').evaluateAll((bodies) => bodies.map((b) => ({
    rows: [...b.querySelectorAll('[data-test="hadir-row"]')].map((r) => [r.cells[0].innerText, r.cells[2].innerText]),
    left: b.querySelector('[data-test="ttd-left"]').innerText.trim(),
    right: b.querySelector('[data-test="ttd-right"]').innerText.trim(),
    span: b.querySelector('[data-test="ttd-left"]').rowSpan,
  })))
}

test('attendance: by name, staggered signature pairs, and the session filter renumbers', async () => {
  const page = await staffPage('/admin/kehadiran')
  await titled(page, 'Daftar Kehadiran - Kelvara')
  await page.getByText('Silakan pilih parameter yang sesuai untuk menampilkan data peserta').waitFor()
  await chooseGroup(page, fx.level, fx.groupA)
  await page.locator('[data-test="hadir-row"]').nth(8).waitFor()
  assert.equal(await page.locator('[data-test="info-kelas"]').innerText(), fx.groupAName)

  const all = await hadirNumbers(page)
  assert.deepEqual(all.flatMap((p) => p.rows.map((r) => r[1])), fx.aByName.map((s) => s.nama))
  assert.deepEqual(all.map((p) => [p.left, p.right, p.span]), [['1.', '2.', 2], ['3.', '4.', 2], ['5.', '6.', 2], ['7.', '8.', 2], ['9.', '', 1]])

  // Sessions offered, sorted; "Sesi 2" keeps five students, numbered anew.
  const options = await page.locator('#kh-sesi option').allInnerTexts()
  assert.deepEqual(options, ['Semua Sesi', 'Sesi 1', 'Sesi 2'])
  await page.locator('#kh-sesi').selectOption('Sesi 2')
  await page.locator('[data-test="info-sesi"]').getByText('Sesi 2').waitFor()
  const sesi2 = await hadirNumbers(page)
  const expected = fx.aByName.filter((s) => s.sesi === 'Sesi 2').map((s) => s.nama)
  assert.equal(expected.length, 5)
  assert.deepEqual(sesi2.flatMap((p) => p.rows.map((r) => r[1])), expected)
  assert.deepEqual(sesi2.flatMap((p) => p.rows.map((r) => r[0])), ['1', '2', '3', '4', '5'])
  assert.deepEqual(sesi2.map((p) => [p.left, p.right, p.span]), [['1.', '2.', 2], ['3.', '4.', 2], ['5.', '', 1]])

  await page.locator('.info input').nth(0).fill('Senin, 12 Mei 2025, 07.30')
  await page.locator('.info input').nth(1).fill('Penilaian Akhir Semester')
  await screenshot(page, 'kehadiran-sesi')
  const pdf = await printToPdf(page, 'kehadiran-sesi')
  assert.deepEqual(pdfInfo(pdf), { pages: 1, widthMm: 210, heightMm: 297 })
  const text = pdfPageText(pdf, 1)
  for (const part of ['DAFTAR KEHADIRAN PESERTA', 'Penilaian Akhir Semester', 'Sesi 2', 'Pengawas', expected[4]]) {
    assert.ok(text.includes(part), `"${part}" on paper`)
  }
  assert.ok(!text.includes(fx.aByName.find((s) => s.sesi === 'Sesi 1').nama), 'other sessions stay off')
  assert.ok(!text.includes('Mode Cetak') && !text.includes('Dashboard'), 'controls and menu stay off')

  // A new level clears the group, the list and the session.
  await page.locator('#kh-level').selectOption('')
  await page.getByText('Silakan pilih parameter yang sesuai untuk menampilkan data peserta').waitFor()
  assert.equal(await page.locator('#kh-sesi').count(), 0)
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

test('attendance by room: one room, or "Semua Ruangan" with every student by name', async () => {
  const page = await staffPage('/admin/kehadiran')
  await page.getByLabel('Per Ruangan').check()
  await page.locator('#kh-ruang').selectOption(String(fx.ruang1))
  await page.locator('[data-test="info-ruang"]').getByText(fx.ruang1Name).waitFor()
  const inRoom = [...fx.a, ...fx.b].filter((s) => s.ruang_id === fx.ruang1).sort((x, y) => x.nama.localeCompare(y.nama))
  await page.locator('[data-test="hadir-row"]').nth(inRoom.length - 1).waitFor()
  const names = () => page.locator('[data-test="hadir-row"] td:nth-child(3)').allInnerTexts()
  assert.deepEqual(await names(), inRoom.map((s) => s.nama))

  const everyone = (await apiCall('GET', '/api/admin/siswa', { token })).json.data
  await page.locator('#kh-ruang').selectOption('all')
  await page.locator('[data-test="info-ruang"]').getByText('Semua Ruang').waitFor()
  await page.locator('[data-test="hadir-row"]').nth(everyone.length - 1).waitFor()
  const shown = await names()
  assert.equal(shown.length, everyone.length)
  const sorted = await page.evaluate((list) => [...list].sort((x, y) => x.localeCompare(y)), everyone.map((s) => s.nama))
  assert.deepEqual(shown, sorted)
  await screenshot(page, 'kehadiran-ruang')

  // Back to group mode: every choice and the list are gone.
  await page.getByLabel('Per Group/Kelas').check()
  await page.getByText('Silakan pilih parameter yang sesuai untuk menampilkan data peserta').waitFor()
  assert.equal(await page.locator('#kh-level').inputValue(), '')
  await page.context().close()
})

// ------------------------------------------------------------ minutes and letterhead

test('minutes: typed blanks print on their dotted lines, one A4 page without menu or controls', async () => {
  psql('DELETE FROM lembaga WHERE id = 1;')
  const page = await staffPage('/admin/berita-acara')
  await titled(page, 'Berita Acara - Kelvara')
  // No institution stored: the fallback name.
  await page.locator('[data-kop="fallback"]').getByText('Nama Lembaga').waitFor()
  const sheet = page.locator('[data-test="sheet"]')
  await sheet.locator('input').nth(0).fill('Senin')
  await sheet.locator('input').nth(1).fill('Matematika Wajib')
  await sheet.locator('textarea').fill('Peserta nomor 12 terlambat 10 menit.\nListrik padam 5 menit.')
  const field = sheet.locator('input').nth(1)
  assert.match(await field.evaluate((el) => getComputedStyle(el).borderBottomStyle), /dotted/)

  await page.emulateMedia({ media: 'print' })
  for (const hidden of ['.admin-sidebar', '.admin-header', '.print-controls']) {
    assert.equal(await page.locator(hidden).isVisible(), false, `${hidden} is not printed`)
  }
  // Back to no emulation: an explicit 'screen' would also hold for page.pdf().
  await page.emulateMedia({ media: null })
  await screenshot(page, 'berita-acara')
  const pdf = await printToPdf(page, 'berita-acara')
  assert.deepEqual(pdfInfo(pdf), { pages: 1, widthMm: 210, heightMm: 297 })
  const text = pdfPageText(pdf, 1)
  for (const part of ['BERITA ACARA PELAKSANAAN UJIAN', 'Senin', 'Matematika Wajib', 'Listrik padam 5 menit.', 'Proktor', 'NIP/NUPTK:']) {
    assert.ok(text.includes(part), `"${part}" on paper`)
  }
  assert.ok(!text.includes('Tuliskan catatan'), 'the placeholder does not print')
  assert.ok(!text.includes('Cetak / PDF') && !text.includes('Dashboard'))
  assert.deepEqual(page.errors, [])
  await page.context().close()
})

// The sheet's letterhead once it shows MODE. Until the page has read the
// institution it shows the fallback with the placeholder name.
async function kopOf(page, mode) {
  const kop = page.locator(`[data-test="sheet"] .kop[data-kop="${mode}"]`).first()
  await kop.waitFor()
  if (mode === 'fallback') await kop.locator('.kop-name').filter({ hasNotText: 'Nama Lembaga' }).waitFor()
  return kop
}

const centre = (box) => box.x + box.width / 2

test('letterhead: uploaded picture, custom lines between logo slots, and the name fallback', async () => {
  const logo = await pictureOf(browser, '#dc2626', 'png', 80)
  psql('DELETE FROM lembaga WHERE id = 1;')
  await setLembaga(token, { nama: 'SMA Negeri Uji', alamat: 'Jl. Merdeka 1', kop_mode: 'upload' })
  let page = await staffPage('/admin/berita-acara')
  let kop = await kopOf(page, 'fallback')  // upload mode without a picture
  assert.equal(await kop.locator('.kop-name').innerText(), 'SMA NEGERI UJI')
  assert.equal(await kop.locator('.kop-address').innerText(), 'Jl. Merdeka 1')
  const rule = await kop.locator('.kop-rule').evaluate((el) => {
    const s = getComputedStyle(el)
    return [s.borderTopWidth, s.borderTopColor, s.marginTop, s.marginBottom]
  })
  assert.deepEqual(rule, ['2px', 'rgb(0, 0, 0)', '10px', '16px'])
  await page.context().close()

  const saved = await setLembaga(token, { nama: 'SMA Negeri Uji', kop_mode: 'upload' }, { kop: await pictureOf(browser, '#16a34a', 'png', 200) })
  page = await staffPage('/admin/berita-acara')
  kop = await kopOf(page, 'upload')
  const image = kop.locator('img.kop-image')
  await image.waitFor()
  assert.equal(await image.getAttribute('src'), saved.kop_path)
  assert.ok((await image.boundingBox()).height <= 130)
  await screenshot(page, 'kop-upload')
  await page.context().close()

  // Custom: the foundation logo alone at the right; the empty left slot keeps
  // the lines centred. A blank line is skipped.
  const custom = {
    logo_left: false,
    logo_right: true,
    headers: [
      { text: 'YAYASAN PENDIDIKAN UJI', fontSize: 14, bold: true, italic: false },
      { text: '   ', fontSize: 14 },
      { text: 'SMA NEGERI UJI', fontSize: 20, bold: true },
      { text: 'Jl. Merdeka 1, Bandung', italic: true },
    ],
  }
  await setLembaga(token, { nama: 'SMA Negeri Uji', kop_mode: 'custom', kop_custom: custom }, { logo_yayasan: logo })
  page = await staffPage('/admin/berita-acara')
  kop = await kopOf(page, 'custom')
  const left = kop.locator('[data-slot="left"]')
  const right = kop.locator('[data-slot="right"]')
  assert.equal(await left.getAttribute('data-fill'), 'spacer')
  await right.locator('img').waitFor()
  const lines = kop.locator('.kop-line')
  assert.deepEqual(await lines.allInnerTexts(), ['YAYASAN PENDIDIKAN UJI', 'SMA NEGERI UJI', 'Jl. Merdeka 1, Bandung'])
  const styles = await lines.evaluateAll((els) => els.map((el) => {
    const s = getComputedStyle(el)
    return [s.fontSize, s.fontWeight, s.fontStyle]
  }))
  assert.deepEqual(styles, [['14px', '700', 'normal'], ['20px', '700', 'normal'], ['12px', '400', 'italic']])
  const [l, r, text, whole] = await Promise.all([left.boundingBox(), right.boundingBox(), kop.locator('.kop-lines').boundingBox(), kop.boundingBox()])
  assert.equal(Math.round(l.width), 72)
  assert.equal(Math.round(r.width), 72)
  assert.ok(Math.abs(centre(text) - centre(whole)) < 1, 'the lines are centred on the sheet')
  await screenshot(page, 'kop-custom')
  await page.context().close()

  // The same letterhead in compact form on the cards: 0.55 of the size,
  // slots of 40 pixels.
  page = await staffPage('/admin/kartu-peserta')
  await chooseGroup(page, fx.level, fx.groupB)
  const cardKop = page.locator('[data-test="kartu"]').first().locator('.kop')
  await cardKop.locator('[data-slot="right"] img').waitFor()
  assert.equal(await cardKop.locator('.kop-line').nth(1).evaluate((el) => getComputedStyle(el).fontSize), '11px')
  assert.equal(Math.round((await cardKop.locator('[data-slot="left"]').boundingBox()).width), 40)
  await screenshot(page, 'kartu-kop-custom')
  await page.context().close()

  // The school logo asked for but none stored: an empty square of the slot.
  await setLembaga(token, { nama: 'SMA Negeri Uji', kop_mode: 'custom', kop_custom: { ...custom, logo_left: true, logo_right: false } })
  page = await staffPage('/admin/berita-acara')
  kop = await kopOf(page, 'custom')
  assert.equal(await kop.locator('[data-slot="left"]').getAttribute('data-fill'), 'empty')
  assert.equal(await kop.locator('[data-slot="right"]').getAttribute('data-fill'), 'spacer')
  await page.context().close()
})
