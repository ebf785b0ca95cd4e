// Exam scheduling: time text, list and detail, reach per role, targeting,
// create and update (atomic group replacement), co-owners, delete and bulk
// delete, switches.
#include <gtest/gtest.h>

#include "exam_fixtures.h"

using fx::Json;

namespace {

// Matches the exact title, so a caller needs a title that no other row carries. That is why the
// create tests that count rows take theirs from fx::uniq: 0 then proves that a refused request
// wrote no exam row, and 1 that a single row was written.
int countUjianTitled(const std::string& title) {
    return fx::pool().query("SELECT COUNT(*) FROM ujian WHERE title = $1", title)[0][0].asInt();
}

// Returns a pointer into list, not a copy, so the caller must keep the parsed response in a
// variable for as long as it uses the result. Gives nullptr when no element has the id, which the
// access tests use as the sign that an exam is not visible.
const Json* findById(const Json& list, int id) {
    for (const auto& e : list)
        if (e["id"] == id) return &e;
    return nullptr;
}

}  // namespace

// Each row changes one field of a body that is otherwise accepted, so the answer can be put down
// to that field alone. Accepted text has seconds and may have a fraction; a missing seconds part,
// a space instead of T, a zone suffix, month 13 and hour 24 are refused.
TEST(ExamTime, CreateAcceptsOnlyTheExamTimeText) {
    auto admin = kt::suite().admin();
    int bank = fx::bank(fx::adminID());
    // A null error marks a row that must succeed. The end_time rows depend on the start time
    // already in fx::jadwalBody: an end of 07:29:59 is refused and 07:30:00 is accepted, so an end
    // equal to the start passes and one second earlier does not.
    struct Case {
        const char* field;
        const char* value;
        int status;
        const char* error;
    } cases[] = {
        {"start_time", "2025-03-01T07:30:00", 201, nullptr},
        {"start_time", "2025-03-01T07:30:00.5", 201, nullptr},
        {"start_time", "2025-03-01T07:30", 400, "Format start_time tidak valid"},
        {"start_time", "2025-03-01 07:30:00", 400, "Format start_time tidak valid"},
        {"start_time", "2025-03-01T07:30:00Z", 400, "Format start_time tidak valid"},
        {"start_time", "2025-03-01T07:30:00+07:00", 400, "Format start_time tidak valid"},
        {"start_time", "2025-13-01T07:30:00", 400, "Format start_time tidak valid"},
        {"start_time", "2025-03-01T24:00:00", 400, "Format start_time tidak valid"},
        {"start_time", "", 400, "Format start_time tidak valid"},
        {"end_time", "2025-03-01T09:30", 400, "Format end_time tidak valid"},
        {"end_time", "2025-03-01T09:30:00Z", 400, "Format end_time tidak valid"},
        {"end_time", "2025-03-01T07:29:59", 400, "End time harus setelah start time"},
        {"end_time", "2025-03-01T07:30:00", 201, nullptr},
    };
    for (const auto& tc : cases) {
        // A new title per row keeps the row counts apart; with a shared title, the first accepted
        // row would make the later zero counts fail.
        std::string title = fx::uniq("Waktu ");
        Json body = fx::jadwalBody(bank, title);
        body[tc.field] = tc.value;
        auto r = admin.post("/api/admin/jadwal", body);
        EXPECT_EQ(r.status, tc.status) << tc.field << "=" << tc.value << " " << r.body;
        // The branch follows error, not status. A refusal must also leave no exam row, so the time
        // check has to take effect before anything is kept.
        if (tc.error) {
            EXPECT_EQ(r.json()["error"], tc.error) << tc.value;
            EXPECT_EQ(countUjianTitled(title), 0) << "nothing written for " << tc.value;
        } else {
            EXPECT_EQ(countUjianTitled(title), 1) << tc.value;
        }
    }
}

