// The lockdown client's device API, spoken by the stand-in client: device
// identity and heartbeats, the online-device list, events with the automatic
// block, the self-block, and the command queue with its owner rule; and the
// staff read of the kiosk configuration key.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "delivery_fixtures.h"
#include "vostrel_client.h"

namespace {

using dfx::Json;
using kt::VostrelClient;
using Identity = VostrelClient::IdentityIn;

// Writes the single settings row with id 1, whether or not it exists yet. VostrelTest::SetUp
// deletes that row, so a test that needs the automatic block has to call this itself.
void setAutoblock(bool enabled, int limit) {
    dfx::pool().query(
        "INSERT INTO keamanan (id, autoblock_enabled, max_violations) VALUES (1, $1, $2) "
        "ON CONFLICT (id) DO UPDATE SET autoblock_enabled = $1, max_violations = $2",
        enabled, limit);
}

// Device rows are not cleared between tests, and a device id maps to one row. A fresh name keeps a
// test from taking over the row of another.
std::string deviceName() { return dfx::uniq("dev-"); }

// A device row as stored. The times are kept as database text and are only compared for being
// equal or different.
struct DeviceRow {
    bool exists = false;
    int siswaID = 0;
    bool kiosk = false;
    int battery = 0;
    std::string connectedAt, lastSeenAt;
};

// An unknown device gives the defaults with exists set to false. Otherwise the values are filled
// in by position, so the SELECT columns must stay in the order of the struct's fields.
DeviceRow deviceRow(const std::string& deviceID) {
    auto r = dfx::pool().query(
        "SELECT siswa_id, kiosk_active, battery_level, connected_at::text, last_seen_at::text FROM vostrel_sessions "
        "WHERE device_id = $1",
        deviceID);
    if (r.empty()) return {};
    return {true, r[0][0].asInt(), r[0][1].asBool(), r[0][2].asInt(), r[0][3].str(), r[0][4].str()};
}

// Counts the log rows of the student over all exams, which also catches an event logged against
// the wrong exam.
int logRows(int siswaID) {
    return dfx::pool().query("SELECT COUNT(*) FROM violation_log WHERE siswa_id = $1", siswaID)[0][0].asInt();
}

// Reads the first row without checking for one, so the student must have a participant row for
// this exam. Where there is none, the tests use logRows and blockOf instead.
int violationCount(int ujianID, int siswaID) {
    return dfx::pool()
        .query("SELECT violation_count FROM peserta_ujian WHERE ujian_id = $1 AND siswa_id = $2", ujianID,
               siswaID)[0][0]
        .asInt();
}

// The account state of a student. A reason that is NULL in the database reads as the empty text.
struct Blocked {
    std::string status;
    std::string reason;
};
Blocked blockOf(int siswaID) {
    auto r = dfx::pool().query("SELECT status, COALESCE(blocked_reason, '') FROM siswa WHERE id = $1", siswaID);
    return {r[0][0].str(), r[0][1].str()};
}

// A student with a session, and a client on a fresh device.
struct Student {
    dfx::Siswa siswa;
    kt::HttpClient http;
    VostrelClient device;
};
// The default device name is evaluated at each call, so every student made without one gets a
// device of its own. Passing the same name twice puts two students on one device. The first
// argument chooses whether the client names its device in the body, the user agent or the header.
Student student(Identity where = Identity::UserAgent, const std::string& deviceID = deviceName()) {
    auto s = dfx::siswa();
    auto http = dfx::sessionOf(s.id);
    return {s, http, VostrelClient(http, deviceID, where)};
}

// A null payload is left out of the request altogether instead of being sent as null.
// PayloadPassesThroughOrIsNull relies on this to queue a command without a payload.
kt::HttpResponse queue(kt::HttpClient& admin, const std::string& deviceID, const std::string& command,
                       const Json& payload = nullptr) {
    Json body{{"device_id", deviceID}, {"command", command}};
    if (!payload.is_null()) body["payload"] = payload;
    return admin.post("/api/admin/vostrel/command", body);
}

class VostrelTest : public ::testing::Test {
protected:
    // Each test begins without any autoblock settings, so a limit set by one test cannot block the
    // students of the next.
    void SetUp() override { dfx::pool().query("DELETE FROM keamanan"); }
    kt::HttpClient admin = kt::suite().admin();
};

// ------------------------------------------------------------ heartbeats

TEST_F(VostrelTest, HeartbeatTakesTheDeviceIdFromBodyUserAgentOrHeader) {
    // The markers @B, @U and @H stand for the id in the body, the user agent and the header, tried
    // in that order. A body with a value of the wrong type is dropped whole, including its valid
    // device_id. A user agent ending in a bare "DeviceID/" counts as naming an empty device, so
    // the header is not consulted and the heartbeat is refused.
    struct Case {
        const char* name;
        std::string body;
        kt::HttpClient::Headers headers;
        std::string device;  // "" = refused with 400
    } cases[] = {
        {"body", R"({"device_id":"@B","kiosk_active":true,"battery":80})", {}, "@B"},
        {"body wins over user agent", R"({"device_id":"@B","battery":80})", {{"User-Agent", "K DeviceID/@U"}}, "@B"},
        {"user agent without body", "", {{"User-Agent", "Mozilla/5.0 VostrelKiosk/3.2 DeviceID/@U"}}, "@U"},
        {"user agent, unreadable body", "{oops", {{"User-Agent", "K DeviceID/@U"}}, "@U"},
        {"value of the wrong type: the header names the device", R"({"device_id":"@B","battery":"80"})",
         {{"X-Vostrel-Device-ID", "@H"}}, "@H"},
        {"value of the wrong type, no header", R"({"device_id":"@B","kiosk_active":"ya"})", {}, ""},
        {"empty id in body falls back", R"({"device_id":""})", {{"X-Vostrel-Device-ID", "@H"}}, "@H"},
        {"header only", "", {{"X-Vostrel-Device-ID", "@H"}}, "@H"},
        {"user agent before header", "", {{"User-Agent", "K DeviceID/@U"}, {"X-Vostrel-Device-ID", "@H"}}, "@U"},
        {"bare prefix hides the header", "", {{"User-Agent", "K DeviceID/"}, {"X-Vostrel-Device-ID", "@H"}}, ""},
        {"neither", R"({"kiosk_active":true})", {{"User-Agent", "Mozilla/5.0 Chrome/120"}}, ""},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto s = dfx::siswa();
        auto http = dfx::sessionOf(s.id);
        // Unique ids per case: replace the markers with fresh names.
        const std::string tag = kt::randomHex(4);
        // Replaces the first occurrence of each marker, so "@B" becomes "B-" followed by the tag.
        // The tag is fixed for the case, so the id placed in the request and the id expected in
        // the database come out the same.
        auto mark = [&](std::string v) {
            for (auto m : {"@B", "@U", "@H"}) {
                auto at = v.find(m);
                if (at != std::string::npos) v.replace(at, 2, std::string(m + 1) + "-" + tag);
            }
            return v;
        };
        kt::HttpClient::Headers headers{{"Content-Type", "application/json"}};
        for (auto& [k, v] : tc.headers) headers.emplace_back(k, mark(v));
        // Sent as a raw request, since several cases need a malformed body or two competing ids
        // that a normal client call would not produce.
        auto r = http.request("POST", "/api/vostrel/heartbeat", mark(tc.body), headers);
        if (tc.device.empty()) {
            EXPECT_EQ(r.status, 400) << r.body;
            EXPECT_EQ(r.json(), (Json{{"error", "device_id diperlukan"}}));
            // The student was made for this case, so a count of zero shows that the refused
            // heartbeat stored nothing under any device name.
            EXPECT_EQ(
                dfx::pool().query("SELECT COUNT(*) FROM vostrel_sessions WHERE siswa_id = $1", s.id)[0][0].asInt(), 0);
            continue;
        }
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["ok"], true);
        DeviceRow row = deviceRow(mark(tc.device));
        EXPECT_TRUE(row.exists) << mark(tc.device);
        EXPECT_EQ(row.siswaID, s.id);
    }
}

