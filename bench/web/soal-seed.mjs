// The question editor's benchmark case, shared by soal.mjs and
// soal-profile.mjs: a matching question with 10 statements and 10 choices,
// each with a 96×96 picture, and the wait until its editor is ready.
import assert from 'node:assert/strict'
import { apiCall, psql } from '../../tests/e2e/lib/env.mjs'
import { uniq, apiForm, pictureOf } from '../../tests/e2e/lib/print.mjs'

export async function newBank(token, quotas) {
  const code = uniq('BENCH-')
  const bank = await apiCall('POST', '/api/admin/banksoal', { token, body: { code, title: `Bank Bench ${code}`, ...quotas } })
  assert.equal(bank.status, 201, bank.text)
  return bank.json.id
}

export async function seedMatching(browser, token) {
  const bank = await newBank(token, { soal_menjodohkan: 1 })
  const urls = []
  for (let i = 0; i < 20; i++) {
    const form = new FormData()
    form.append('bank_id', String(bank))
    form.append('file', new Blob([await pictureOf(browser, `hsl(${i * 18} 70% 50%)`, 'png', 96)], { type: 'image/png' }), `g${i}.png`)
    const r = await apiForm('POST', '/api/admin/upload-media', form, token)
    assert.equal(r.status, 200, r.text)
    urls.push(r.json.location)
  }
  const img = (u) => `<img src="${u}" width="96" height="96">`
  const pernyataan = Array.from({ length: 10 }, (_, i) => `<p>Pernyataan ${i + 1} ${img(urls[i])}</p>`)
  const pilihan = Array.from({ length: 10 }, (_, i) => `<p>Pilihan ${i + 1} ${img(urls[10 + i])}</p>`)
  const r = await apiCall('POST', `/api/admin/banksoal/${bank}/soal`, {
    token,
    body: { tipe_soal: 'menjodohkan', pertanyaan: `<p>Jodohkan.</p>${img(urls[0])}`, bobot: 1, opsi: { pernyataan, pilihan }, kunci_jawaban: pilihan },
  })
  assert.equal(r.status, 201, r.text)
  return Number(psql(`SELECT max(id) FROM soal WHERE bank_id = :'bank';`, { bank }))
}

// Ready: the 20 inline editors and the question editor run and all 21
// pictures have loaded.
export async function waitEditorReady(page) {
  await page.locator('.mini-tinymce[data-ready="true"]').nth(19).waitFor()
  await page.locator('.tinymce-field[data-ready="true"]').first().waitFor()
  await page.waitForFunction(() => {
    const imgs = [...document.querySelectorAll('.mini-tinymce img')]
    const frame = document.querySelector('#editor-pertanyaan_ifr')?.contentDocument
    const inFrame = frame ? [...frame.images] : []
    return imgs.length === 20 && inFrame.length === 1 && [...imgs, ...inFrame].every((i) => i.complete && i.naturalWidth > 0)
  })
}
