-- One bank of 60 questions of every type (quotas show all of them) with a
-- fixed exam on it, taken by the first :attempts students of the seeded
-- school: every attempt completed with a score, 30 to 89 minutes long, and
-- an answer row for each of its 60 questions, judged (right in about half).
-- Run with psql -v code=CODE -v attempts=N after the students exist.
\set ON_ERROR_STOP on
SET TIME ZONE 'Asia/Jakarta';
BEGIN;

INSERT INTO bank_soal (code, title, owner_id, is_active, soal_pg, soal_pgk, soal_essay, soal_isian, soal_benar,
                       soal_matriks, soal_menjodohkan)
VALUES (:'code', 'Bank ' || :'code', (SELECT id FROM users ORDER BY id LIMIT 1), true, 20, 8, 4, 8, 8, 6, 6);

-- pg 20, pgk 8, essay 4, isian 8, matriks 6, menjodohkan 6, benar 8.
WITH wanted(tipe, n, opsi, kunci, parsial) AS (VALUES
    ('pg', 20, '{"a":"<p>A</p>","b":"<p>B</p>","c":"<p>C</p>","d":"<p>D</p>","e":"<p>E</p>"}', '["a"]', false),
    ('pgk', 8, '{"a":"<p>A</p>","b":"<p>B</p>","c":"<p>C</p>","d":"<p>D</p>"}', '["a","c"]', true),
    ('essay', 4, NULL, '["Jawaban model"]', false),
    ('isian', 8, NULL, '["Jakarta|DKI Jakarta, Batavia"]', false),
    ('matriks', 6, '{"kolom_pernyataan":["Pernyataan"],"kolom_jawaban":["Benar","Salah"],"input_type":"radio"}',
     '[["Benar"],["Salah"],["Benar"]]', true),
    ('menjodohkan', 6, '{"pernyataan":["p1","p2","p3"],"pilihan":["x","y","z"]}', '["x","y","z"]', true),
    ('benar', 8, NULL, '"benar"', false)
)
INSERT INTO soal (bank_id, tipe_soal, bobot, pertanyaan, opsi, kunci_jawaban, pembahasan, parsial, is_active,
                  created_by)
SELECT (SELECT id FROM bank_soal WHERE code = :'code'), s.tipe, 1 + (i % 3),
       '<p>Soal ' || s.tipe || ' nomor ' || i || ': ' || repeat('teks soal ', 20) || '</p>',
       s.opsi::jsonb, s.kunci::jsonb, 'Pembahasan', s.parsial, true, (SELECT id FROM users ORDER BY id LIMIT 1)
FROM wanted s, generate_series(1, s.n) AS i;

INSERT INTO ujian (title, bank_id, start_time, end_time, durasi, sesi, peserta_type, use_token, min_durasi,
                   is_randomized, randomize_opsi, allow_unanswered, show_score, show_explanation, is_active,
                   created_by)
VALUES ('Ujian ' || :'code', (SELECT id FROM bank_soal WHERE code = :'code'), LOCALTIMESTAMP - INTERVAL '3 hours',
        LOCALTIMESTAMP - INTERVAL '1 hour', 120, 'Sesi 1', 'umum', false, 0, false, false, true, true, false, true,
        (SELECT id FROM users ORDER BY id LIMIT 1));

INSERT INTO peserta_ujian (ujian_id, siswa_id, status, started_at, submitted_at, score)
SELECT u.id, s.id, 'completed', LOCALTIMESTAMP - INTERVAL '3 hours',
       LOCALTIMESTAMP - INTERVAL '3 hours' + make_interval(mins => 30 + (s.id % 60)), round((random() * 100)::numeric, 2)
FROM ujian u, (SELECT id FROM siswa ORDER BY id LIMIT :attempts) s
WHERE u.title = 'Ujian ' || :'code';

INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text, is_correct, nilai, is_submitted, submitted_at,
                           updated_at)
SELECT p.ujian_id, p.siswa_id, q.id, a.text, a.ok, CASE WHEN a.ok THEN q.bobot ELSE 0 END, true, NOW(), NOW()
FROM peserta_ujian p
JOIN ujian u ON u.id = p.ujian_id AND u.title = 'Ujian ' || :'code'
JOIN soal q ON q.bank_id = u.bank_id
-- Correlated, so that each row draws its own verdict.
CROSS JOIN LATERAL (SELECT random() + 0 * q.id + 0 * p.siswa_id < 0.5 AS ok) r
CROSS JOIN LATERAL (SELECT r.ok, CASE q.tipe_soal
    WHEN 'pg' THEN CASE WHEN r.ok THEN '["a"]' ELSE '["' || chr(98 + (p.siswa_id % 4)) || '"]' END
    WHEN 'pgk' THEN CASE WHEN r.ok THEN '["a","c"]' ELSE '["b"]' END
    WHEN 'essay' THEN '"' || repeat('jawaban uraian ', 40) || '"'
    WHEN 'isian' THEN CASE WHEN r.ok THEN '["Jakarta"]' ELSE '["kota ' || (p.siswa_id % 17) || '"]' END
    WHEN 'matriks' THEN CASE WHEN r.ok THEN '[["Benar"],["Salah"],["Benar"]]' ELSE '[["Salah"],["Salah"],["Benar"]]' END
    WHEN 'menjodohkan' THEN CASE WHEN r.ok THEN '["x","y","z"]' ELSE '["y","x","z"]' END
    ELSE CASE WHEN r.ok THEN '"benar"' ELSE '"salah"' END END AS text) a;

COMMIT;
ANALYZE;
