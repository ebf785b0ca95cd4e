-- Exam-integrity violations reported during an attempt.
CREATE TABLE IF NOT EXISTS violation_log (
    id         SERIAL PRIMARY KEY,
    ujian_id   INTEGER NOT NULL REFERENCES ujian (id) ON DELETE CASCADE,
    siswa_id   INTEGER NOT NULL REFERENCES siswa (id) ON DELETE CASCADE,
    type       VARCHAR(50) NOT NULL DEFAULT 'tab_switch',
    detail     TEXT,
    created_at TIMESTAMP WITH TIME ZONE NOT NULL DEFAULT NOW()
);

CREATE INDEX IF NOT EXISTS idx_violation_log_ujian_siswa ON violation_log (ujian_id, siswa_id);
CREATE INDEX IF NOT EXISTS idx_violation_log_created ON violation_log (created_at DESC);