TEST(ExamTime, TimesReadBackAsTheSameTextAndTheRecordHidesStatus) {
    auto admin = kt::suite().admin();
    // The bank gets no subject (std::nullopt). The later checks that mapel_id is absent from the
    // detail and mapel_nama is null in the list rest on this.
    int bank = fx::bank(fx::adminID(), std::nullopt, fx::uniq("Bank tanpa mapel "));
    Json body = fx::jadwalBody(bank);
    body["start_time"] = "2031-05-06T07:08:09";
    body["end_time"] = "2031-05-06T10:00:00";
    int id = fx::createJadwal(admin, body);

    auto detail = admin.get("/api/admin/jadwal/" + std::to_string(id)).json();
    EXPECT_EQ(detail["data"]["start_time"], "2031-05-06T07:08:09");
    EXPECT_EQ(detail["data"]["end_time"], "2031-05-06T10:00:00");
    EXPECT_EQ(detail["data"]["is_active"], false) << "new exams are inactive";
    // contains is used because the key itself must be missing; a null value would still count as
    // present and fail here.
    EXPECT_FALSE(detail["data"].contains("status"));
    EXPECT_FALSE(detail["data"].contains("passing_grade"));
    EXPECT_FALSE(detail["data"].contains("mapel_id"));
    // The API does not show status, so the stored value has to be read from the table.
    EXPECT_EQ(fx::pool().query("SELECT status FROM ujian WHERE id = $1", id)[0][0].str(), "draft");

    auto list = admin.get("/api/admin/jadwal").json();
    // row points into list, which therefore stays in a named variable until the last check on the
    // row.
    const Json* row = findById(list["data"], id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ((*row)["start_time"], "2031-05-06T07:08:09");
    EXPECT_FALSE(row->contains("status"));
    EXPECT_FALSE(row->contains("agama"));
    // The list answers null for a subject name that does not exist, while the detail above leaves
    // mapel_id out altogether.
    EXPECT_EQ((*row)["mapel_nama"], nullptr);
    EXPECT_EQ((*row)["bank_title"], fx::pool().query("SELECT title FROM bank_soal WHERE id = $1", bank)[0][0].str());
}

// The two banks differ in subject, so the exam's mapel_id shows which bank it was taken from: m1
// after the create with b1, m2 after the update to b2.
TEST(ExamCreate, SubjectFollowsTheBankOnCreateAndUpdate) {
    auto admin = kt::suite().admin();
    int m1 = fx::mapel("Matematika"), m2 = fx::mapel("Fisika");
    int b1 = fx::bank(fx::adminID(), m1), b2 = fx::bank(fx::adminID(), m2);
    int id = fx::createJadwal(admin, fx::jadwalBody(b1));
    auto list = admin.get("/api/admin/jadwal").json();
    const Json* row = findById(list["data"], id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ((*row)["mapel_id"], m1);
    EXPECT_EQ((*row)["mapel_nama"], "Matematika");

    auto r = admin.put("/api/admin/jadwal/" + std::to_string(id), fx::jadwalBody(b2));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Jadwal berhasil diupdate");
    // Read from the table to show that the update rewrote the stored subject and did not keep the
    // one set at creation.
    EXPECT_EQ(fx::pool().query("SELECT mapel_id FROM ujian WHERE id = $1", id)[0][0].asInt(), m2);
}

TEST(ExamCreate, UnreadableBodiesAreRefused) {
    auto admin = kt::suite().admin();
    int bank = fx::bank(fx::adminID());
    Json wrongType = fx::jadwalBody(bank);
    // A number sent as text is not converted: "90" is refused as unreadable, and so is the text
    // "1" inside group_ids below.
    wrongType["durasi"] = "90";
    Json wrongList = fx::jadwalBody(bank);
    wrongList["group_ids"] = Json::array({"1"});
    for (const auto& body : {wrongType, wrongList}) {
        auto r = admin.post("/api/admin/jadwal", body);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.json()["error"], "Invalid JSON");
    }
    // Sent raw because a Json value cannot hold malformed text. Broken syntax and wrong types give
    // the same 400 and message.
    auto r = admin.postRaw("/api/admin/jadwal", "{not json", "application/json");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "Invalid JSON");

    // This body is well formed, so it passes parsing and fails only when the exam is written,
    // which is why the status is 500 and not 400. The test relies on no bank having id 999999.
    Json noBank = fx::jadwalBody(999999);
    r = admin.post("/api/admin/jadwal", noBank);
    EXPECT_EQ(r.status, 500);
    // rfind with position 0 can match only at the start, so this is a prefix test: it returns 0 on
    // a match and npos otherwise. The rest of the message is left open.
    EXPECT_EQ(r.json()["error"].get<std::string>().rfind("Gagal membuat jadwal: ", 0), 0u) << r.body;
}