// Sends one full heartbeat and then one carrying just the device id. The second shows that missing
// values overwrite the stored ones and do not leave them as they were.
TEST_F(VostrelTest, HeartbeatStoresTheDeviceStateAndServerTime) {
    auto st = student(Identity::Body);
    auto r = st.device.heartbeat(true, 64);
    ASSERT_EQ(r.status, 200) << r.body;
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    ASSERT_TRUE(r.json()["server_time"].is_number_integer());
    EXPECT_LT(std::llabs(r.json()["server_time"].get<long long>() - now), 3600);  // seconds, not milliseconds
    DeviceRow row = deviceRow(st.device.deviceID());
    EXPECT_TRUE(row.kiosk);
    EXPECT_EQ(row.battery, 64);

    // A heartbeat without the values stores false and 0.
    ASSERT_EQ(st.http.post("/api/vostrel/heartbeat", Json{{"device_id", st.device.deviceID()}}).status, 200);
    row = deviceRow(st.device.deviceID());
    EXPECT_FALSE(row.kiosk);
    EXPECT_EQ(row.battery, 0);
}

TEST_F(VostrelTest, OneDeviceTwoStudentsKeepsOneRowNamingTheLatest) {
    const std::string dev = deviceName();
    // The two students name the same device in different ways, by user agent and by header. Both
    // must still lead to one row.
    auto first = student(Identity::UserAgent, dev);
    auto second = student(Identity::Header, dev);
    ASSERT_EQ(first.device.heartbeat(true, 90).status, 200);
    // Moves both times back by an hour so that a change can be seen without waiting. NOW() is
    // constant within a statement, so the two columns become equal, and the later comparison of
    // lastSeenAt with connected shows whether the second heartbeat moved it.
    dfx::pool().query(
        "UPDATE vostrel_sessions SET connected_at = NOW() - INTERVAL '1 hour', last_seen_at = NOW() - INTERVAL '1 "
        "hour' "
        "WHERE device_id = $1",
        dev);
    const std::string connected = deviceRow(dev).connectedAt;
    ASSERT_EQ(second.device.heartbeat(false, 30).status, 200);

    EXPECT_EQ(dfx::pool().query("SELECT COUNT(*) FROM vostrel_sessions WHERE device_id = $1", dev)[0][0].asInt(), 1);
    DeviceRow row = deviceRow(dev);
    // The row passes to the student heard from last, while connected_at keeps the time of the
    // first contact with the device.
    EXPECT_EQ(row.siswaID, second.siswa.id);
    EXPECT_EQ(row.connectedAt, connected);
    EXPECT_NE(row.lastSeenAt, connected);
    EXPECT_FALSE(row.kiosk);
    EXPECT_EQ(row.battery, 30);
}

