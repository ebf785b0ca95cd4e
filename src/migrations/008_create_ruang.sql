-- Exam rooms; every student without a room goes to the first one.
CREATE TABLE IF NOT EXISTS ruang (
    id         SERIAL PRIMARY KEY,
    code       VARCHAR(50) NOT NULL UNIQUE,
    nama       VARCHAR(100) NOT NULL,
    created_at TIMESTAMP DEFAULT NOW()
);

INSERT INTO ruang (code, nama)
SELECT 'R01', 'Ruang 1'
WHERE NOT EXISTS (SELECT 1 FROM ruang WHERE code = 'R01');

ALTER TABLE siswa ADD COLUMN IF NOT EXISTS ruang_id INTEGER REFERENCES ruang (id) ON DELETE SET NULL;

UPDATE siswa SET ruang_id = (SELECT id FROM ruang WHERE code = 'R01') WHERE ruang_id IS NULL;