// Runs one exam through each peserta_type: umum and agama keep group_ids, spesifik keeps
// siswa_ids, and an unknown kind keeps neither. The detail answer carries just the list that
// belongs to the kind, so a missing key and an empty list mean different things.
TEST(ExamTargeting, EachKindWritesItsRows) {
    auto admin = kt::suite().admin();
    int bank = fx::bank(fx::adminID());
    int lv = fx::level();
    int g1 = fx::group(lv), g2 = fx::group(lv);
    int s1 = fx::siswa(g1, lv), s2 = fx::siswa(g2, lv);

    Json umum = fx::jadwalBody(bank);
    // g1 is listed twice on purpose. Create accepts the repeat, whereas an update with a repeated
    // group is refused with 500, as GroupsAreReplacedAtomically shows.
    umum["group_ids"] = Json::array({g1, g1, g2});
    umum["siswa_ids"] = Json::array({s1});
    int idUmum = fx::createJadwal(admin, umum);
    EXPECT_EQ(fx::groupsOf(idUmum), (std::set<int>{g1, g2})) << "a repeated group gives one row";
    EXPECT_TRUE(fx::pesertaOf(idUmum).empty()) << "siswa_ids is ignored for umum";
    auto d = admin.get("/api/admin/jadwal/" + std::to_string(idUmum)).json();
    EXPECT_EQ(fx::jsonIntSet(d["group_ids"]), (std::set<int>{g1, g2}));
    EXPECT_FALSE(d.contains("siswa_ids"));

    Json semua = fx::jadwalBody(bank);
    int idSemua = fx::createJadwal(admin, semua);
    EXPECT_TRUE(fx::groupsOf(idSemua).empty()) << "umum without groups targets every student";
    d = admin.get("/api/admin/jadwal/" + std::to_string(idSemua)).json();
    // An umum exam without groups still answers with group_ids as an empty array, so clients can
    // tell "every student" from a kind that has no groups.
    EXPECT_EQ(d["group_ids"], Json::array());

    Json agama = fx::jadwalBody(bank);
    agama["peserta_type"] = "agama";
    agama["agama"] = "Hindu";
    agama["group_ids"] = Json::array({g2});
    int idAgama = fx::createJadwal(admin, agama);
    EXPECT_EQ(fx::groupsOf(idAgama), (std::set<int>{g2}));
    d = admin.get("/api/admin/jadwal/" + std::to_string(idAgama)).json();
    EXPECT_EQ(d["data"]["agama"], "Hindu");
    EXPECT_EQ(fx::jsonIntSet(d["group_ids"]), (std::set<int>{g2}));

    Json spesifik = fx::jadwalBody(bank);
    spesifik["peserta_type"] = "spesifik";
    spesifik["siswa_ids"] = Json::array({s1, s2});
    // Both lists are sent, to show that the kind decides which one is read: the groups are dropped
    // without an error.
    spesifik["group_ids"] = Json::array({g1});
    int idSpesifik = fx::createJadwal(admin, spesifik);
    EXPECT_TRUE(fx::groupsOf(idSpesifik).empty()) << "group_ids is ignored for spesifik";
    EXPECT_EQ(fx::pesertaOf(idSpesifik), (std::set<int>{s1, s2}));
    // The id set says nothing about status, so the count checks that both rows begin as
    // not_started. Updates depend on that value, because they replace only the rows of students
    // who have not started.
    EXPECT_EQ(fx::pool()
                  .query("SELECT COUNT(*) FROM peserta_ujian WHERE ujian_id = $1 AND status = 'not_started'",
                         idSpesifik)[0][0]
                  .asInt(),
              2);
    d = admin.get("/api/admin/jadwal/" + std::to_string(idSpesifik)).json();
    EXPECT_EQ(fx::jsonIntSet(d["siswa_ids"]), (std::set<int>{s1, s2}));
    EXPECT_FALSE(d.contains("group_ids"));

    // An unknown kind is accepted by create, but both lists are ignored and the detail names
    // neither.
    Json other = fx::jadwalBody(bank);
    other["peserta_type"] = "lain";
    other["group_ids"] = Json::array({g1});
    other["siswa_ids"] = Json::array({s1});
    int idOther = fx::createJadwal(admin, other);
    EXPECT_TRUE(fx::groupsOf(idOther).empty());
    EXPECT_TRUE(fx::pesertaOf(idOther).empty());
    d = admin.get("/api/admin/jadwal/" + std::to_string(idOther)).json();
    EXPECT_FALSE(d.contains("group_ids"));
    EXPECT_FALSE(d.contains("siswa_ids"));
}

// Create must write the exam and its targets together or not at all. An umum exam with no group
// rows is open to every student, so an exam row left over from a failed group assignment would
// widen its audience.
TEST(ExamCreate, ABadGroupOrStudentLeavesNoExam) {
    auto admin = kt::suite().admin();
    int bank = fx::bank(fx::adminID());
    int g = fx::group(fx::level());
    std::string title = fx::uniq("Gagal ");
    Json body = fx::jadwalBody(bank, title);
    // One real group stands beside a missing one, so a version that skipped the bad id or kept the
    // good row would be caught.
    body["group_ids"] = Json::array({g, 999999});
    auto r = admin.post("/api/admin/jadwal", body);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["error"].get<std::string>().rfind("Gagal assign group: ", 0), 0u) << r.body;
    EXPECT_EQ(countUjianTitled(title), 0) << "no exam open to every student is left behind";

    // The body still holds the bad group_ids, but spesifik ignores them. The failure therefore
    // comes from the student list, as the changed error prefix shows.
    body["peserta_type"] = "spesifik";
    body["siswa_ids"] = Json::array({999999});
    r = admin.post("/api/admin/jadwal", body);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["error"].get<std::string>().rfind("Gagal assign siswa: ", 0), 0u) << r.body;
    EXPECT_EQ(countUjianTitled(title), 0);
}

// A PUT that fails on its groups must undo the whole update, not just the group rows. The title
// serves as the marker: "Sebelum" has to survive each refused request that carries "Sesudah".
TEST(ExamUpdate, GroupsAreReplacedAtomically) {
    auto admin = kt::suite().admin();
    int bank = fx::bank(fx::adminID());
    int lv = fx::level();
    int g1 = fx::group(lv), g2 = fx::group(lv), g3 = fx::group(lv);
    Json body = fx::jadwalBody(bank, "Sebelum");
    body["group_ids"] = Json::array({g1, g2});
    int id = fx::createJadwal(admin, body);
    std::string path = "/api/admin/jadwal/" + std::to_string(id);

    // Both rows put the valid g3 first, so a partial write would show up as g3 among the groups of
    // the exam.
    struct Case {
        Json groups;
        const char* why;
    } bad[] = {
        {Json::array({g3, 999999}), "a group id that names no group"},
        {Json::array({g3, g3}), "a group listed twice"},
    };
    for (const auto& tc : bad) {
        Json upd = fx::jadwalBody(bank, "Sesudah");
        upd["group_ids"] = tc.groups;
        auto r = admin.put(path, upd);
        EXPECT_EQ(r.status, 500) << tc.why;
        EXPECT_EQ(r.json()["error"].get<std::string>().rfind("Gagal assign group: ", 0), 0u) << r.body;
        // Each pass starts from the state the last one left, so the old pair {g1, g2} must be
        // intact for the next row to mean anything.
        EXPECT_EQ(fx::groupsOf(id), (std::set<int>{g1, g2})) << tc.why << ": old groups intact";
        EXPECT_EQ(fx::pool().query("SELECT title FROM ujian WHERE id = $1", id)[0][0].str(), "Sebelum") << tc.why;
    }

    Json upd = fx::jadwalBody(bank, "Sesudah");
    upd["group_ids"] = Json::array({g3});
    auto r = admin.put(path, upd);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(fx::groupsOf(id), (std::set<int>{g3}));

    // upd still carries group_ids with g3. Under spesifik the list is ignored and the existing
    // group rows are cleared, so no old group target outlives the change of kind.
    upd["peserta_type"] = "spesifik";
    r = admin.put(path, upd);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(fx::groupsOf(id).empty()) << "a change to spesifik removes the group rows";
}

