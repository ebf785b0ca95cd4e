-- Annulled questions per exam and the right/wrong/empty score.
CREATE TABLE IF NOT EXISTS soal_anulir (
    id         SERIAL PRIMARY KEY,
    ujian_id   INTEGER NOT NULL REFERENCES ujian (id) ON DELETE CASCADE,
    soal_id    INTEGER NOT NULL REFERENCES soal (id) ON DELETE CASCADE,
    alasan     TEXT DEFAULT '',
    created_at TIMESTAMP DEFAULT NOW(),
    created_by INTEGER REFERENCES users (id),
    UNIQUE (ujian_id, soal_id)
);

ALTER TABLE peserta_ujian ADD COLUMN IF NOT EXISTS score_bsk DOUBLE PRECISION;

ALTER TABLE ujian
    ADD COLUMN IF NOT EXISTS bsk_poin_benar DOUBLE PRECISION,
    ADD COLUMN IF NOT EXISTS bsk_poin_salah DOUBLE PRECISION,
    ADD COLUMN IF NOT EXISTS bsk_poin_kosong DOUBLE PRECISION;