TEST_F(VostrelTest, OnlineDevicesAreThoseHeardFromInTheLast90Seconds) {
    auto recent = student();
    auto older = student();
    auto silent = student();
    for (auto* s : {&recent, &older, &silent}) ASSERT_EQ(s->device.heartbeat(true, 50).status, 200);
    // At 40 seconds the device has 50 seconds to spare before it would drop out of the list. The
    // silent one, at 91, is already past the limit and only gets older, so a slow machine cannot
    // change either result.
    dfx::pool().query("UPDATE vostrel_sessions SET last_seen_at = NOW() - INTERVAL '40 seconds' WHERE device_id = $1",
                      older.device.deviceID());
    dfx::pool().query("UPDATE vostrel_sessions SET last_seen_at = NOW() - INTERVAL '91 seconds' WHERE device_id = $1",
                      silent.device.deviceID());

    // The server rounds the age at the moment of its own query, which may lie
    // a second or more after the update on a loaded machine: the age read
    // just before and just after the request bounds it.
    auto ageOfOlder = [&] {
        return dfx::pool()
            .query("SELECT ROUND(EXTRACT(EPOCH FROM (NOW() - last_seen_at)))::bigint FROM vostrel_sessions "
                   "WHERE device_id = $1",
                   older.device.deviceID())[0][0]
            .asInt64();
    };
    const long long olderAgeBefore = ageOfOlder();
    auto r = admin.get("/api/admin/vostrel/sessions");
    const long long olderAgeAfter = ageOfOlder();
    ASSERT_EQ(r.status, 200) << r.body;
    Json data = r.json()["data"];
    EXPECT_EQ(r.json()["total"], data.size());
    // The list may also hold devices that other tests used within the last 90 seconds, so the
    // expected order is checked on these three ids alone.
    std::vector<std::string> order;
    Json recentEntry;
    for (const auto& e : data) {
        const std::string dev = e["device_id"];
        if (dev == recent.device.deviceID() || dev == older.device.deviceID() || dev == silent.device.deviceID())
            order.push_back(dev);
        if (dev == recent.device.deviceID()) recentEntry = e;
    }
    // The silent device is missing, and the one heard from most recently comes first.
    EXPECT_EQ(order, (std::vector<std::string>{recent.device.deviceID(), older.device.deviceID()}));
    // Newest first over the whole list.
    for (std::size_t i = 1; i < data.size(); ++i)
        EXPECT_LE(data[i - 1]["seconds_ago"].get<long long>(), data[i]["seconds_ago"].get<long long>());

    // Compares the field names in the order they were sent, so a renamed, added or moved field is
    // noticed.
    std::vector<std::string> keys;
    for (const auto& [k, v] : recentEntry.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "device_id", "kiosk_active", "battery_level", "last_seen_at",
                                              "connected_at", "siswa_id", "nama", "nis", "seconds_ago"}));
    EXPECT_EQ(recentEntry["siswa_id"], recent.siswa.id);
    EXPECT_EQ(recentEntry["nis"], recent.siswa.nis);
    EXPECT_EQ(recentEntry["nama"], "Siswa " + recent.siswa.nis);
    EXPECT_EQ(recentEntry["kiosk_active"], true);
    EXPECT_EQ(recentEntry["battery_level"], 50);
    EXPECT_EQ(recentEntry["last_seen_at"].get<std::string>()[10], 'T');
    for (const auto& e : data) {
        if (e["device_id"] == older.device.deviceID()) {
            ASSERT_TRUE(e["seconds_ago"].is_number_integer()) << e;
            EXPECT_GE(olderAgeBefore, 40);
            EXPECT_GE(e["seconds_ago"].get<long long>(), olderAgeBefore);
            EXPECT_LE(e["seconds_ago"].get<long long>(), olderAgeAfter);
        }
    }
}