TEST(ExamUpdate, UpdateKeepsSwitchesAndRefusesBadInput) {
    auto admin = kt::suite().admin();
    int bank = fx::bank(fx::adminID());
    int id = fx::createJadwal(admin, fx::jadwalBody(bank));
    std::string path = "/api/admin/jadwal/" + std::to_string(id);
    // Both columns are set to values that differ from those of a new exam (inactive, draft). If
    // the update wrote the defaults back, the last two checks would fail.
    fx::pool().query("UPDATE ujian SET is_active = true, status = 'published' WHERE id = $1", id);

    Json body = fx::jadwalBody(bank);
    // This lies before the start time in fx::jadwalBody, so update applies the same order rule as
    // create.
    body["end_time"] = "2025-03-01T07:00:00";
    auto r = admin.put(path, body);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "End time harus setelah start time");

    r = admin.put("/api/admin/jadwal/999999", fx::jadwalBody(bank));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "Jadwal tidak ditemukan");
    // An id that is not a number gets the same 404 as a missing exam here. The collaborator routes
    // differ: there the admin gets 500 for such an id.
    r = admin.put("/api/admin/jadwal/abc", fx::jadwalBody(bank));
    EXPECT_EQ(r.status, 404);

    body = fx::jadwalBody(bank, "Diubah");
    body["durasi"] = 45;
    body["use_token"] = true;
    r = admin.put(path, body);
    ASSERT_EQ(r.status, 200) << r.body;
    auto res = fx::pool().query("SELECT title, durasi, use_token, is_active, status FROM ujian WHERE id = $1", id);
    auto row = res[0];
    EXPECT_EQ(row[0].str(), "Diubah");
    EXPECT_EQ(row[1].asInt(), 45);
    EXPECT_TRUE(row[2].asBool());
    EXPECT_TRUE(row[3].asBool()) << "update leaves is_active";
    EXPECT_EQ(row[4].str(), "published") << "update leaves status";
}

