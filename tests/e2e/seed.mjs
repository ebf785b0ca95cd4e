// Seeds the e2e database: a guru account, students (one of them blocked),
// the appearance and the security settings.
import { psql, ADMIN, GURU, STUDENTS, setTheme, setLogoutCode } from './lib/env.mjs'

// The guru gets the admin's password hash, so no hashing is needed here.
const guru = psql(
  `INSERT INTO users (nama, email, password_hash, role)
   SELECT :'nama', :'guru', password_hash, 'guru' FROM users WHERE email = :'admin'
   RETURNING id;`,
  { nama: GURU.nama, guru: GURU.email, admin: ADMIN.email },
)
if (!guru) throw new Error('the first admin was not created by the server')

for (const s of Object.values(STUDENTS)) {
  const blocked = s === STUDENTS.blocked
  psql(
    `INSERT INTO siswa (siswa_id, nama, password_plain, status, blocked_reason)
     VALUES (:'sid', :'nama', :'pw', :'status', NULLIF(:'reason', ''));`,
    { sid: s.siswa_id, nama: s.nama, pw: s.password, status: blocked ? 'blocked' : 'active', reason: s.reason || '' },
  )
}

setTheme('emerald', '<p>Selamat datang di ujian uji coba.</p>')
setLogoutCode(false)
console.log('e2e: seeded guru, students, appearance and security settings')