// ------------------------------------------------------------ events

TEST_F(VostrelTest, EventWithoutARunningExamStoresNothing) {
    auto st = student();
    int u = dfx::ujian(dfx::bank());
    dfx::peserta(u, st.siswa.id, "completed");  // finished attempts do not count as running
    auto r = st.device.event("split_screen", "dua aplikasi");
    ASSERT_EQ(r.status, 200) << r.body;
    // The answer has status 200 and "ok" even though nothing was stored. A caller learns this from
    // the warning alone.
    EXPECT_EQ(r.json(), (Json{{"ok", true}, {"warning", "no_active_exam"}}));
    EXPECT_EQ(logRows(st.siswa.id), 0);
    EXPECT_EQ(violationCount(u, st.siswa.id), 0);
}

TEST_F(VostrelTest, EventWithoutExamIdUsesTheNewestRunningAttempt) {
    auto st = student();
    int b = dfx::bank();
    // The attempt row made last decides, not the higher exam id.
    int newestAttemptExam = dfx::ujian(b), firstAttemptExam = dfx::ujian(b);
    // The exam created second receives its attempt first, so the order of exams and the order of
    // attempts disagree. Choosing by the highest exam id would count the event in firstAttemptExam
    // and fail below.
    dfx::peserta(firstAttemptExam, st.siswa.id, "ongoing");
    dfx::peserta(newestAttemptExam, st.siswa.id, "ongoing");
    auto r = st.device.event("floating_app", "bubble");
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"ok", true}, {"violation_count", 1}, {"blocked", false}}));
    EXPECT_EQ(violationCount(newestAttemptExam, st.siswa.id), 1);
    EXPECT_EQ(violationCount(firstAttemptExam, st.siswa.id), 0);
    auto row =
        dfx::pool().query("SELECT ujian_id, type, detail, source FROM violation_log WHERE siswa_id = $1", st.siswa.id);
    ASSERT_EQ(row.size(), 1);
    EXPECT_EQ(row[0][0].asInt(), newestAttemptExam);
    EXPECT_EQ(row[0][1].str(), "floating_app");
    EXPECT_EQ(row[0][2].str(), "bubble");
    EXPECT_EQ(row[0][3].str(), "vostrel");

    // A given exam id is used as it stands.
    auto given = st.device.event("screen_off", "", firstAttemptExam);
    // The count is 1 and not 2 because each attempt has its own counter, and the previous event
    // went to the other exam.
    EXPECT_EQ(given.json()["violation_count"], 1);
    EXPECT_EQ(violationCount(firstAttemptExam, st.siswa.id), 1);
}

