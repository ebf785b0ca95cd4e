-- Sequences behind the ids catch up with rows loaded with explicit ids: the
-- largest id in use, 1 when the table is empty, counts as used, so the next
-- id is one more.
SELECT setval(pg_get_serial_sequence('bank_soal', 'id'), COALESCE(MAX(id), 1)) FROM bank_soal;
SELECT setval(pg_get_serial_sequence('soal', 'id'), COALESCE(MAX(id), 1)) FROM soal;
SELECT setval(pg_get_serial_sequence('siswa', 'id'), COALESCE(MAX(id), 1)) FROM siswa;
SELECT setval(pg_get_serial_sequence('ujian', 'id'), COALESCE(MAX(id), 1)) FROM ujian;
SELECT setval(pg_get_serial_sequence('peserta_ujian', 'id'), COALESCE(MAX(id), 1)) FROM peserta_ujian;
SELECT setval(pg_get_serial_sequence('jawaban_ujian', 'id'), COALESCE(MAX(id), 1)) FROM jawaban_ujian;
SELECT setval(pg_get_serial_sequence('users', 'id'), COALESCE(MAX(id), 1)) FROM users;
SELECT setval(pg_get_serial_sequence('groups', 'id'), COALESCE(MAX(id), 1)) FROM groups;
SELECT setval(pg_get_serial_sequence('levels', 'id'), COALESCE(MAX(id), 1)) FROM levels;
SELECT setval(pg_get_serial_sequence('mapel', 'id'), COALESCE(MAX(id), 1)) FROM mapel;
SELECT setval(pg_get_serial_sequence('programs', 'id'), COALESCE(MAX(id), 1)) FROM programs;
SELECT setval(pg_get_serial_sequence('audit_logs', 'id'), COALESCE(MAX(id), 1)) FROM audit_logs;
SELECT setval(pg_get_serial_sequence('violation_log', 'id'), COALESCE(MAX(id), 1)) FROM violation_log;
SELECT setval(pg_get_serial_sequence('vostrel_sessions', 'id'), COALESCE(MAX(id), 1)) FROM vostrel_sessions;
