-- The token of a student's current login.
ALTER TABLE siswa ADD COLUMN IF NOT EXISTS session_token VARCHAR(64);
CREATE INDEX IF NOT EXISTS idx_siswa_session_token ON siswa (session_token);