TEST_F(VostrelTest, EventRefusals) {
    auto st = student();
    int u = dfx::ujian(dfx::bank());
    // A running attempt is present, so the zero counts at the end are due to the refusals and not
    // to the lack of an exam to count against.
    dfx::peserta(u, st.siswa.id, "ongoing");
    struct Case {
        const char* name;
        std::string body;
        std::string error;
    } cases[] = {
        {"browser type", R"({"event_type":"tab_switch"})", "Event type 'tab_switch' tidak dikenal"},
        {"empty type", R"({"event_type":""})", "Event type '' tidak dikenal"},
        {"unknown type", R"({"event_type":"kiosk_escape2"})", "Event type 'kiosk_escape2' tidak dikenal"},
        {"not JSON", "event", "Invalid request"},
        {"wrong exam id type", R"({"event_type":"app_killed","ujian_id":"1"})", "Invalid request"},
        {"wrong type type", R"({"event_type":5})", "Invalid request"},
    };
    for (const auto& tc : cases) {
        // Unlike a heartbeat, which falls back to the header when a body value has the wrong type,
        // an event with such a body is refused. An unknown type is echoed in the error, even when
        // it is empty.
        auto r = st.http.request("POST", "/api/vostrel/event", tc.body, {{"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, 400) << tc.name;
        EXPECT_EQ(r.json(), (Json{{"error", tc.error}})) << tc.name;
    }
    EXPECT_EQ(logRows(st.siswa.id), 0);
    EXPECT_EQ(violationCount(u, st.siswa.id), 0);
}

TEST_F(VostrelTest, EveryClientEventTypeIsAccepted) {
    // SetUp has removed the settings, so the growing count does not lead to a block before the
    // last type is tried. A block in between would turn the next reply into a 403.
    auto st = student();
    int u = dfx::ujian(dfx::bank());
    dfx::peserta(u, st.siswa.id, "ongoing");
    const std::vector<std::string> types = {"kiosk_escape", "split_screen", "floating_app",      "notification_pull",
                                            "app_killed",   "screen_off",   "screenshot_attempt"};
    int n = 0;
    for (const auto& t : types) {
        auto r = st.device.event(t);
        ASSERT_EQ(r.status, 200) << t << " " << r.body;
        // Each accepted type must raise the counter by exactly one. Gtest evaluates its arguments
        // once, so ++n advances once per type.
        EXPECT_EQ(r.json()["violation_count"], ++n) << t;
    }
}

TEST_F(VostrelTest, EventAutoblockAtTheLimit) {
    // With a limit of 3 the first two events are only counted. The third reaches the limit and
    // blocks, so the rule is "at least the limit" and not "more than the limit".
    setAutoblock(true, 3);
    auto st = student();
    int u = dfx::ujian(dfx::bank());
    dfx::peserta(u, st.siswa.id, "ongoing");
    EXPECT_EQ(st.device.event("app_killed").json(), (Json{{"ok", true}, {"violation_count", 1}, {"blocked", false}}));
    EXPECT_EQ(st.device.event("screen_off").json(), (Json{{"ok", true}, {"violation_count", 2}, {"blocked", false}}));
    auto third = st.device.event("screenshot_attempt");
    EXPECT_EQ(third.json(), (Json{{"ok", true}, {"violation_count", 3}, {"blocked", true}}));
    EXPECT_EQ(blockOf(st.siswa.id).status, "blocked");
    // The stored reason names the event that tipped the balance, then the count and the limit. The
    // two earlier event types do not appear in it.
    EXPECT_EQ(blockOf(st.siswa.id).reason, "Autoblock [Vostrel]: screenshot_attempt (3/3 pelanggaran)");
    // Every client route now refuses the student.
    auto refused = st.device.heartbeat(true, 10);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json()["error"], "Account is blocked");
    EXPECT_EQ(st.device.pollCommand().status, 403);
}

TEST_F(VostrelTest, EventOnAnExamWithoutAttemptCountsNothingAndBlocksNobody) {
    // A limit of 1 would block on the first violation counted, which makes it the strictest
    // setting for showing that none is counted here.
    setAutoblock(true, 1);
    auto st = student();
    int u = dfx::ujian(dfx::bank());
    auto r = st.device.event("kiosk_escape", "", u);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), (Json{{"ok", true}, {"violation_count", 0}, {"blocked", false}}));
    // A log row is written because the exam was named explicitly. Without an exam id and without a
    // running attempt nothing is logged, as EventWithoutARunningExamStoresNothing shows.
    EXPECT_EQ(logRows(st.siswa.id), 1);
    EXPECT_EQ(blockOf(st.siswa.id).status, "active");
}

TEST_F(VostrelTest, BrowserReportsAndClientEventsShareOneCounter) {
    // The three reports alternate between the two routes: copy makes 1, split_screen 2 and the
    // second copy 3. With separate counters the browser route would stand at 2 and would not
    // block.
    setAutoblock(true, 3);
    auto st = student();
    int u = dfx::ujian(dfx::bank());
    dfx::peserta(u, st.siswa.id, "ongoing");
    ASSERT_EQ(
        st.http.post("/api/peserta/ujian/" + std::to_string(u) + "/violation", Json{{"violation_type", "copy"}}).status,
        200);
    ASSERT_EQ(st.device.event("split_screen").status, 200);
    auto r = st.http.post("/api/peserta/ujian/" + std::to_string(u) + "/violation", Json{{"violation_type", "copy"}});
    EXPECT_EQ(r.json(), (Json{{"violation_count", 3}, {"max_violations", 3}, {"blocked", true}}));
}

// ------------------------------------------------------------ self-block

TEST_F(VostrelTest, SelfBlockBlocksWhateverTheSettings) {
    // The body is optional in effect: an empty object and unreadable text both give the default
    // reason. The device_id in the third case plays no part, as the student is known from the
    // session.
    struct Case {
        const char* name;
        std::string body;
        std::string reason;
        bool running;
    } cases[] = {
        {"default reason", "{}", "Diblokir otomatis: keluar mode ujian [Vostrel]", true},
        {"unreadable body", "{", "Diblokir otomatis: keluar mode ujian [Vostrel]", true},
        {"reason given", R"({"device_id":"ignored","reason":"Tombol home ditekan"})", "Tombol home ditekan", true},
        {"no running attempt", R"({"reason":"keluar"})", "keluar", false},
    };
    // Autoblock is off and its limit of 5 lies above the count of 2 set below, so a block in this
    // test can come only from the self-block route.
    setAutoblock(false, 5);
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        auto st = student();
        int u = dfx::ujian(dfx::bank());
        dfx::peserta(u, st.siswa.id, tc.running ? "ongoing" : "completed");
        // Starts the counter at a value other than zero to show that a self-block neither raises
        // nor resets it. The exam is new and has this student alone, so the exam id is enough to
        // pick the row.
        dfx::pool().query("UPDATE peserta_ujian SET violation_count = 2 WHERE ujian_id = $1", u);
        auto r = st.http.request("POST", "/api/vostrel/self-block", tc.body, {{"Content-Type", "application/json"}});
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json(), (Json{{"ok", true}, {"blocked", true}}));
        EXPECT_EQ(blockOf(st.siswa.id).status, "blocked");
        EXPECT_EQ(blockOf(st.siswa.id).reason, tc.reason);
        EXPECT_EQ(violationCount(u, st.siswa.id), 2);
        auto log = dfx::pool().query("SELECT ujian_id, type, detail, source FROM violation_log WHERE siswa_id = $1",
                                     st.siswa.id);
        // Without a running attempt there is no exam to log against. The student is blocked all
        // the same, but no log row is written.
        if (!tc.running) {
            EXPECT_EQ(log.size(), 0);
            continue;
        }
        ASSERT_EQ(log.size(), 1);
        EXPECT_EQ(log[0][0].asInt(), u);
        // The request carries no event type; the server records a self-block as kiosk_escape, with
        // the reason as its detail.
        EXPECT_EQ(log[0][1].str(), "kiosk_escape");
        EXPECT_EQ(log[0][2].str(), tc.reason);
        EXPECT_EQ(log[0][3].str(), "vostrel");
    }
}

