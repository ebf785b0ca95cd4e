// The staff lists on a 1366 x 768 laptop: every action of every row can be
// reached without scrolling sideways, and the filters stay in their card.
import { test, before, after } from 'node:test'
import assert from 'node:assert/strict'
import { ADMIN, apiCall, launchBrowser, newPage, screenshot, loginStaffInPage } from '../lib/env.mjs'
import { adminApi, unique } from '../lib/admin.mjs'
import { makeExam, choiceQuestions, makeExamToken } from '../fixtures.mjs'

const LAPTOP = { width: 1366, height: 768 }

let browser
let fx
before(async () => {
  browser = await launchBrowser()
  // Rows with long texts, as a school's are: a long title, event and name,
  // an ongoing attempt with a violation, a token.
  fx = await makeExam({
    questions: choiceQuestions(2),
    title: `Penilaian Akhir Semester Ganjil Matematika Wajib ${unique('Kelas')}`,
    eventNama: 'Penilaian Akhir Semester Ganjil Tahun Pelajaran 2026/2027',
    start: true,
  })
  const r = await apiCall('POST', `/api/peserta/ujian/${fx.examId}/violation`, {
    token: fx.attempt.token, body: { violation_type: 'tab_switch', detail: 'uji laptop' },
  })
  assert.equal(r.status, 200, r.text)
  await makeExamToken(fx.staffToken)
  await adminApi('POST', '/api/admin/users', {
    nama: 'Guru Dengan Nama Yang Cukup Panjang Sekali', email: `${unique('laptop.guru.panjang')}@sekolah-contoh.sch.id`,
    password: 'Rahasia-Laptop-1', role: 'guru',
  })
})
after(async () => { await browser?.close() })

// Each list, the element that shows its rows, and the rows' action holders.
const LISTS = [
  ['schedules', '/admin/jadwal', '[data-test="jadwal-row"]', 'td.col-actions'],
  ['banks', '/admin/banksoal', 'tr[data-bank]', 'td.col-actions'],
  ['questions', () => `/admin/banksoal/${fx.bankId}/soal`, 'tr[data-soal]', 'td.col-actions'],
  ['students', '/admin/peserta', 'tr[data-siswa]', 'td.col-actions'],
  ['users', '/admin/users', 'tr[data-email]', 'td.col-actions'],
  ['tokens', '/admin/token', '[data-test="token-card"]', ':scope'],
  ['monitor', () => `/admin/monitor/${fx.examId}`, '[data-test="monitor-row"][data-status="ongoing"]', 'td.col-actions'],
  ['violations', '/admin/ujian/pelanggaran', '[data-test="pelanggaran-table"] tbody tr[data-siswa]', 'td.col-actions'],
]

for (const [name, path, rowSelector, actionsSelector] of LISTS) {
  test(`${name}: every row's last action lies inside the window at 1366 px`, async () => {
    const page = await newPage(browser, { viewport: LAPTOP })
    await loginStaffInPage(page, ADMIN)
    const url = typeof path === 'function' ? path() : path
    await page.goto(url)
    await page.locator(rowSelector).first().waitFor()
    await screenshot(page, `laptop-${name}`)
    const found = await page.evaluate(([rowSel, actionsSel]) => {
      const out = { rows: 0, outside: [], filters: [], pageWidth: document.documentElement.scrollWidth - window.innerWidth }
      for (const row of document.querySelectorAll(rowSel)) {
        const holder = actionsSel === ':scope' ? row : row.querySelector(actionsSel)
        const buttons = holder ? [...holder.querySelectorAll('button')] : []
        if (!buttons.length) continue
        out.rows += 1
        const b = buttons.at(-1).getBoundingClientRect()
        // a scrolling table shows only what lies within its box
        const wrap = row.closest('.table-wrap')
        const right = Math.min(window.innerWidth, wrap ? wrap.getBoundingClientRect().right : Infinity)
        if (b.right > right + 1 || b.left < 0) out.outside.push(`${buttons.at(-1).textContent.trim()} ends at ${Math.round(b.right)} of ${Math.round(right)}`)
      }
      for (const bar of document.querySelectorAll('.filters')) {
        const box = (bar.closest('.ui-card') || bar).getBoundingClientRect()
        for (const el of bar.querySelectorAll('*')) {
          const r = el.getBoundingClientRect()
          if (r.width > 0 && r.right > box.right + 1) out.filters.push(`${el.tagName} ends at ${Math.round(r.right)} of ${Math.round(box.right)}`)
        }
      }
      return out
    }, [rowSelector, actionsSelector])
    assert.ok(found.rows > 0, `${name}: no row with actions`)
    assert.deepEqual(found.outside, [], `${name}: actions out of reach`)
    assert.deepEqual(found.filters, [], `${name}: filters beyond their card`)
    assert.ok(found.pageWidth <= 1, `${name}: the page is ${found.pageWidth}px wider than the window`)
    assert.deepEqual(page.errors, [])
    await page.context().close()
  })
}
