-- Databases that took the sequence catch-up while a table was empty had
-- that sequence set to hand out 1 next. Id 1 counts as used there too, as on
-- new databases: a sequence that has handed out no id since hands out one
-- more than the largest id in use (2 while the table is empty). Sequences in
-- use are left alone.
SELECT setval(s, COALESCE((SELECT MAX(id) FROM bank_soal), 1)) FROM (SELECT pg_get_serial_sequence('bank_soal', 'id')::regclass AS s) q WHERE pg_sequence_last_value(s) IS NULL;
SELECT setval(s, COALESCE((SELECT MAX(id) FROM soal), 1)) FROM (SELECT pg_get_serial_sequence('soal', 'id')::regclass AS s) q WHERE pg_sequence_last_value(s) IS NULL;
SELECT setval(s, COALESCE((SELECT MAX(id) FROM siswa), 1)) FROM (SELECT pg_get_serial_sequence('siswa', 'id')::regclass AS s) q WHERE pg_sequence_last_value(s) IS NULL;
SELECT setval(s, COALESCE((SELECT MAX(id) FROM ujian), 1)) FROM (SELECT pg_get_serial_sequence('ujian', 'id')::regclass AS s) q WHERE pg_sequence_last_value(s) IS NULL;
SELECT setval(s, COALESCE((SELECT MAX(id) FROM peserta_ujian), 1)) FROM (SELECT pg_get_serial_sequence('peserta_ujian', 'id')::regclass AS s) q WHERE pg_sequence_last_value(s) IS NULL;
SELECT setval(s, COALESCE((SELECT MAX(id) FROM jawaban_ujian), 1)) FROM (SELECT pg_get_serial_sequence('jawaban_ujian', 'id')::regclass AS s) q WHERE pg_sequence_last_value(s) IS NULL;
SELECT setval(s, COALESCE((SELECT MAX(id) FROM users), 1)) FROM (SELECT pg_get_serial_sequence('users', 'id')::regclass AS s) q WHERE pg_sequence_last_value(s) IS NULL;
SELECT setval(s, COALESCE((SELECT MAX(id) FROM groups), 1)) FROM (SELECT pg_get_serial_sequence('groups', 'id')::regclass AS s) q WHERE pg_sequence_last_value(s) IS NULL;
SELECT setval(s, COALESCE((SELECT MAX(id) FROM levels), 1)) FROM (SELECT pg_get_serial_sequence('levels', 'id')::regclass AS s) q WHERE pg_sequence_last_value(s) IS NULL;
SELECT setval(s, COALESCE((SELECT MAX(id) FROM mapel), 1)) FROM (SELECT pg_get_serial_sequence('mapel', 'id')::regclass AS s) q WHERE pg_sequence_last_value(s) IS NULL;
SELECT setval(s, COALESCE((SELECT MAX(id) FROM programs), 1)) FROM (SELECT pg_get_serial_sequence('programs', 'id')::regclass AS s) q WHERE pg_sequence_last_value(s) IS NULL;
SELECT setval(s, COALESCE((SELECT MAX(id) FROM audit_logs), 1)) FROM (SELECT pg_get_serial_sequence('audit_logs', 'id')::regclass AS s) q WHERE pg_sequence_last_value(s) IS NULL;
SELECT setval(s, COALESCE((SELECT MAX(id) FROM violation_log), 1)) FROM (SELECT pg_get_serial_sequence('violation_log', 'id')::regclass AS s) q WHERE pg_sequence_last_value(s) IS NULL;
SELECT setval(s, COALESCE((SELECT MAX(id) FROM vostrel_sessions), 1)) FROM (SELECT pg_get_serial_sequence('vostrel_sessions', 'id')::regclass AS s) q WHERE pg_sequence_last_value(s) IS NULL;