// Rows of students past not_started are kept whatever the new list says. Traced: {s1, s2, s3} with
// s3 completed, then a PUT of {s2, s4}, gives {s2, s3, s4}.
TEST(ExamUpdate, SpesifikReplacesOnlyStudentsWhoHaveNotStarted) {
    auto admin = kt::suite().admin();
    int bank = fx::bank(fx::adminID());
    int g = fx::group(fx::level());
    int s1 = fx::siswa(g), s2 = fx::siswa(g), s3 = fx::siswa(g), s4 = fx::siswa(g);
    Json body = fx::jadwalBody(bank);
    body["peserta_type"] = "spesifik";
    body["siswa_ids"] = Json::array({s1, s2, s3});
    int id = fx::createJadwal(admin, body);
    std::string path = "/api/admin/jadwal/" + std::to_string(id);
    // Set directly in the table, so no exam has to be sat to get a finished participant.
    fx::pool().query("UPDATE peserta_ujian SET status = 'completed' WHERE ujian_id = $1 AND siswa_id = $2", id, s3);

    body["siswa_ids"] = Json::array({s2, s4});
    auto r = admin.put(path, body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(fx::pesertaOf(id), (std::set<int>{s2, s3, s4})) << "s1 gone, s3 kept because it finished";

    // An empty list is a real replacement: s2 and s4 go, and s3 stays because it has finished.
    body["siswa_ids"] = Json::array();
    r = admin.put(path, body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(fx::pesertaOf(id), (std::set<int>{s3}));

    // s1 is a valid student listed before the bad id, so its row must be rolled back with the rest
    // and the set remains {s3}.
    body["siswa_ids"] = Json::array({s1, 999999});
    r = admin.put(path, body);
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["error"].get<std::string>().rfind("Gagal assign siswa: ", 0), 0u) << r.body;
    EXPECT_EQ(fx::pesertaOf(id), (std::set<int>{s3})) << "nothing of the failed update stays";
}

// Checks list, detail and update for five callers against three exams that share one bank. The
// bank belongs to the creator, yet the creator does not see the exams that admin and operator made
// from it: reach comes from creating or sharing the exam, not from owning the bank.
TEST(ExamAccess, ReachPerRole) {
    auto admin = kt::suite().admin();
    auto creator = fx::staff("guru");
    auto coOwner = fx::staff("guru");
    auto other = fx::staff("guru");
    auto op = fx::staff("operator");
    int bank = fx::bank(creator.id);

    Json body = fx::jadwalBody(bank);
    body["collaborator_ids"] = Json::array({coOwner.id});
    int id = fx::createJadwal(creator.http, body);
    int adminExam = fx::createJadwal(admin, fx::jadwalBody(bank));
    int opExam = fx::createJadwal(op.http, fx::jadwalBody(bank));
    EXPECT_EQ(fx::pool().query("SELECT created_by FROM ujian WHERE id = $1", id)[0][0].asInt(), creator.id);
    EXPECT_EQ(fx::collaboratorsOf(id), (std::set<int>{coOwner.id}));

    // The pointers refer to clients local to this test, which outlive the loop. seesExam also sets
    // the expected status of the detail and the PUT, since whoever can see the exam can update it.
    struct Case {
        const char* who;
        kt::HttpClient* http;
        bool seesExam, seesAdminExam, seesOpExam;
    } cases[] = {
        {"admin", &admin, true, true, true},
        {"creator", &creator.http, true, false, false},
        {"co-owner", &coOwner.http, true, false, false},
        {"other guru", &other.http, false, false, false},
        {"operator", &op.http, false, false, true},
    };
    std::string path = "/api/admin/jadwal/" + std::to_string(id);
    for (auto& tc : cases) {
        auto list = tc.http->get("/api/admin/jadwal");
        ASSERT_EQ(list.status, 200) << tc.who;
        auto data = list.json()["data"];
        EXPECT_EQ(findById(data, id) != nullptr, tc.seesExam) << tc.who;
        EXPECT_EQ(findById(data, adminExam) != nullptr, tc.seesAdminExam) << tc.who;
        EXPECT_EQ(findById(data, opExam) != nullptr, tc.seesOpExam) << tc.who;

        auto detail = tc.http->get(path);
        // An exam out of reach answers 404 with the same text as one that does not exist, so the
        // caller cannot tell the two apart.
        EXPECT_EQ(detail.status, tc.seesExam ? 200 : 404) << tc.who;
        if (!tc.seesExam) {
            EXPECT_EQ(detail.json()["error"], "Jadwal tidak ditemukan") << tc.who;
        }

        Json upd = fx::jadwalBody(bank, std::string("oleh ") + tc.who);
        // The creator's PUT replaces the co-owner list, so the list is sent again each time.
        // Without it, the creator's pass would remove coOwner and the next row would lose its
        // access.
        upd["collaborator_ids"] = Json::array({coOwner.id});
        auto u = tc.http->put(path, upd);
        EXPECT_EQ(u.status, tc.seesExam ? 200 : 404) << tc.who << " " << u.body;
    }

    // Owner-only writes.
    for (auto* who : {&coOwner, &other}) {
        // The co-owner could read and update the exam above but is refused here just like an
        // unrelated guru. These routes answer 403 and do not hide the exam behind a 404.
        auto r = who->http.post(path + "/collaborators", Json{{"user_id", other.id}});
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.json()["error"], "Hanya owner yang bisa menambah kolaborator");
        r = who->http.del(path + "/collaborators/" + std::to_string(coOwner.id));
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.json()["error"], "Hanya owner yang bisa menghapus kolaborator");
        r = who->http.del(path);
        EXPECT_EQ(r.status, 403);
        EXPECT_EQ(r.json()["error"], "Hanya owner yang bisa menghapus jadwal");
    }
    // The refused calls included removing coOwner and deleting the exam, so both must still be
    // there.
    EXPECT_EQ(fx::collaboratorsOf(id), (std::set<int>{coOwner.id}));
    EXPECT_EQ(fx::pool().query("SELECT COUNT(*) FROM ujian WHERE id = $1", id)[0][0].asInt(), 1);

    // The co-owner list is open to every staff member.
    auto r = other.http.get(path + "/collaborators");
    ASSERT_EQ(r.status, 200);
    ASSERT_EQ(r.json()["data"].size(), 1u);
    EXPECT_EQ(r.json()["data"][0]["id"], coOwner.id);
    EXPECT_TRUE(r.json()["data"][0].contains("email"));
    EXPECT_FALSE(r.json()["data"][0].contains("password_hash"));

    // Comes last because it removes the exam that the earlier checks need.
    auto creatorDel = creator.http.del(path);
    EXPECT_EQ(creatorDel.status, 200) << creatorDel.body;
}

