-- Base schema: people, master data, settings, question banks, exams,
-- attempts, answers and the audit trail. Later scripts add the rest.

CREATE TABLE IF NOT EXISTS users (
    id            SERIAL PRIMARY KEY,
    nama          TEXT NOT NULL,
    email         TEXT NOT NULL UNIQUE,
    password_hash TEXT NOT NULL,
    role          TEXT NOT NULL,
    created_at    TIMESTAMP NOT NULL DEFAULT NOW(),
    last_login    TIMESTAMP
);

CREATE TABLE IF NOT EXISTS levels (
    id         SERIAL PRIMARY KEY,
    code       TEXT NOT NULL,
    nama       TEXT NOT NULL,
    created_at TIMESTAMP NOT NULL DEFAULT NOW()
);

-- A level that still has groups cannot be deleted.
CREATE TABLE IF NOT EXISTS groups (
    id         SERIAL PRIMARY KEY,
    level_id   INTEGER NOT NULL REFERENCES levels (id),
    code       TEXT NOT NULL CONSTRAINT groups_code_key UNIQUE,
    nama       TEXT NOT NULL,
    created_at TIMESTAMP NOT NULL DEFAULT NOW()
);

CREATE TABLE IF NOT EXISTS programs (
    id   SERIAL PRIMARY KEY,
    code TEXT NOT NULL,
    nama TEXT NOT NULL
);

CREATE TABLE IF NOT EXISTS mapel (
    id         SERIAL PRIMARY KEY,
    code       TEXT NOT NULL,
    nama       TEXT NOT NULL,
    kategori   TEXT,
    program_id INTEGER REFERENCES programs (id) ON DELETE SET NULL,
    created_at TIMESTAMP NOT NULL DEFAULT NOW()
);

CREATE TABLE IF NOT EXISTS siswa (
    id               SERIAL PRIMARY KEY,
    siswa_id         TEXT NOT NULL UNIQUE,
    nama             TEXT NOT NULL,
    password_plain   TEXT NOT NULL,
    level_id         INTEGER REFERENCES levels (id) ON DELETE SET NULL,
    group_id         INTEGER REFERENCES groups (id) ON DELETE SET NULL,
    program_id       INTEGER REFERENCES programs (id) ON DELETE SET NULL,
    agama            TEXT,
    status           TEXT NOT NULL,
    blocked_reason   TEXT,
    blocked_at       TIMESTAMP,
    photo_path       TEXT,
    sesi             TEXT,
    last_activity    TIMESTAMP,
    current_activity TEXT,
    created_at       TIMESTAMP NOT NULL DEFAULT NOW(),
    updated_at       TIMESTAMP NOT NULL DEFAULT NOW()
);

-- Single-row settings tables (row id 1).
CREATE TABLE IF NOT EXISTS lembaga (
    id         INTEGER PRIMARY KEY,
    nama       TEXT,
    alamat     TEXT,
    logo_path  TEXT,
    kop_path   TEXT,
    updated_at TIMESTAMP
);

CREATE TABLE IF NOT EXISTS tampilan (
    id           INTEGER PRIMARY KEY,
    color_theme  TEXT,
    welcome_text TEXT,
    finish_text  TEXT,
    updated_at   TIMESTAMP
);

CREATE TABLE IF NOT EXISTS keamanan (
    id                         INTEGER PRIMARY KEY,
    autoblock_enabled          BOOLEAN,
    max_violations             INTEGER,
    logout_code_enabled        BOOLEAN,
    logout_code                TEXT,
    device_restriction_enabled BOOLEAN,
    allowed_user_agents        TEXT,
    updated_at                 TIMESTAMP
);

CREATE TABLE IF NOT EXISTS privilege (
    id         INTEGER PRIMARY KEY,
    config     JSONB,
    updated_at TIMESTAMP
);

CREATE TABLE IF NOT EXISTS bank_soal (
    id               SERIAL PRIMARY KEY,
    code             TEXT NOT NULL,
    title            TEXT NOT NULL,
    owner_id         INTEGER NOT NULL REFERENCES users (id),
    mapel_id         INTEGER REFERENCES mapel (id) ON DELETE SET NULL,
    is_active        BOOLEAN NOT NULL DEFAULT TRUE,
    soal_pg          INTEGER NOT NULL DEFAULT 0,
    soal_pgk         INTEGER NOT NULL DEFAULT 0,
    soal_essay       INTEGER NOT NULL DEFAULT 0,
    soal_isian       INTEGER NOT NULL DEFAULT 0,
    soal_benar       INTEGER NOT NULL DEFAULT 0,
    soal_matriks     INTEGER NOT NULL DEFAULT 0,
    soal_menjodohkan INTEGER NOT NULL DEFAULT 0,
    created_at       TIMESTAMP NOT NULL DEFAULT NOW(),
    updated_at       TIMESTAMP NOT NULL DEFAULT NOW()
);

