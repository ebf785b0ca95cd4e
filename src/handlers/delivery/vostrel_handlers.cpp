// The lockdown client's device API (heartbeats, events, self-block, command
// polling) and the staff side of it (queuing a command, the online devices,
// the key of the encrypted kiosk configuration).
#include <fmt/format.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "config/console.h"
#include "config/env.h"
#include "config/timezone.h"
#include "db/pool.h"
#include "exam/auto_block.h"
#include "handlers/admin/privilege.h"
#include "handlers/delivery/keamanan_settings.h"
#include "handlers/delivery/vostrel_device_id.h"
#include "handlers/delivery/vostrel_handlers.h"
#include "handlers/routes.h"
#include "middleware/auth.h"
#include "web/bind.h"
#include "web/http.h"

namespace {
void vostrelHeartbeat(web::Context& c);
void vostrelEvent(web::Context& c);
void vostrelSelfBlock(web::Context& c);
void vostrelGetCommand(web::Context& c);
void adminSendVostrelCommand(web::Context& c);
void adminGetVostrelSessions(web::Context& c);
void adminGetKioskKey(web::Context& c);
void loadKioskKey();
}  // namespace

// The device routes sit behind the student session check, and their handlers act for c.siswaID,
// not for a student named in the request. The staff routes use the admin check.
void RegisterVostrelRoutes(web::App& app) {
    auto device = app.group("/api/vostrel", {middleware::SiswaAuth});
    device.post("/heartbeat", vostrelHeartbeat);
    device.post("/event", vostrelEvent);
    device.post("/self-block", vostrelSelfBlock);
    device.get("/command", vostrelGetCommand);
    auto staff = app.group("/api/admin/vostrel", {middleware::AdminAuth});
    staff.post("/command", adminSendVostrelCommand);
    staff.get("/sessions", adminGetVostrelSessions);
    staff.get("/kiosk-key", adminGetKioskKey);
    // Has to finish before requests are served, because the handlers read the key without a lock.
    loadKioskKey();
}

// One queue for the whole process, created on first use. Access to its map must hold
// vostrelCommandMu. It lives in memory, so pending commands do not survive a restart.
VostrelCommands& vostrelCommands() {
    static VostrelCommands v;
    return v;
}

// vostrelEvent refuses any other name before it counts or logs a violation.
const std::set<std::string>& validVostrelEventTypes() {
    static const std::set<std::string> s = {"kiosk_escape", "split_screen",     "floating_app",      "notification_pull",
                                            "app_killed",   "screen_off",       "screenshot_attempt"};
    return s;
}

// The error text in adminSendVostrelCommand spells out these names, so both must change together.
const std::set<std::string>& validAdminCommands() {
    static const std::set<std::string> s = {"warn_popup", "force_reload", "remote_logout", "force_submit"};
    return s;
}