// Sends the same body first as co-owner and then as creator, so the different outcome for the
// co-owner list can only come from who is calling.
TEST(ExamAccess, CoOwnerUpdateLeavesCoOwnersButCreatorReplacesThem) {
    auto creator = fx::staff("guru");
    auto coOwner = fx::staff("guru");
    auto third = fx::staff("guru");
    int bank = fx::bank(creator.id);
    Json body = fx::jadwalBody(bank);
    // An unknown user id is dropped and the create succeeds, unlike an unknown group or student,
    // which fails the whole request.
    body["collaborator_ids"] = Json::array({coOwner.id, 999999});
    int id = fx::createJadwal(creator.http, body);
    EXPECT_EQ(fx::collaboratorsOf(id), (std::set<int>{coOwner.id})) << "unknown users are passed over";
    std::string path = "/api/admin/jadwal/" + std::to_string(id);

    body["title"] = "Diubah rekan";
    body["collaborator_ids"] = Json::array({third.id});
    // The answer is 200 and the title changes, but the co-owner list in the body is ignored
    // without an error.
    auto r = coOwner.http.put(path, body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(fx::pool().query("SELECT title FROM ujian WHERE id = $1", id)[0][0].str(), "Diubah rekan");
    EXPECT_EQ(fx::collaboratorsOf(id), (std::set<int>{coOwner.id}));

    r = creator.http.put(path, body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(fx::collaboratorsOf(id), (std::set<int>{third.id}));

    // Leaving the key out counts as an empty list, not as "no change". A client that updates as
    // creator must send the current co-owners again to keep them.
    body.erase("collaborator_ids");
    r = creator.http.put(path, body);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(fx::collaboratorsOf(id).empty()) << "a missing list removes every co-owner";
}

TEST(ExamCoOwners, AddAndRemove) {
    auto admin = kt::suite().admin();
    auto creator = fx::staff("guru");
    auto guru = fx::staff("guru");
    int id = fx::createJadwal(creator.http, fx::jadwalBody(fx::bank(creator.id)));
    std::string path = "/api/admin/jadwal/" + std::to_string(id) + "/collaborators";

    // The second pass adds the same user again and must get the same 200 and message, so a
    // repeated request does no harm.
    for (int i = 0; i < 2; ++i) {
        auto r = creator.http.post(path, Json{{"user_id", guru.id}});
        EXPECT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["message"], "Kolaborator berhasil ditambahkan");
    }
    EXPECT_EQ(fx::collaboratorsOf(id), (std::set<int>{guru.id}));
    EXPECT_EQ(guru.http.get("/api/admin/jadwal/" + std::to_string(id)).status, 200) << "shared exams are reached";

    // Admin passes the owner test, so the failure comes from the unknown user. Here it is an
    // error, while the same id inside collaborator_ids on create is passed over.
    auto r = admin.post(path, Json{{"user_id", 999999}});
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["error"], "Gagal menambah kolaborator");
    r = admin.post(path, Json{{"user_id", "x"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "Invalid request");
    r = admin.post("/api/admin/jadwal/abc/collaborators", Json{{"user_id", guru.id}});
    EXPECT_EQ(r.status, 500);
    r = guru.http.post("/api/admin/jadwal/999999/collaborators", Json{{"user_id", guru.id}});
    EXPECT_EQ(r.status, 403) << "a missing exam fails the owner test";

    r = creator.http.del(path + "/" + std::to_string(guru.id));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["message"], "Kolaborator berhasil dihapus");
    EXPECT_TRUE(fx::collaboratorsOf(id).empty());
    // Removal can be repeated too: the user is already gone and the answer is still 200.
    r = creator.http.del(path + "/" + std::to_string(guru.id));
    EXPECT_EQ(r.status, 200) << "removing an absent co-owner answers 200";
    // Access ends with the co-owner row: the exam that guru could read above now answers 404.
    EXPECT_EQ(guru.http.get("/api/admin/jadwal/" + std::to_string(id)).status, 404);

    // The co-owner list does not check that the exam exists: a missing one gives an empty list
    // with 200, and only an id that is not a number fails.
    r = admin.get("/api/admin/jadwal/999999/collaborators");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["data"], Json::array());
    r = admin.get("/api/admin/jadwal/abc/collaborators");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.json()["error"], "Gagal memuat kolaborator");
}

// A guru's list holds just the exams they created or share, so whole id sequences can be compared
// here without other tests' exams getting in.
TEST(ExamList, FiltersAndOrder) {
    auto guru = fx::staff("guru");
    int bank = fx::bank(guru.id);
    // Creates through the API and then sets is_active in the table, because new exams are
    // inactive. The late end time keeps each start used below valid.
    auto make = [&](const char* start, const char* sesi, bool active) {
        Json b = fx::jadwalBody(bank);
        b["start_time"] = start;
        b["end_time"] = "2040-01-01T00:00:00";
        b["sesi"] = sesi;
        int id = fx::createJadwal(guru.http, b);
        if (active) fx::pool().query("UPDATE ujian SET is_active = true WHERE id = $1", id);
        return id;
    };
    // b and c share a start time, so only the id can order them: c was created later and comes
    // first. d starts earliest and comes last although it has the highest id.
    int a = make("2030-01-01T08:00:00", "Sesi 1", true);
    int b = make("2030-01-02T08:00:00", "", false);
    int c = make("2030-01-02T08:00:00", "Sesi 2", true);
    int d = make("2029-12-31T08:00:00", "Sesi 1", false);

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The order of
    // the answer is kept, so the comparisons test sorting as well as filtering.
    auto ids = [&](const std::string& query) {
        std::vector<int> out;
        auto r = guru.http.get("/api/admin/jadwal" + query);
        EXPECT_EQ(r.status, 200) << query << " " << r.body;
        Json j = r.json();
        for (const auto& e : j["data"]) out.push_back(e["id"]);
        return out;
    };
    EXPECT_EQ(ids(""), (std::vector<int>{c, b, a, d})) << "start time descending, then id descending";
    EXPECT_EQ(ids("?is_active=true"), (std::vector<int>{c, a}));
    // A value other than true does not switch the filter off: "yes" selects the inactive exams b
    // and d, as false would.
    EXPECT_EQ(ids("?is_active=yes"), (std::vector<int>{b, d}));
    EXPECT_EQ(ids("?sesi=Sesi%201"), (std::vector<int>{a, d}));
    // Filters combine with AND: a and d are in Sesi 1, and of these only d is inactive.
    EXPECT_EQ(ids("?sesi=Sesi%201&is_active=false"), (std::vector<int>{d}));
    EXPECT_EQ(ids("?sesi="), (std::vector<int>{c, b, a, d})) << "an empty slot is no filter";
}

