-- A level may be deleted while groups still name it: such a group keeps its
-- level_id, which then names no level, and is listed without one. The
-- reference from groups to levels goes, under whatever name it was created.
DO $$
DECLARE
    fk name;
BEGIN
    FOR fk IN
        SELECT conname FROM pg_constraint
        WHERE conrelid = 'groups'::regclass AND confrelid = 'levels'::regclass AND contype = 'f'
    LOOP
        EXECUTE format('ALTER TABLE groups DROP CONSTRAINT %I', fk);
    END LOOP;
END $$;
