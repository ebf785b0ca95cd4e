-- Fractional question weights; the stored whole numbers carry over.
DO $$
BEGIN
    IF (SELECT format_type(atttypid, atttypmod) FROM pg_attribute
        WHERE attrelid = 'soal'::regclass AND attname = 'bobot' AND NOT attisdropped) <> 'numeric(6,2)' THEN
        ALTER TABLE soal
            ALTER COLUMN bobot DROP DEFAULT,
            ALTER COLUMN bobot TYPE NUMERIC(6, 2) USING bobot::NUMERIC(6, 2);
    END IF;
END
$$;

ALTER TABLE soal ALTER COLUMN bobot SET DEFAULT 1.00;