// Puts at least one row into each table that the final loop counts, so a zero there shows a
// deletion and not a table that was empty all along.
TEST(ExamDelete, RemovesAttemptsAnswersAndLinks) {
    auto admin = kt::suite().admin();
    auto guru = fx::staff("guru");
    int bank = fx::bank(guru.id);
    int g = fx::group(fx::level());
    int s = fx::siswa(g);
    int q = fx::soal(bank);
    Json body = fx::jadwalBody(bank);
    body["group_ids"] = Json::array({g});
    // Admin is added as co-owner only so that jadwal_collaborators has a row to remove.
    body["collaborator_ids"] = Json::array({fx::adminID()});
    int id = fx::createJadwal(guru.http, body);
    fx::pool().query(
        "INSERT INTO peserta_ujian (ujian_id, siswa_id, status, created_at, score) VALUES ($1, $2, 'completed', NOW(), "
        "80)",
        id, s);
    fx::pool().query(
        "INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text) VALUES ($1, $2, $3, '[\"a\"]')", id, s,
        q);
    fx::pool().query("INSERT INTO soal_anulir (ujian_id, soal_id, alasan, created_by) VALUES ($1, $2, 'x', $3)", id, q,
                     guru.id);

    // The owner test runs before the existence test. For a missing exam a guru therefore gets 403,
    // and only admin, who passes the owner test, gets 404.
    auto r = guru.http.del("/api/admin/jadwal/999999");
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json()["error"], "Hanya owner yang bisa menghapus jadwal");
    r = admin.del("/api/admin/jadwal/999999");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "Jadwal tidak ditemukan");

    r = guru.http.del("/api/admin/jadwal/" + std::to_string(id));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Jadwal berhasil dihapus");
    for (const char* sql : {"SELECT COUNT(*) FROM ujian WHERE id = $1", "SELECT COUNT(*) FROM peserta_ujian WHERE ujian_id = $1",
                            "SELECT COUNT(*) FROM jawaban_ujian WHERE ujian_id = $1",
                            "SELECT COUNT(*) FROM ujian_group WHERE ujian_id = $1",
                            "SELECT COUNT(*) FROM jadwal_collaborators WHERE jadwal_id = $1",
                            "SELECT COUNT(*) FROM soal_anulir WHERE ujian_id = $1"})
        EXPECT_EQ(fx::pool().query(sql, id)[0][0].asInt(), 0) << sql;
}

