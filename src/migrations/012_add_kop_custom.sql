-- Letterhead: the uploaded picture or one built from kop_custom.
ALTER TABLE lembaga
    ADD COLUMN IF NOT EXISTS kop_mode VARCHAR(10) NOT NULL DEFAULT 'upload',
    ADD COLUMN IF NOT EXISTS kop_custom JSONB;