namespace {

// A staff command waiting for its device's next poll.
struct VostrelCommand {
    std::string command;
    std::optional<web::Json> payload;  // passed through unchanged
    std::string createdAt;             // RFC 3339, server time of queuing
};

// Serves as the stored form in the queue and as the reply to the polling device, so a change here
// alters both.
web::Json toJson(const VostrelCommand& cmd) {
    return web::Json{{"command", cmd.command},
                     {"payload", cmd.payload ? *cmd.payload : web::Json(nullptr)},
                     {"created_at", cmd.createdAt}};
}

// Reverses toJson: the null written for an absent payload reads back as no payload, so a command
// passes through the queue unchanged.
VostrelCommand commandFromJson(const web::Json& j) {
    VostrelCommand cmd;
    cmd.command = j.value("command", "");
    if (j.contains("payload") && !j["payload"].is_null()) cmd.payload = j["payload"];
    cmd.createdAt = j.value("created_at", "");
    return cmd;
}

// Replaces any command the device has not fetched yet.
void setVostrelCommand(const std::string& deviceID, const VostrelCommand& cmd) {
    // Serialized before the lock is taken, so the mutex is held only for the map update.
    std::string text = toJson(cmd).dump();
    auto& q = vostrelCommands();
    std::lock_guard lock(q.vostrelCommandMu);
    q.vostrelCommandQueue[deviceID] = std::move(text);
}

// Takes the device's pending command out of the queue.
std::optional<VostrelCommand> popVostrelCommand(const std::string& deviceID) {
    // Finding, moving out and erasing happen under one lock, so of two polls at the same time only
    // one gets the command. Parsing waits until the lock is released. Once taken, the command is
    // gone, even if the reply does not reach the device.
    std::string text;
    {
        auto& q = vostrelCommands();
        std::lock_guard lock(q.vostrelCommandMu);
        auto it = q.vostrelCommandQueue.find(deviceID);
        if (it == q.vostrelCommandQueue.end()) return std::nullopt;
        text = std::move(it->second);
        q.vostrelCommandQueue.erase(it);
    }
    return commandFromJson(web::Json::parse(text));
}

// Reads of client bodies: a value of the wrong type reads as missing.
template <class Read>
auto lenient(const std::optional<web::Json>& body, Read read, decltype(read(web::Json())) def) {
    // The default has the reader's own result type, so a "" passed for a string reader is already
    // a std::string and all the returns agree.
    if (!body || !body->is_object()) return def;
    try {
        return read(*body);
    } catch (const web::BindError&) {
        return def;
    }
}

std::string nowRfc3339() { return config::rfc3339FromDb(config::formatDbTimestamp(config::nowLocal())); }

constexpr const char* kRunningAttemptExamSQL =
    "SELECT ujian_id FROM peserta_ujian WHERE siswa_id = $1 AND status = 'ongoing' ORDER BY id DESC LIMIT 1";

// The exam of the student's newest running attempt; 0 when none or the
// lookup failed.
int runningAttemptExam(db::Pool& pool, int siswaID) {
    try {
        db::Result r = pool.query(kRunningAttemptExamSQL, siswaID);
        return r.empty() ? 0 : r[0][0].asInt();
    } catch (const db::Error&) {
        return 0;
    }
}

// One row per device. A heartbeat from another student moves the device to that student, which
// also decides who may fetch its commands (see deviceBelongsTo). connected_at is missing from the
// update list on purpose of the upsert's effect: it keeps the time of the device's first
// heartbeat.
constexpr const char* kUpsertDeviceSQL = R"(
INSERT INTO vostrel_sessions (siswa_id, device_id, kiosk_active, battery_level, last_seen_at, connected_at)
VALUES ($1, $2, $3, $4, NOW(), NOW())
ON CONFLICT (device_id) DO UPDATE SET
    siswa_id = EXCLUDED.siswa_id,
    kiosk_active = EXCLUDED.kiosk_active,
    battery_level = EXCLUDED.battery_level,
    last_seen_at = EXCLUDED.last_seen_at)";

// Registers that a device is alive and whose it is. It tolerates a bad body: fields are read one
// by one with defaults, and only a device without any id is refused. The row written here feeds
// both the command polling and the staff list of online devices.
void vostrelHeartbeat(web::Context& c) {
    const auto body = c.jsonBody();
    std::string deviceID = lenient(
        body, [](const web::Json& b) { return web::getString(b, "device_id"); }, "");
    const bool kioskActive = lenient(
        body, [](const web::Json& b) { return web::getBool(b, "kiosk_active"); }, false);
    const int battery = lenient(
        body, [](const web::Json& b) { return web::getInt(b, "battery"); }, 0);
    // A body that does not bind as a whole (any value of the wrong type) gives
    // no device id; the headers name the device then.
    const bool bound = lenient(
        body,
        [](const web::Json& b) {
            // These three reads are made only for their type checks; the values were taken above.
            web::optString(b, "device_id");
            web::optBool(b, "kiosk_active");
            web::getInt(b, "battery");
            return true;
        },
        false);
    // For a body with device_id "tab-1" and the battery as the text "80", the battery becomes 0,
    // kiosk_active is still used, but "tab-1" is dropped and the headers must name the device. A
    // body that binds but has an empty id takes the same path.
    if (!bound || deviceID.empty()) deviceID = ExtractVostrelDeviceID(c);
    if (deviceID.empty()) {
        c.error(400, "device_id diperlukan");
        return;
    }
    try {
        c.db->query(kUpsertDeviceSQL, c.siswaID.value_or(0), deviceID, kioskActive, battery);
    } catch (const db::Error& e) {
        config::logLine(std::string("vostrelHeartbeat DB error: ") + e.what());
        c.error(500, "Gagal update sesi");
        return;
    }
    // Sent as whole seconds since the Unix epoch, independent of the application's time zone.
    const auto now = std::chrono::system_clock::now();
    c.json(200, web::Json{
                    {"ok", true},
                    {"server_time", std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count()}});
}

