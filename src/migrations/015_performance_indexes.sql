-- Indexes for the hot paths of exam delivery and monitoring.
CREATE INDEX IF NOT EXISTS idx_jawaban_ujian_lookup ON jawaban_ujian (ujian_id, siswa_id);
CREATE INDEX IF NOT EXISTS idx_jawaban_ujian_soal ON jawaban_ujian (ujian_id, siswa_id, soal_id);
CREATE INDEX IF NOT EXISTS idx_peserta_ujian_lookup ON peserta_ujian (ujian_id, siswa_id);
CREATE INDEX IF NOT EXISTS idx_peserta_ujian_siswa_status ON peserta_ujian (siswa_id, status);
CREATE INDEX IF NOT EXISTS idx_peserta_ujian_ujian_status ON peserta_ujian (ujian_id, status);
CREATE INDEX IF NOT EXISTS idx_peserta_ujian_ongoing ON peserta_ujian (siswa_id, started_at) WHERE status = 'ongoing';
CREATE INDEX IF NOT EXISTS idx_soal_bank_active_tipe ON soal (bank_id, is_active, tipe_soal);
CREATE INDEX IF NOT EXISTS idx_ujian_active_time ON ujian (is_active, start_time, end_time);
CREATE INDEX IF NOT EXISTS idx_siswa_login ON siswa (siswa_id);
CREATE INDEX IF NOT EXISTS idx_soal_anulir_ujian ON soal_anulir (ujian_id, soal_id);
CREATE INDEX IF NOT EXISTS idx_jadwal_collaborators_lookup ON jadwal_collaborators (jadwal_id, user_id);
CREATE INDEX IF NOT EXISTS idx_ujian_group_lookup ON ujian_group (ujian_id, group_id);
CREATE INDEX IF NOT EXISTS idx_vostrel_sessions_active ON vostrel_sessions (siswa_id, last_seen_at DESC);
