-- The religion of an exam targeted by religion.
ALTER TABLE ujian ADD COLUMN IF NOT EXISTS agama VARCHAR(50);