// Turns a client event into a counted violation and possibly a block. Unlike the heartbeat it
// rejects a body with a wrong type outright. The order matters: the type is checked, the exam
// found, the violation recorded, and only the resulting count is held against the security
// settings.
void vostrelEvent(web::Context& c) {
    const auto body = c.jsonBody();
    std::string eventType, detail;
    long long ujianID = 0;
    try {
        if (!body || !body->is_object()) throw web::BindError("not an object");
        eventType = web::getString(*body, "event_type");
        detail = web::getString(*body, "detail");
        ujianID = web::optInt(*body, "ujian_id").value_or(0);
        web::optString(*body, "device_id");  // type check only
    } catch (const web::BindError&) {
        c.error(400, "Invalid request");
        return;
    }
    if (!validVostrelEventTypes().contains(eventType)) {
        c.error(400, fmt::format("Event type '{}' tidak dikenal", eventType));
        return;
    }
    const int siswaID = c.siswaID.value_or(0);
    // A missing exam id and an explicit 0 are the same: the student's newest running attempt then
    // supplies the exam.
    if (ujianID == 0) ujianID = runningAttemptExam(*c.db, siswaID);
    if (ujianID == 0) {
        config::logLine(
            fmt::format("⚠️  Vostrel event '{}' dari siswa {} tapi tidak ada ujian aktif", eventType, siswaID));
        // Answered as a success with a warning; without an exam nothing is recorded or counted.
        c.json(200, web::Json{{"ok", true}, {"warning", "no_active_exam"}});
        return;
    }

    std::string error;  // an attempt that was not counted is taken as 0 and not reported
    const int count = recordViolation(*c.db, ujianID, siswaID, eventType, detail, "vostrel", error).value_or(0);

    bool blocked = false;
    if (count > 0) {  // no attempt row counted nothing and so blocks nobody
        const models::Keamanan k = readKeamanan(*c.db);
        // Built before the outcome is known because applyAutoBlock takes it as input. A third
        // split_screen event with a limit of 3 reads "Autoblock [Vostrel]: split_screen (3/3
        // pelanggaran)".
        const std::string reason =
            fmt::format("Autoblock [Vostrel]: {} ({}/{} pelanggaran)", eventType, count, k.maxViolations);
        // The decision lies in applyAutoBlock, which gets the switch, the count and the limit.
        // This handler only reports the result.
        blocked = applyAutoBlock(*c.db, siswaID, k.autoblockEnabled, count, k.maxViolations, reason).blocked;
        if (blocked) config::logLine(fmt::format("🚫 [Vostrel] Siswa {} diblokir: {}", siswaID, reason));
    }
    c.json(200, web::Json{{"ok", true}, {"violation_count", count}, {"blocked", blocked}});
}

constexpr const char* kDefaultSelfBlockReason = "Diblokir otomatis: keluar mode ujian [Vostrel]";
// The log row takes its exam from the newest running attempt. With no running attempt the SELECT
// is empty, so nothing is inserted and no error arises.
constexpr const char* kLogKioskEscapeSQL = R"(
INSERT INTO violation_log (ujian_id, siswa_id, type, detail, source, created_at)
SELECT ujian_id, siswa_id, 'kiosk_escape', $2, 'vostrel', NOW()
FROM peserta_ujian WHERE siswa_id = $1 AND status = 'ongoing' ORDER BY id DESC LIMIT 1)";

// Blocks at once whatever the settings; the attempt's counter stays.
void vostrelSelfBlock(web::Context& c) {
    // Read leniently, so a missing or malformed body still leads to a block, with the default
    // reason.
    std::string reason = lenient(
        c.jsonBody(), [](const web::Json& b) { return web::getString(b, "reason"); }, "");
    if (reason.empty()) reason = kDefaultSelfBlockReason;
    const int siswaID = c.siswaID.value_or(0);
    // Only a failure of the block itself gives a 500. The log row follows in its own try block, so
    // that trouble with logging cannot report a completed block as failed.
    try {
        blockSiswa(*c.db, siswaID, reason);
    } catch (const db::Error& e) {
        config::logLine(std::string("vostrelSelfBlock DB error: ") + e.what());
        c.error(500, "Gagal memblokir");
        return;
    }
    try {
        c.db->query(kLogKioskEscapeSQL, siswaID, reason);
    } catch (const db::Error&) {
        // The block stands without its log row.
    }
    config::logLine(fmt::format("🚨 [Vostrel] Siswa {} self-blocked: {}", siswaID, reason));
    c.json(200, web::Json{{"ok", true}, {"blocked", true}});
}

constexpr const char* kDeviceOwnerSQL = "SELECT siswa_id FROM vostrel_sessions WHERE device_id = $1";

