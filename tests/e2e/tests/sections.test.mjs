// Rules of the settings pages read straight from their modules: the backup
// and deletion sections, the backup file name and the logout code.
import { test } from 'node:test'
import assert from 'node:assert/strict'
import '../lib/browser-globals.mjs'
import {
  toggleBackupSection, backupSectionList, backupFileName, isBackupFile,
  impliedSections, toggleDeleteSection, deleteSectionList,
} from '../../../frontend/src/lib/dataSections.js'
import { CODE_ALPHABET, generateLogoutCode, cleanLogoutCode } from '../../../frontend/src/lib/logoutCode.js'

const set = (...keys) => new Set(keys)

test('backup: "hasil" takes "ujian" along, dropping "ujian" drops "hasil", order is the list order', () => {
  let r = toggleBackupSection(set(), 'hasil')
  assert.deepEqual(backupSectionList(r.chosen), ['ujian', 'hasil'])
  assert.equal(r.pulledUjian, true)
  r = toggleBackupSection(set('ujian'), 'hasil')
  assert.equal(r.pulledUjian, false)
  r = toggleBackupSection(set('master', 'ujian', 'hasil', 'log'), 'ujian')
  assert.deepEqual(backupSectionList(r.chosen), ['master', 'log'])
  r = toggleBackupSection(set('ujian', 'hasil'), 'hasil')
  assert.deepEqual(backupSectionList(r.chosen), ['ujian'])
  assert.deepEqual(backupSectionList(set('log', 'pengguna', 'master')), ['master', 'pengguna', 'log'])
})

test('backup file name carries the universal date; restore files by extension in any case', () => {
  // 05:30 in a zone seven hours ahead is still the previous day universally.
  const early = new Date('2026-03-10T05:30:00+07:00')
  assert.equal(backupFileName(false, early), 'backup-2026-03-09.kva')
  assert.equal(backupFileName(true, early), 'backup-2026-03-09.kvapack')
  assert.equal(backupFileName(true, new Date('2026-03-10T07:00:00+07:00')), 'backup-2026-03-10.kvapack')
  for (const [name, ok] of [['a.kva', true], ['A.KVAPACK', true], ['b.Kva', true], ['x.txt', false],
    ['kva', false], ['a.kva.txt', false], ['a.kvap', false]]) {
    assert.equal(isBackupFile(name), ok, name)
  }
})

test('deletion: implied sections are followed through, and switching off takes them along', () => {
  assert.deepEqual(impliedSections(set('levels')), ['hasil', 'siswa', 'groups'])
  assert.deepEqual(impliedSections(set('ujian')), ['hasil'])
  assert.deepEqual(impliedSections(set('levels', 'siswa')), ['hasil', 'groups'])
  assert.deepEqual(impliedSections(set('mapel', 'ruang')), [])
  assert.deepEqual(deleteSectionList(set('levels')), ['levels'])
  // Off: the section and, recursively, what it implies, chosen or not.
  assert.deepEqual(deleteSectionList(toggleDeleteSection(set('levels', 'siswa', 'mapel'), 'levels')), ['mapel'])
  assert.deepEqual(deleteSectionList(toggleDeleteSection(set('ujian', 'hasil', 'siswa'), 'ujian')), ['siswa'])
  assert.deepEqual(deleteSectionList(toggleDeleteSection(set('mapel'), 'groups')), ['groups', 'mapel'])
})

test('logout codes: generated from the 31 safe characters, uniformly; typed codes cleaned', () => {
  const counts = new Map()
  for (let i = 0; i < 3000; i++) {
    const code = generateLogoutCode()
    assert.match(code, /^[ABCDEFGHJKMNPQRSTUVWXYZ23456789]{6}$/)
    for (const c of code) counts.set(c, (counts.get(c) || 0) + 1)
  }
  assert.equal(counts.size, CODE_ALPHABET.length)
  // 18,000 draws: about 581 each; a skewed draw would sit far outside.
  for (const [c, n] of counts) assert.ok(n > 430 && n < 740, `${c}: ${n}`)

  // Bytes from 248 up would favour the first characters; they are drawn again.
  const bytes = [255, 248, 0, 30, 247, 31, 62, 100]
  let at = 0
  const fake = (buf) => { for (let i = 0; i < buf.length; i++) buf[i] = bytes[at++ % bytes.length]; return buf }
  assert.equal(generateLogoutCode(5, fake), 'A9' + CODE_ALPHABET[247 % 31] + 'AA')

  assert.equal(cleanLogoutCode('ab-12 cd!34ef'), 'AB12CD34')
  assert.equal(cleanLogoutCode('é1'), '1')
})