// One id that may not be deleted stops the whole request. Each refusal therefore also checks that
// own, which could have been deleted alone, still exists.
TEST(ExamDelete, BulkDeleteIsAllOrNothing) {
    auto admin = kt::suite().admin();
    auto guru = fx::staff("guru");
    auto otherGuru = fx::staff("guru");
    int bank = fx::bank(guru.id);
    int s = fx::siswa();
    int own = fx::createJadwal(guru.http, fx::jadwalBody(bank));
    int foreign = fx::createJadwal(otherGuru.http, fx::jadwalBody(bank));
    int withPeserta = fx::createJadwal(admin, fx::jadwalBody(bank));
    // A single participant row, even one not started, is enough to make the bulk route refuse this
    // exam.
    fx::pool().query(
        "INSERT INTO peserta_ujian (ujian_id, siswa_id, status, created_at) VALUES ($1, $2, 'not_started', NOW())",
        withPeserta, s);
    auto exists = [](int id) {
        return fx::pool().query("SELECT COUNT(*) FROM ujian WHERE id = $1", id)[0][0].asInt() == 1;
    };

    auto r = guru.http.post("/api/admin/jadwal/bulk-delete", Json{{"ids", {own, foreign}}});
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json()["error"], "Hanya owner yang bisa menghapus jadwal");
    EXPECT_TRUE(exists(own));
    EXPECT_TRUE(exists(foreign));

    // Admin may delete both exams, so the 409 comes from the participant data and not from
    // ownership.
    r = admin.post("/api/admin/jadwal/bulk-delete", Json{{"ids", {own, withPeserta}}});
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.json()["error"], "Beberapa ujian tidak dapat dihapus karena sudah memiliki data peserta/jawaban");
    EXPECT_TRUE(exists(own));
    EXPECT_TRUE(exists(withPeserta));

    r = admin.post("/api/admin/jadwal/bulk-delete", Json{{"ids", Json::array()}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "IDs tidak boleh kosong");
    r = admin.post("/api/admin/jadwal/bulk-delete", Json{{"ids", "1"}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "Invalid request body");

    // The repeat and the unknown id are tolerated: deleted_count is 1 for the one exam removed,
    // while requested_ids is 3, the raw length of the list. The unknown id does not cause a 403
    // here, though it does in the single delete by a guru.
    r = guru.http.post("/api/admin/jadwal/bulk-delete", Json{{"ids", {own, own, 999999}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["deleted_count"], 1);
    EXPECT_EQ(r.json()["requested_ids"], 3);
    EXPECT_FALSE(exists(own));

    // The same exam that bulk delete refused with 409 goes through here, so the participant check
    // belongs to the bulk route alone.
    r = admin.del("/api/admin/jadwal/" + std::to_string(withPeserta));
    EXPECT_EQ(r.status, 200) << "the single delete removes the participant rows first";
    EXPECT_FALSE(exists(withPeserta));
}

TEST(ExamSwitches, ToggleAndSesi) {
    auto admin = kt::suite().admin();
    int id = fx::createJadwal(admin, fx::jadwalBody(fx::bank(fx::adminID())));
    std::string path = "/api/admin/jadwal/" + std::to_string(id);

    // A new exam is inactive, so the first call switches it on and the second off. The route takes
    // no target value; the result depends on the stored state.
    auto r = admin.patch(path + "/toggle-active");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["message"], "Jadwal berhasil diaktifkan");
    EXPECT_EQ(r.json()["is_active"], true);
    r = admin.patch(path + "/toggle-active");
    EXPECT_EQ(r.json()["message"], "Jadwal berhasil dinonaktifkan");
    EXPECT_EQ(r.json()["is_active"], false);
    EXPECT_FALSE(fx::pool().query("SELECT is_active FROM ujian WHERE id = $1", id)[0][0].asBool());
    r = admin.patch("/api/admin/jadwal/999999/toggle-active");
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "Jadwal tidak ditemukan");

    // The text is stored as sent, and the empty string is accepted too, which clears the slot.
    for (const char* sesi : {"Sesi 11", "", "Sesi 3"}) {
        r = admin.patch(path + "/sesi", Json{{"sesi", sesi}});
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.json()["message"], "Sesi berhasil diupdate");
        EXPECT_EQ(fx::pool().query("SELECT sesi FROM ujian WHERE id = $1", id)[0][0].str(), sesi);
    }
    r = admin.patch(path + "/sesi", Json{{"sesi", 3}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "Invalid JSON");
    r = admin.patch("/api/admin/jadwal/999999/sesi", Json{{"sesi", "Sesi 1"}});
    EXPECT_EQ(r.status, 200) << "no check that the exam exists";
}

// The guru created this exam, so the owner tests would let them through. The 403 with "Akses
// ditolak" must therefore come from the page check, which has its own message and runs before the
// handler's other checks.
TEST(ExamPageCheck, WritesNeedThePagePrivilegeReadsDoNot) {
    auto admin = kt::suite().admin();
    auto guru = fx::staff("guru");
    int bank = fx::bank(guru.id);
    // Must come before the privilege is narrowed: afterwards this guru's POST is refused, as the
    // first row of the table shows.
    int id = fx::createJadwal(guru.http, fx::jadwalBody(bank));
    std::string path = "/api/admin/jadwal/" + std::to_string(id);
    fx::PagePrivilege only("/admin/jadwal", {"admin"});

    // Covers write routes only. A null body is sent as empty text and Json::object() as {}. Ids
    // such as collaborator 1 or participant 1 need not exist, since the request is refused first.
    struct Write {
        const char* method;
        std::string path;
        Json body;
    } writes[] = {
        {"POST", "/api/admin/jadwal", fx::jadwalBody(bank)},
        {"PUT", path, fx::jadwalBody(bank)},
        {"DELETE", path, Json()},
        {"POST", "/api/admin/jadwal/bulk-delete", Json{{"ids", Json::array({id})}}},
        {"POST", path + "/collaborators", Json{{"user_id", fx::adminID()}}},
        {"DELETE", path + "/collaborators/1", Json()},
        {"PATCH", path + "/toggle-active", Json::object()},
        {"PATCH", path + "/sesi", Json{{"sesi", "Sesi 1"}}},
        {"PATCH", path + "/publish", Json::object()},
        {"PATCH", path + "/start", Json::object()},
        {"PATCH", path + "/finish", Json::object()},
        {"POST", path + "/peserta", Json{{"type", "siswa"}, {"ids", Json::array()}}},
        {"DELETE", path + "/peserta/1", Json()},
        {"POST", path + "/generate-tokens", Json::object()},
    };
    for (auto& w : writes) {
        auto r = guru.http.request(w.method, w.path, w.body.is_null() ? "" : w.body.dump(),
                                   {{"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, 403) << w.method << " " << w.path;
        EXPECT_EQ(r.json()["error"], "Akses ditolak") << w.method << " " << w.path;
    }
    // The table includes a single and a bulk delete of this exam, so its row shows that the
    // refused calls had no effect.
    EXPECT_EQ(fx::pool().query("SELECT COUNT(*) FROM ujian WHERE id = $1", id)[0][0].asInt(), 1);
    EXPECT_EQ(guru.http.get(path).status, 200) << "reads stay open";
    EXPECT_EQ(guru.http.get("/api/admin/jadwal").status, 200);
    EXPECT_EQ(guru.http.get(path + "/peserta").status, 200);
    EXPECT_EQ(admin.patch(path + "/toggle-active").status, 200) << "admin always passes";
}

// The client has not logged in. Exam 1 is not set up here, because the 401 has to come before any
// lookup and must not depend on whether the exam exists.
TEST(ExamRoutes, NeedAStaffToken) {
    auto anon = kt::suite().server->client();
    for (const char* path : {"/api/admin/jadwal", "/api/admin/jadwal/1", "/api/admin/monitor/1",
                             "/api/admin/koreksi/soal-summary", "/api/admin/jadwal/1/tokens"}) {
        EXPECT_EQ(anon.get(path).status, 401) << path;
    }
}
