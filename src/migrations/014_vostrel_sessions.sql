-- Lockdown-client devices, and where a violation came from.
CREATE TABLE IF NOT EXISTS vostrel_sessions (
    id            SERIAL PRIMARY KEY,
    siswa_id      INTEGER REFERENCES siswa (id) ON DELETE CASCADE,
    device_id     TEXT NOT NULL UNIQUE,
    kiosk_active  BOOLEAN DEFAULT FALSE,
    battery_level INTEGER DEFAULT -1,
    last_seen_at  TIMESTAMP WITH TIME ZONE NOT NULL DEFAULT NOW(),
    connected_at  TIMESTAMP WITH TIME ZONE NOT NULL DEFAULT NOW()
);

CREATE INDEX IF NOT EXISTS idx_vostrel_sessions_siswa ON vostrel_sessions (siswa_id);
CREATE INDEX IF NOT EXISTS idx_vostrel_sessions_seen ON vostrel_sessions (last_seen_at DESC);

ALTER TABLE violation_log ADD COLUMN IF NOT EXISTS source VARCHAR(20) DEFAULT 'browser';

COMMENT ON COLUMN violation_log.type IS
    'Jenis pelanggaran. Browser: tab_switch, copy, context_menu, long_press. Vostrel: kiosk_escape, split_screen, floating_app, notification_pull, app_killed, screen_off, screenshot_attempt';