// Only the student who sent the device's latest heartbeat takes its command.
bool deviceBelongsTo(db::Pool& pool, const std::string& deviceID, int siswaID) {
    try {
        db::Result r = pool.query(kDeviceOwnerSQL, deviceID);
        // An unknown device, one without a student and a failed lookup all count as not owned. The
        // NULL test must stand before asInt.
        return !r.empty() && !r[0][0].isNull() && r[0][0].asInt() == siswaID;
    } catch (const db::Error&) {
        return false;
    }
}

// The device id comes from the query string or, failing that, from the headers. A device that
// belongs to another student gets the same null command as an empty queue, and its pending command
// stays where it is.
void vostrelGetCommand(web::Context& c) {
    std::string deviceID = c.req.query("device_id");
    if (deviceID.empty()) deviceID = ExtractVostrelDeviceID(c);
    std::optional<VostrelCommand> cmd;
    // Ownership has to be tested before the pop, because popping removes the command; the other
    // way round a wrong caller would use up a command meant for someone else.
    if (!deviceID.empty() && deviceBelongsTo(*c.db, deviceID, c.siswaID.value_or(0))) cmd = popVostrelCommand(deviceID);
    if (!cmd) {
        c.json(200, web::Json{{"command", nullptr}});
        return;
    }
    c.json(200, toJson(*cmd));
}

constexpr const char* kVostrelMonitorPage = "/admin/monitor";

// Only queues the command; the device fetches it with its next poll. Whether the device is online
// or known is not checked, so a command for an unknown id simply waits in the queue.
void adminSendVostrelCommand(web::Context& c) {
    if (!checkPagePrivilege(c, kVostrelMonitorPage)) return;
    const auto body = c.jsonBody();
    std::string deviceID, command;
    std::optional<web::Json> payload;
    try {
        if (!body || !body->is_object()) throw web::BindError("not an object");
        deviceID = web::getString(*body, "device_id");
        command = web::getString(*body, "command");
        auto it = body->find("payload");
        // A null payload counts as absent; anything else must be an object.
        if (it != body->end() && !it->is_null()) {
            if (!it->is_object()) throw web::BindError("payload: expected object");
            payload = *it;
        }
    } catch (const web::BindError&) {
        // Clearing the id sends a malformed body into the check below, which gives it the same 400
        // as a missing field.
        deviceID.clear();
    }
    if (deviceID.empty() || command.empty()) {
        c.error(400, "device_id dan command diperlukan");
        return;
    }
    if (!validAdminCommands().contains(command)) {
        c.error(400, fmt::format("Command '{}' tidak dikenal. Tersedia: warn_popup, force_reload, remote_logout, "
                                 "force_submit",
                                 command));
        return;
    }
    setVostrelCommand(deviceID, VostrelCommand{command, payload, nowRfc3339()});
    config::logLine(fmt::format("📡 Admin '{}' mengirim command '{}' ke device '{}'", c.userName, command, deviceID));
    c.json(200, web::Json{{"ok", true},
                          {"message", fmt::format("Command '{}' diantri untuk device '{}'", command, deviceID)}});
}

// An online device with the student who sent its latest heartbeat.
struct Session {
    int id = 0;
    std::string deviceID;
    bool kioskActive = false;
    // -1 stands for a level that is not known: the query puts it in place of NULL.
    int batteryLevel = -1;
    std::string lastSeenAt;   // timestamptz text
    std::string connectedAt;  // timestamptz text
    int siswaID = 0;
    std::string nama;
    // The number the student logs in with (siswa.siswa_id), while siswaID above is the row id.
    std::string nis;
    long long secondsAgo = 0;
};

// These times carry a zone, unlike the exam times, and so need the Tz conversion.
web::Json toJson(const Session& s) {
    return web::Json{{"id", s.id},
                     {"device_id", s.deviceID},
                     {"kiosk_active", s.kioskActive},
                     {"battery_level", s.batteryLevel},
                     {"last_seen_at", config::rfc3339FromDbTz(s.lastSeenAt)},
                     {"connected_at", config::rfc3339FromDbTz(s.connectedAt)},
                     {"siswa_id", s.siswaID},
                     {"nama", s.nama},
                     {"nis", s.nis},
                     {"seconds_ago", s.secondsAgo}};
}

// Online means a heartbeat within the last 90 seconds: a device seen 30.4 seconds ago is listed
// with seconds_ago 30, one seen 91 seconds ago is not. The heartbeat is stamped and compared with
// the database's NOW(), so the application server's clock plays no part. The inner join drops
// devices whose student row is gone.
constexpr const char* kOnlineDevicesSQL = R"(
SELECT vs.id, vs.device_id, COALESCE(vs.kiosk_active, false) AS kiosk_active,
       COALESCE(vs.battery_level, -1) AS battery_level, vs.last_seen_at, vs.connected_at,
       s.id AS siswa_id, s.nama, s.siswa_id AS nis,
       ROUND(EXTRACT(EPOCH FROM (NOW() - vs.last_seen_at)))::bigint AS seconds_ago
