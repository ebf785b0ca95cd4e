-- Sequences behind the ids catch up with rows loaded with explicit ids:
-- the next id is one more than the largest in use.
SELECT setval(pg_get_serial_sequence('bank_soal', 'id'), COALESCE(MAX(id), 1), MAX(id) IS NOT NULL) FROM bank_soal;
SELECT setval(pg_get_serial_sequence('soal', 'id'), COALESCE(MAX(id), 1), MAX(id) IS NOT NULL) FROM soal;
SELECT setval(pg_get_serial_sequence('siswa', 'id'), COALESCE(MAX(id), 1), MAX(id) IS NOT NULL) FROM siswa;
SELECT setval(pg_get_serial_sequence('ujian', 'id'), COALESCE(MAX(id), 1), MAX(id) IS NOT NULL) FROM ujian;
SELECT setval(pg_get_serial_sequence('peserta_ujian', 'id'), COALESCE(MAX(id), 1), MAX(id) IS NOT NULL) FROM peserta_ujian;
SELECT setval(pg_get_serial_sequence('jawaban_ujian', 'id'), COALESCE(MAX(id), 1), MAX(id) IS NOT NULL) FROM jawaban_ujian;
SELECT setval(pg_get_serial_sequence('users', 'id'), COALESCE(MAX(id), 1), MAX(id) IS NOT NULL) FROM users;
SELECT setval(pg_get_serial_sequence('groups', 'id'), COALESCE(MAX(id), 1), MAX(id) IS NOT NULL) FROM groups;
SELECT setval(pg_get_serial_sequence('levels', 'id'), COALESCE(MAX(id), 1), MAX(id) IS NOT NULL) FROM levels;
SELECT setval(pg_get_serial_sequence('mapel', 'id'), COALESCE(MAX(id), 1), MAX(id) IS NOT NULL) FROM mapel;
SELECT setval(pg_get_serial_sequence('programs', 'id'), COALESCE(MAX(id), 1), MAX(id) IS NOT NULL) FROM programs;
SELECT setval(pg_get_serial_sequence('audit_logs', 'id'), COALESCE(MAX(id), 1), MAX(id) IS NOT NULL) FROM audit_logs;
SELECT setval(pg_get_serial_sequence('violation_log', 'id'), COALESCE(MAX(id), 1), MAX(id) IS NOT NULL) FROM violation_log;
SELECT setval(pg_get_serial_sequence('vostrel_sessions', 'id'), COALESCE(MAX(id), 1), MAX(id) IS NOT NULL) FROM vostrel_sessions;
