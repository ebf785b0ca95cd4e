-- A school for the exam load benchmark: :students students in :groups groups,
-- one bank of 60 questions of every type with quotas, one randomized exam
-- running now for every group, and a 60-minute exam on the same bank whose
-- attempts the load generator makes overdue for the sweep. Run with psql -v students=N -v groups=M on a
-- freshly migrated database whose first admin exists.
\set ON_ERROR_STOP on
-- Exam times are wall-clock times of the server's zone.
SET TIME ZONE 'Asia/Jakarta';
BEGIN;

INSERT INTO levels (code, nama) VALUES ('BX', 'Kelas Beban');

INSERT INTO groups (level_id, code, nama)
SELECT (SELECT id FROM levels WHERE code = 'BX'), 'BX-' || g, 'Kelas ' || g
FROM generate_series(1, :groups) AS g;

-- Exam numbers B00001..; passwords pw00001..; spread over the groups.
INSERT INTO siswa (siswa_id, nama, password_plain, level_id, group_id, agama, sesi, status)
SELECT 'B' || lpad(n::text, 5, '0'), 'Siswa Beban ' || n, 'pw' || lpad(n::text, 5, '0'),
       (SELECT id FROM levels WHERE code = 'BX'),
       (SELECT id FROM groups WHERE code = 'BX-' || (1 + (n - 1) % :groups)),
       'Islam', 'Sesi 1', 'active'
FROM generate_series(1, :students) AS n;

INSERT INTO bank_soal (code, title, owner_id, is_active, soal_pg, soal_pgk, soal_essay, soal_isian, soal_benar,
                       soal_matriks, soal_menjodohkan)
VALUES ('BENCH', 'Bank Beban', (SELECT id FROM users ORDER BY id LIMIT 1), true, 15, 5, 2, 5, 8, 3, 3);

-- 60 questions: pg 20, pgk 8, essay 4, isian 8, matriks 6, menjodohkan 6, benar 8.
WITH wanted(tipe, n, opsi, kunci, parsial) AS (VALUES
    ('pg', 20, '{"a":"<p>Pilihan A</p>","b":"<p>Pilihan B</p>","c":"<p>Pilihan C</p>","d":"<p>Pilihan D</p>","e":"<p>Pilihan E</p>"}',
     '["a"]', false),
    ('pgk', 8, '{"a":"<p>A</p>","b":"<p>B</p>","c":"<p>C</p>","d":"<p>D</p>"}', '["a","c"]', true),
    ('essay', 4, NULL, '["Jawaban model"]', false),
    ('isian', 8, NULL, '["Jakarta|DKI Jakarta, Batavia"]', false),
    ('matriks', 6,
     '{"kolom_pernyataan":["Pernyataan"],"kolom_jawaban":["Benar","Salah"],"input_type":"radio","baris":[{"pernyataan":["P1"]},{"pernyataan":["P2"]},{"pernyataan":["P3"]}]}',
     '[["Benar"],["Salah"],["Benar"]]', true),
    ('menjodohkan', 6, '{"pernyataan":["p1","p2","p3"],"pilihan":["x","y","z"]}', '["x","y","z"]', true),
    ('benar', 8, NULL, '"benar"', false)
)
INSERT INTO soal (bank_id, tipe_soal, bobot, pertanyaan, opsi, kunci_jawaban, pembahasan, tingkat_kesulitan,
                  parsial, is_active, created_by)
SELECT (SELECT id FROM bank_soal WHERE code = 'BENCH'), s.tipe, 1 + (i % 3),
       '<p>Soal ' || s.tipe || ' nomor ' || i || ': ' || repeat('teks soal ', 20) || '</p>',
       s.opsi::jsonb, s.kunci::jsonb, 'Pembahasan', 'sedang', s.parsial, true,
       (SELECT id FROM users ORDER BY id LIMIT 1)
FROM wanted s, generate_series(1, s.n) AS i
ORDER BY random();

INSERT INTO ujian (title, bank_id, start_time, end_time, durasi, sesi, peserta_type, use_token, min_durasi,
                   is_randomized, randomize_opsi, allow_unanswered, show_score, show_explanation, is_active,
                   created_by)
VALUES ('Ujian Beban', (SELECT id FROM bank_soal WHERE code = 'BENCH'), LOCALTIMESTAMP - INTERVAL '10 minutes',
        LOCALTIMESTAMP + INTERVAL '4 hours', 240, '', 'umum', false, 0, true, true, true, true, false, true,
        (SELECT id FROM users ORDER BY id LIMIT 1));

INSERT INTO ujian (title, bank_id, start_time, end_time, durasi, sesi, peserta_type, use_token, min_durasi,
                   is_randomized, randomize_opsi, allow_unanswered, show_score, show_explanation, is_active,
                   created_by)
VALUES ('Ujian Sapu', (SELECT id FROM bank_soal WHERE code = 'BENCH'), LOCALTIMESTAMP - INTERVAL '2 hours',
        LOCALTIMESTAMP + INTERVAL '4 hours', 60, '', 'umum', false, 0, true, true, true, true, false, true,
        (SELECT id FROM users ORDER BY id LIMIT 1));

INSERT INTO ujian_group (ujian_id, group_id)
SELECT u.id, g.id FROM ujian u, groups g WHERE u.title IN ('Ujian Beban', 'Ujian Sapu') AND g.code LIKE 'BX-%';

COMMIT;