// ------------------------------------------------------------ commands

TEST_F(VostrelTest, ANewerCommandReplacesTheUnreadOneAndAPollTakesIt) {
    auto st = student();
    // The heartbeat creates the device row that ties the device to this student. Without it the
    // poll would get no command, as the test on a device not yet seen shows.
    ASSERT_EQ(st.device.heartbeat(true, 70).status, 200);
    auto q1 = queue(admin, st.device.deviceID(), "warn_popup",
                    Json{{"message", "Harap fokus dan jangan melakukan kecurangan!"}});
    ASSERT_EQ(q1.status, 200) << q1.body;
    EXPECT_EQ(
        q1.json(),
        (Json{{"ok", true}, {"message", "Command 'warn_popup' diantri untuk device '" + st.device.deviceID() + "'"}}));
    // Queued before any poll, so it takes the place of the warn_popup. The device must receive
    // this one command and then nothing, not the two in turn.
    ASSERT_EQ(queue(admin, st.device.deviceID(), "force_reload", Json::object()).status, 200);

    auto cmd = st.device.nextCommand();
    ASSERT_TRUE(cmd);
    std::vector<std::string> keys;
    for (const auto& [k, v] : cmd->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"command", "payload", "created_at"}));
    EXPECT_EQ((*cmd)["command"], "force_reload");
    EXPECT_EQ((*cmd)["payload"], Json::object());
    EXPECT_EQ((*cmd)["created_at"].get<std::string>()[10], 'T');
    // The first poll has removed the command, so a second poll finds the queue empty and the
    // command cannot be carried out twice.
    EXPECT_FALSE(st.device.nextCommand());
    EXPECT_EQ(st.device.pollCommand().json(), (Json{{"command", nullptr}}));
}

TEST_F(VostrelTest, PayloadPassesThroughOrIsNull) {
    auto st = student(Identity::Body);
    ASSERT_EQ(st.device.heartbeat(true, 70).status, 200);
    // In this notation a list of pairs that each begin with a text becomes an object, and {1, 2}
    // becomes an array. The payload therefore mixes text, number, object and array, to show that
    // nested values survive storage unchanged.
    const Json payload = {{"message", "Waktu tinggal 5 menit"}, {"level", 2}, {"nested", {{"a", {1, 2}}}}};
    ASSERT_EQ(queue(admin, st.device.deviceID(), "warn_popup", payload).status, 200);
    EXPECT_EQ((*st.device.nextCommand())["payload"], payload);
    // No payload is sent here, and the device reads null. That is different from a payload of {},
    // which comes back as an empty object in the test above.
    ASSERT_EQ(queue(admin, st.device.deviceID(), "remote_logout").status, 200);
    auto cmd = st.device.nextCommand();
    ASSERT_TRUE(cmd);
    EXPECT_EQ((*cmd)["command"], "remote_logout");
    EXPECT_TRUE((*cmd)["payload"].is_null());
}

TEST_F(VostrelTest, AnotherStudentsPollLeavesTheCommandQueued) {
    const std::string dev = deviceName();
    auto owner = student(Identity::UserAgent, dev);
    auto other = student(Identity::Header, dev);
    // The owner alone sends a heartbeat. One from the other student would move the device row to
    // that student, and with it the right to fetch the command.
    ASSERT_EQ(owner.device.heartbeat(true, 70).status, 200);
    ASSERT_EQ(queue(admin, dev, "force_submit", Json::object()).status, 200);

    // The poll by the wrong student must do two things: answer with no command, and leave the
    // queued one in place for the owner's poll further down.
    EXPECT_FALSE(other.device.nextCommand());
    // Naming the device in the query changes nothing for the wrong student.
    EXPECT_EQ(other.http.get("/api/vostrel/command?device_id=" + dev).json(), (Json{{"command", nullptr}}));
    auto cmd = owner.device.nextCommand();
    ASSERT_TRUE(cmd);
    EXPECT_EQ((*cmd)["command"], "force_submit");
}

