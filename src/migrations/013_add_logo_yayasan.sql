-- The foundation's logo beside the institution's.
ALTER TABLE lembaga ADD COLUMN IF NOT EXISTS logo_yayasan_path TEXT DEFAULT '';