CREATE TABLE IF NOT EXISTS bank_soal_collaborators (
    bank_soal_id INTEGER REFERENCES bank_soal (id) ON DELETE CASCADE,
    user_id      INTEGER REFERENCES users (id) ON DELETE CASCADE,
    PRIMARY KEY (bank_soal_id, user_id)
);

CREATE TABLE IF NOT EXISTS soal (
    id                SERIAL PRIMARY KEY,
    bank_id           INTEGER NOT NULL REFERENCES bank_soal (id),
    tipe_soal         TEXT NOT NULL,
    bobot             INTEGER DEFAULT 1,
    pertanyaan        TEXT NOT NULL,
    opsi              JSONB,
    kunci_jawaban     JSONB,
    pembahasan        TEXT,
    tingkat_kesulitan TEXT,
    parsial           BOOLEAN,
    is_active         BOOLEAN NOT NULL DEFAULT TRUE,
    created_by        INTEGER,
    created_at        TIMESTAMP NOT NULL DEFAULT NOW(),
    updated_at        TIMESTAMP NOT NULL DEFAULT NOW()
);

CREATE TABLE IF NOT EXISTS ujian (
    id                SERIAL PRIMARY KEY,
    title             TEXT NOT NULL,
    event_nama        TEXT,
    bank_id           INTEGER NOT NULL REFERENCES bank_soal (id),
    mapel_id          INTEGER REFERENCES mapel (id) ON DELETE SET NULL,
    start_time        TIMESTAMP NOT NULL,
    end_time          TIMESTAMP NOT NULL,
    durasi            INTEGER NOT NULL,
    sesi              TEXT NOT NULL,
    peserta_type      TEXT NOT NULL,
    use_token         BOOLEAN NOT NULL,
    min_durasi        INTEGER NOT NULL,
    is_randomized     BOOLEAN NOT NULL,
    randomize_opsi    BOOLEAN NOT NULL,
    allow_unanswered  BOOLEAN NOT NULL,
    show_score        BOOLEAN NOT NULL,
    show_explanation  BOOLEAN NOT NULL,
    is_active         BOOLEAN NOT NULL DEFAULT FALSE,
    status            TEXT NOT NULL DEFAULT 'draft',
    created_by        INTEGER NOT NULL REFERENCES users (id),
    created_at        TIMESTAMP NOT NULL DEFAULT NOW(),
    updated_at        TIMESTAMP NOT NULL DEFAULT NOW()
);

CREATE TABLE IF NOT EXISTS ujian_group (
    ujian_id INTEGER REFERENCES ujian (id) ON DELETE CASCADE,
    group_id INTEGER REFERENCES groups (id) ON DELETE CASCADE,
    PRIMARY KEY (ujian_id, group_id)
);

CREATE TABLE IF NOT EXISTS jadwal_collaborators (
    jadwal_id INTEGER REFERENCES ujian (id) ON DELETE CASCADE,
    user_id   INTEGER REFERENCES users (id) ON DELETE CASCADE,
    PRIMARY KEY (jadwal_id, user_id)
);

CREATE TABLE IF NOT EXISTS token (
    id         SERIAL PRIMARY KEY,
    token      TEXT NOT NULL,
    pemakai    INTEGER NOT NULL,
    is_active  BOOLEAN NOT NULL DEFAULT TRUE,
    created_at TIMESTAMP NOT NULL DEFAULT NOW(),
    expired_at TIMESTAMP NOT NULL
);

CREATE TABLE IF NOT EXISTS peserta_ujian (
    id              SERIAL PRIMARY KEY,
    ujian_id        INTEGER NOT NULL REFERENCES ujian (id),
    siswa_id        INTEGER NOT NULL REFERENCES siswa (id),
    token           TEXT,
    status          TEXT NOT NULL,
    started_at      TIMESTAMP,
    submitted_at    TIMESTAMP,
    created_at      TIMESTAMP NOT NULL DEFAULT NOW(),
    score           DOUBLE PRECISION,
    score_irt       DOUBLE PRECISION,
    violation_count INTEGER NOT NULL DEFAULT 0,
    UNIQUE (ujian_id, siswa_id)
);

CREATE TABLE IF NOT EXISTS jawaban_ujian (
    id           SERIAL PRIMARY KEY,
    ujian_id     INTEGER NOT NULL REFERENCES ujian (id),
    siswa_id     INTEGER NOT NULL REFERENCES siswa (id),
    soal_id      INTEGER NOT NULL REFERENCES soal (id),
    answer_text  TEXT,
    is_correct   BOOLEAN,
    nilai        DOUBLE PRECISION,
    is_submitted BOOLEAN NOT NULL DEFAULT FALSE,
    submitted_at TIMESTAMP,
    updated_at   TIMESTAMP,
    UNIQUE (ujian_id, siswa_id, soal_id)
);

CREATE TABLE IF NOT EXISTS audit_logs (
    id            SERIAL PRIMARY KEY,
    user_id       INTEGER,
    action        TEXT,
    resource_type TEXT,
    resource_id   INTEGER,
    details       JSONB,
    ip_address    TEXT,
    created_at    TIMESTAMP NOT NULL DEFAULT NOW()
);