FROM vostrel_sessions vs
JOIN siswa s ON s.id = vs.siswa_id
WHERE vs.last_seen_at >= NOW() - INTERVAL '90 seconds'
ORDER BY vs.last_seen_at DESC, vs.id DESC)";

// The query and the reading of its rows share one try block, so an error in any row gives a 500
// and not a shortened list.
void adminGetVostrelSessions(web::Context& c) {
    web::Json data = web::Json::array();
    try {
        for (const auto& row : c.db->query(kOnlineDevicesSQL)) {
            Session s;
            s.id = row["id"].asInt();
            s.deviceID = row["device_id"].str();
            s.kioskActive = row["kiosk_active"].asBool();
            s.batteryLevel = row["battery_level"].asInt();
            s.lastSeenAt = row["last_seen_at"].str();
            s.connectedAt = row["connected_at"].str();
            s.siswaID = row["siswa_id"].asInt();
            s.nama = row["nama"].str();
            s.nis = row["nis"].str();
            s.secondsAgo = row["seconds_ago"].asInt64();
            data.push_back(toJson(s));
        }
    } catch (const db::Error& e) {
        config::logLine(std::string("adminGetVostrelSessions error: ") + e.what());
        c.error(500, "Gagal mengambil data sesi");
        return;
    }
    // Taken before data is moved into the reply; afterwards the size would no longer be that of
    // the list.
    const std::size_t total = data.size();
    c.json(200, web::Json{{"data", std::move(data)}, {"total", total}});
}

// The AES key and IV of the kiosk configuration. The lockdown clients hold
// the same values, so there is no built-in default: without both settings the
// staff page can only make the plain QR code. Set once at start-up, before
// any request is served, and only read afterwards.
struct KioskKey {
    std::string key;
    std::string iv;
};

// Both are lower bounds only: a longer value is accepted and handed out whole. They count bytes,
// which equal characters here because printableAscii refuses anything wider.
constexpr std::size_t kKioskKeyMinLength = 32;  // AES-256
constexpr std::size_t kKioskIvMinLength = 16;   // one AES block

// Empty until loadKioskKey has stored a valid pair. It has no lock and relies on not being written
// once requests are running.
std::optional<KioskKey>& kioskKey() {
    static std::optional<KioskKey> k;
    return k;
}

// Accepts space (0x20) to tilde (0x7e). As unsigned char, a UTF-8 byte such as 0xC3 compares as
// 195 and is refused. An empty string passes, so the length must be checked separately, as
// loadKioskKey does.
bool printableAscii(const std::string& s) {
    for (unsigned char ch : s)
        if (ch < 0x20 || ch > 0x7e) return false;
    return true;
}

// Key and IV are accepted only as a pair: a key of 32 characters with an IV of 15 leaves both
// unset and logs the warning. The server still starts, and adminGetKioskKey then answers 404.
void loadKioskKey() {
    std::string key = config::env("VOSTREL_CONFIG_KEY");
    std::string iv = config::env("VOSTREL_CONFIG_IV");
    if (key.size() >= kKioskKeyMinLength && iv.size() >= kKioskIvMinLength && printableAscii(key) &&
        printableAscii(iv)) {
        kioskKey() = KioskKey{std::move(key), std::move(iv)};
        return;
    }
    kioskKey().reset();
    config::warning(
        "VOSTREL_CONFIG_KEY (min. 32 karakter) dan VOSTREL_CONFIG_IV (min. 16 karakter) belum diatur; "
        "QR dan file .cfg terenkripsi untuk Vostrel tidak dapat dibuat");
}

// Admins only, whatever the page privileges say: with the key anyone can read
// the exit password out of every configuration.
void adminGetKioskKey(web::Context& c) {
    // Set before any reply, so refusals carry it too. It tells browsers and proxies not to keep a
    // copy of the key.
    c.setHeader("Cache-Control", "no-store");
    // Narrower than the group's staff check: a staff member who passed that one but has another
    // role is stopped here, before the key is looked at.
    if (c.userRole != "admin") {
        c.error(403, "Akses ditolak");
        return;
    }
    const auto& k = kioskKey();
    if (!k) {
        c.error(404, "Kunci konfigurasi Vostrel belum diatur");
        return;
    }
    c.json(200, web::Json{{"key", k->key}, {"iv", k->iv}});
}

}  // namespace
