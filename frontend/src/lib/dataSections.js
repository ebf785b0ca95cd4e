// Sections of the backup and of the deletion, with the rules that tie one
// section to another.

export const BACKUP_SECTIONS = Object.freeze([
  { key: 'master', label: 'Master Data', description: 'Lembaga, level, grup, program, mapel, tampilan, keamanan' },
  { key: 'pengguna', label: 'Pengguna', description: 'Data guru, admin, operator, dan siswa' },
  { key: 'bank_soal', label: 'Bank Soal', description: 'Bank soal, soal, dan kolaborator' },
  { key: 'ujian', label: 'Jadwal & Pengaturan Ujian', description: 'Data event ujian, jadwal, durasi, dan aturan' },
  { key: 'hasil', label: 'Data Jawaban & Nilai Peserta', description: 'Riwayat sesi peserta ujian, lembar jawaban, dan skor' },
  { key: 'log', label: 'Log Aktivitas', description: 'Riwayat audit log' },
])

// Scores mean nothing without their exams: "hasil" takes "ujian" along, and
// dropping "ujian" drops "hasil". Returns the new set and whether "ujian"
// was switched on by the rule.
export function toggleBackupSection(chosen, key) {
  const next = new Set(chosen)
  let pulledUjian = false
  if (next.has(key)) {
    next.delete(key)
    if (key === 'ujian') next.delete('hasil')
  } else {
    next.add(key)
    if (key === 'hasil' && !next.has('ujian')) {
      next.add('ujian')
      pulledUjian = true
    }
  }
  return { chosen: next, pulledUjian }
}

// The chosen backup sections in the order of the list.
export function backupSectionList(chosen) {
  return BACKUP_SECTIONS.map((s) => s.key).filter((k) => chosen.has(k))
}

// The backup's file name: the universal date, so that it matches the
// server's records whatever the browser's zone.
export function backupFileName(withMedia, now = new Date()) {
  return `backup-${now.toISOString().slice(0, 10)}${withMedia ? '.kvapack' : '.kva'}`
}

export function isBackupFile(name) {
  return /\.(kva|kvapack)$/i.test(String(name ?? ''))
}

export const DELETE_SECTIONS = Object.freeze([
  { key: 'hasil', label: 'Nilai & Jawaban Peserta', description: 'Riwayat sesi, lembar jawaban, dan skor siswa', implies: [] },
  { key: 'ujian', label: 'Jadwal Ujian', description: 'Event ujian, jadwal, durasi, dan pengaturan', implies: ['hasil'] },
  { key: 'bank_soal', label: 'Bank Soal & Soal', description: 'Bank soal, butir soal, dan kolaborator', implies: [] },
  { key: 'siswa', label: 'Data Peserta', description: 'Seluruh data peserta/siswa', implies: ['hasil'] },
  { key: 'groups', label: 'Data Group', description: 'Pengelompokan kelas/grup peserta', implies: ['siswa'] },
  { key: 'levels', label: 'Data Level', description: 'Tingkatan/jenjang (mis. kelas 10, 11, 12)', implies: ['groups'] },
  { key: 'programs', label: 'Data Program', description: 'Program keahlian / jurusan', implies: [] },
  { key: 'mapel', label: 'Mata Pelajaran', description: 'Daftar mata pelajaran', implies: [] },
  { key: 'ruang', label: 'Data Ruangan', description: 'Daftar ruangan ujian', implies: [] },
])

const DELETE_BY_KEY = new Map(DELETE_SECTIONS.map((s) => [s.key, s]))

export const deleteSectionLabel = (key) => DELETE_BY_KEY.get(key)?.label || key

// Every section that the chosen ones imply, directly or through another,
// and that is not chosen itself; in the order of the list.
export function impliedSections(chosen) {
  const reached = new Set()
  const visit = (key) => {
    for (const k of DELETE_BY_KEY.get(key)?.implies || []) {
      if (!reached.has(k)) {
        reached.add(k)
        visit(k)
      }
    }
  }
  for (const k of chosen) visit(k)
  return DELETE_SECTIONS.map((s) => s.key).filter((k) => reached.has(k) && !chosen.has(k))
}

// Switching a section off also switches off, recursively, what it implies.
export function toggleDeleteSection(chosen, key) {
  const next = new Set(chosen)
  if (!next.has(key)) {
    next.add(key)
    return next
  }
  const drop = (k) => {
    next.delete(k)
    for (const i of DELETE_BY_KEY.get(k)?.implies || []) drop(i)
  }
  drop(key)
  return next
}

export function deleteSectionList(chosen) {
  return DELETE_SECTIONS.map((s) => s.key).filter((k) => chosen.has(k))
}
