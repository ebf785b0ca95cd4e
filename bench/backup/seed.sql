-- A school for the backup benchmark: :students students in 20 groups, 10
-- banks of 60 questions, exams of 60 questions each sat by every student
-- until :answers answers exist, some violations and audit rows.
\set ON_ERROR_STOP on
BEGIN;
INSERT INTO levels (code, nama) VALUES ('X', 'Kelas 10');
INSERT INTO programs (code, nama) VALUES ('IPA', 'IPA');
INSERT INTO groups (level_id, code, nama)
SELECT (SELECT id FROM levels WHERE code = 'X'), 'G' || g, 'Kelas ' || g FROM generate_series(1, 20) g;
INSERT INTO mapel (code, nama, kategori, program_id)
SELECT 'M' || m, 'Mapel ' || m, 'Umum', (SELECT id FROM programs LIMIT 1) FROM generate_series(1, 10) m;
INSERT INTO siswa (siswa_id, nama, password_plain, level_id, group_id, program_id, agama, status, sesi, created_at, updated_at)
SELECT 'NIS' || lpad(s::text, 6, '0'), 'Siswa Nama Panjang ' || s, 'pw' || s, (SELECT id FROM levels LIMIT 1),
       (SELECT min(id) FROM groups) + s % 20, (SELECT id FROM programs LIMIT 1), 'Islam', 'active', 'Sesi 1', NOW(), NOW()
FROM generate_series(1, :students) s;
INSERT INTO bank_soal (code, title, owner_id, mapel_id, soal_pg)
SELECT 'BANK' || b, 'Bank Soal ' || b, (SELECT min(id) FROM users), (SELECT min(id) FROM mapel) + b - 1, 60
FROM generate_series(1, 10) b;
INSERT INTO soal (bank_id, tipe_soal, bobot, pertanyaan, opsi, kunci_jawaban, pembahasan, tingkat_kesulitan, is_active, created_by)
SELECT b.id, 'pg', 1, '<p>Pertanyaan nomor ' || q || ' tentang &amp; <b>materi</b> yang cukup panjang untuk sebuah soal</p>',
       jsonb_build_object('a', 'Pilihan A ' || q, 'b', 'Pilihan B', 'c', 'Pilihan C', 'd', 'Pilihan D', 'e', '<img src="/storage/' || b.id || '/m' || q || '.bin">'),
       '["a"]', 'Pembahasan ' || q, 'sedang', true, b.owner_id
FROM bank_soal b, generate_series(1, 60) q;
-- One exam per bank; every student sits exams until the answers run out.
INSERT INTO ujian (title, bank_id, mapel_id, start_time, end_time, durasi, sesi, peserta_type, use_token, min_durasi,
                   is_randomized, randomize_opsi, allow_unanswered, show_score, show_explanation, is_active, created_by)
SELECT 'Ujian ' || b.code, b.id, b.mapel_id, NOW() - interval '1 day', NOW() + interval '1 day', 90, '', 'umum', false, 0,
       true, true, false, true, false, true, b.owner_id
FROM bank_soal b;
INSERT INTO peserta_ujian (ujian_id, siswa_id, status, started_at, submitted_at, score, violation_count)
SELECT u.id, s.id, 'completed', NOW() - interval '2 hours', NOW() - interval '1 hour', 73.5, 0
FROM siswa s, ujian u
WHERE (u.bank_id - (SELECT min(id) FROM bank_soal)) < ceil(:answers::numeric / 60 / :students);
INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text, is_correct, nilai, is_submitted, submitted_at, updated_at)
SELECT x.ujian_id, x.siswa_id, x.soal_id, '["a"]', true, 1, true, NOW(), NOW() FROM (
  SELECT p.ujian_id, p.siswa_id, q.id AS soal_id, row_number() OVER () AS n
  FROM peserta_ujian p JOIN ujian u ON u.id = p.ujian_id JOIN soal q ON q.bank_id = u.bank_id) x
WHERE x.n <= :answers;
INSERT INTO violation_log (ujian_id, siswa_id, type, detail)
SELECT ujian_id, siswa_id, 'tab_switch', 'keluar tab' FROM peserta_ujian WHERE siswa_id % 10 = 0;
INSERT INTO audit_logs (user_id, action, resource_type, resource_id, details, ip_address)
SELECT (SELECT min(id) FROM users), 'update', 'siswa', s, jsonb_build_object('n', s), '127.0.0.1' FROM generate_series(1, 5000) s;
COMMIT;
ANALYZE;
