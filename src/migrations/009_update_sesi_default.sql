-- Session slots: "Sesi 1" to "Sesi 10"; students without one get "Sesi 1".
UPDATE siswa SET sesi = 'Sesi 1' WHERE sesi IS NULL OR sesi = '';

DO $$
BEGIN
    IF NOT EXISTS (
        SELECT 1 FROM pg_constraint
        WHERE conname = 'check_sesi_valid' AND conrelid = 'siswa'::regclass
    ) THEN
        ALTER TABLE siswa ADD CONSTRAINT check_sesi_valid CHECK (sesi IN (
            'Sesi 1', 'Sesi 2', 'Sesi 3', 'Sesi 4', 'Sesi 5',
            'Sesi 6', 'Sesi 7', 'Sesi 8', 'Sesi 9', 'Sesi 10'));
    END IF;
END
$$;