TEST_F(VostrelTest, ACommandForADeviceNotYetSeenWaitsForItsFirstHeartbeat) {
    auto st = student();
    // Queueing succeeds for a device the server has never heard of, so staff get no sign that the
    // command may have to wait.
    ASSERT_EQ(queue(admin, st.device.deviceID(), "warn_popup", Json{{"message", "halo"}}).status, 200);
    EXPECT_FALSE(st.device.nextCommand());  // no device row yet
    ASSERT_EQ(st.device.heartbeat(true, 70).status, 200);
    auto cmd = st.device.nextCommand();
    ASSERT_TRUE(cmd);
    EXPECT_EQ((*cmd)["command"], "warn_popup");
}

// A heartbeat without a device id is refused with 400, but a poll without one gets the ordinary
// "no command" answer. The user agent is set explicitly so that it holds no DeviceID part.
TEST_F(VostrelTest, PollWithoutAnyDeviceIdAnswersNoCommand) {
    auto s = dfx::siswa();
    auto http = dfx::sessionOf(s.id);
    auto r = http.get("/api/vostrel/command", {{"User-Agent", "Mozilla/5.0 Chrome/120"}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json(), (Json{{"command", nullptr}}));
}

TEST_F(VostrelTest, QueueRefusals) {
    auto st = student();
    // Gives the device its row, so that the poll at the end would deliver a command if one of the
    // refused requests had been queued.
    ASSERT_EQ(st.device.heartbeat(true, 70).status, 200);
    const std::string dev = st.device.deviceID();
    // Starts with the quote that closes the command name, so each expected text is built as
    // "Command '" plus the name plus this tail.
    const std::string unknownTail = "' tidak dikenal. Tersedia: warn_popup, force_reload, remote_logout, force_submit";
    struct Case {
        const char* name;
        std::string body;
        std::string error;
    } cases[] = {
        {"unknown command", R"({"device_id":")" + dev + R"(","command":"shutdown"})",
         "Command 'shutdown" + unknownTail},
        {"case matters", R"({"device_id":")" + dev + R"(","command":"WARN_POPUP"})",
         "Command 'WARN_POPUP" + unknownTail},
        {"no device", R"({"command":"warn_popup"})", "device_id dan command diperlukan"},
        {"no command", R"({"device_id":")" + dev + R"("})", "device_id dan command diperlukan"},
        {"not JSON", "{", "device_id dan command diperlukan"},
        {"payload not an object", R"({"device_id":")" + dev + R"(","command":"warn_popup","payload":"x"})",
         "device_id dan command diperlukan"},
    };
    // Apart from an unknown command, the refusals share one text: a missing field, unreadable JSON
    // and a payload that is not an object are not told apart.
    for (const auto& tc : cases) {
        auto r = admin.request("POST", "/api/admin/vostrel/command", tc.body, {{"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, 400) << tc.name;
        EXPECT_EQ(r.json(), (Json{{"error", tc.error}})) << tc.name;
    }
    EXPECT_FALSE(st.device.nextCommand());
}

TEST_F(VostrelTest, RoutesNeedTheRightCredentials) {
    auto anon = kt::suite().server->client();
    VostrelClient noSession(anon, deviceName());
    EXPECT_EQ(noSession.heartbeat(true, 1).status, 401);
    EXPECT_EQ(noSession.pollCommand().status, 401);
    // A token that matches no session is answered like a missing one, with 401, but also carries
    // session_replaced.
    auto stale = kt::suite().server->client();
    stale.setToken("no-such-session");
    auto r = VostrelClient(stale, deviceName()).heartbeat(true, 1);
    EXPECT_EQ(r.status, 401);
    EXPECT_EQ(r.json()["session_replaced"], true);

    EXPECT_EQ(anon.get("/api/admin/vostrel/sessions").status, 401);
    EXPECT_EQ(queue(anon, "d", "warn_popup").status, 401);
    // A student's session is not a staff token.
    auto st = student();
    EXPECT_EQ(st.http.get("/api/admin/vostrel/sessions").status, 401);
    // Any staff role may queue and list.
    const std::string email = dfx::uniq("guru") + "@test.local";
    kt::createStaff(dfx::pool(), "Guru", email, "Guru-pass-1", "guru");
    kt::HttpClient guru = kt::suite().server->client();
    guru.setToken(kt::tokenFor(*kt::suite().server, email, "Guru-pass-1"));
    EXPECT_EQ(guru.get("/api/admin/vostrel/sessions").status, 200);
    EXPECT_EQ(queue(guru, st.device.deviceID(), "force_reload").status, 200);
}

// ------------------------------------------------------------ kiosk key

constexpr const char* kKioskKey = "Kunci-Kiosk-Uji/0123456789abcdefXYZ";  // 35 characters
constexpr const char* kKioskIv = "IV-uji-16-karak!";                        // 16 characters
// A part of the warning the server prints to its console. It is expected in the output exactly
// when the key and IV cannot be used.
constexpr const char* kKioskWarning = "VOSTREL_CONFIG_KEY (min. 32 karakter) dan VOSTREL_CONFIG_IV";

TEST(VostrelKioskKey, OnlyAdminsReadTheKeyAndOnlyWhenBothSettingsAreUsable) {
    // Each unusable row breaks one condition. The short ones cut the key to 31 characters and the
    // IV to 15. The key that is not printable ASCII is longer than the minimum, and the tab
    // replaces one character so that the IV keeps its 16; in these two the length is fine and the
    // characters alone must cause the refusal. One bad value makes the pair unusable.
    struct Case {
        const char* name;
        std::string key, iv;
        bool viaDotEnv;
        bool usable;
    } cases[] = {
        {"environment", kKioskKey, kKioskIv, false, true},
        {".env file", kKioskKey, kKioskIv, true, true},
        {"both unset", "", "", false, false},
        {"key one short", std::string(kKioskKey).substr(0, 31), kKioskIv, false, false},
        {"iv one short", kKioskKey, std::string(kKioskIv).substr(0, 15), false, false},
        {"key not printable ASCII", std::string(kKioskKey) + "\xC3\xA9", kKioskIv, false, false},
        {"iv with a tab", kKioskKey, "IV-uji-16\tkarak!", false, false},
    };
    // The settings are handed to a server when it is created, so each case runs its own server.
    // They share this separate database, which keeps the accounts from one case to the next.
    kt::TestDatabase database;
    const std::string mark = kt::randomHex(4);
    // The accounts can be inserted only after a server has made the tables, and only once, since
    // they remain in the database with the same addresses for the following cases.
    bool staffMade = false;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        kt::ServerOptions opt;
        opt.env = {{"VOSTREL_CONFIG_KEY", tc.key}, {"VOSTREL_CONFIG_IV", tc.iv}};
        opt.writeDotEnv = tc.viaDotEnv;
        kt::TestServer srv(opt, &database);
        // The first server has made the schema.
        if (!staffMade) {
            kt::createStaff(database.pool(), "Guru Kiosk", "guru-" + mark + "@test.local", "Guru-pass-1", "guru");
            kt::createStaff(database.pool(), "Operator Kiosk", "op-" + mark + "@test.local", "Op-pass-1", "operator");
            staffMade = true;
        }

        kt::HttpClient admin = srv.client();
        admin.setToken(srv.adminToken());
        auto r = admin.get("/api/admin/vostrel/kiosk-key");
        // Checked before the cases part, so the header is required on the 404 as well as on the
        // reply that holds the key.
        EXPECT_EQ(r.header("Cache-Control"), "no-store");
        if (tc.usable) {
            ASSERT_EQ(r.status, 200) << r.body;
            EXPECT_EQ(r.json(), (Json{{"key", kKioskKey}, {"iv", kKioskIv}}));
        } else {
            EXPECT_EQ(r.status, 404);
            EXPECT_EQ(r.json(), (Json{{"error", "Kunci konfigurasi Vostrel belum diatur"}}));
        }
        // Compares two truth values, so it fails both when the warning is missing for an unusable
        // pair and when it is printed for a usable one.
        EXPECT_EQ(srv.output().find(kKioskWarning) != std::string::npos, !tc.usable) << srv.output();

        // The role is checked by the server itself, before anything is said
        // about the settings.
        for (const auto& [email, password] : {std::pair{"guru-" + mark + "@test.local", "Guru-pass-1"},
                                              std::pair{"op-" + mark + "@test.local", "Op-pass-1"}}) {
            kt::HttpClient staff = srv.client();
            staff.setToken(kt::tokenFor(srv, email, password));
            auto refused = staff.get("/api/admin/vostrel/kiosk-key");
            EXPECT_EQ(refused.status, 403) << email;
            EXPECT_EQ(refused.json(), (Json{{"error", "Akses ditolak"}})) << email;
        }
        // No token at all gives 401, while the signed-in guru and operator above get 403.
        EXPECT_EQ(srv.client().get("/api/admin/vostrel/kiosk-key").status, 401);

        // The values never reach the console.
        srv.stop();
        // The search comes after the stop, so it also covers what the server printed while
        // shutting down. Values that were refused as unusable are searched for too, not just the
        // accepted pair.
        for (const auto& secret : {tc.key, tc.iv}) {
            // Searching for an empty text always succeeds at position 0, so the "both unset" case
            // would fail here without this check.
            if (secret.empty()) continue;
            EXPECT_EQ(srv.output().find(secret), std::string::npos);
            EXPECT_EQ(srv.errors().find(secret), std::string::npos);
        }
    }
}

}  // namespace
