// Question banks over the API: access per role, list filters, detail,
// create and update in their transactions, toggle, log, delete and bulk delete.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <set>
#include <string>

#include "bank_fixtures.h"

namespace {

using bfx::Json;
namespace fs = std::filesystem;

// One account per role, each with its own id and HTTP client. The accounts outlive a single test,
// so the banks each one owns pile up as the suite runs. A test that wants an exact list for an
// account has to make its own staff member, as FiltersCountsAndShape does.
struct Roles {
    bfx::Staff admin = bfx::admin();
    bfx::Staff owner = bfx::staff("guru");
    bfx::Staff collaborator = bfx::staff("guru");
    bfx::Staff other = bfx::staff("guru");
    bfx::Staff operatorStaff = bfx::staff("operator");

    // Any name that matches none of the four tests yields the operator, so a misspelled role in a
    // table would silently run with operator rights. It returns a reference so that callers use
    // the stored account and its client, not a copy.
    bfx::Staff& byName(const std::string& role) {
        if (role == "admin") return admin;
        if (role == "owner") return owner;
        if (role == "collaborator") return collaborator;
        if (role == "other") return other;
        return operatorStaff;
    }
};

// The static is built on the first call, which happens inside a running test and not during
// program start-up. Later tests in the same process get the same accounts back.
Roles& roles() {
    static Roles r;
    return r;
}

// A bank of the owner shared with the collaborator.
int sharedBank() {
    // Every call makes a new bank with exactly one collaborator row; the update test counts on
    // that 1. The bank comes first because the share needs its id.
    int id = bfx::bank(roles().owner.id);
    bfx::share(id, roles().collaborator.id);
    return id;
}

// The query is appended as it stands, so it must bring its own "?" and any escaping. The status
// check is an EXPECT because gtest's ASSERT macros only work in functions returning void. The set
// drops order and repeats, so ordering has to be checked on the raw response instead.
std::set<int> listedIDs(kt::HttpClient& http, const std::string& query = "") {
    auto r = http.get("/api/admin/banksoal" + query);
    EXPECT_EQ(r.status, 200) << r.body;
    std::set<int> ids;
    auto data = r.json()["data"];
    // The list endpoint sends null, not an empty array, when nothing matches; that is a valid
    // empty result here.
    if (data.is_null()) return ids;
    for (const auto& b : data) ids.insert(b["id"].get<int>());
    return ids;
}

// Holds only the two fields that create insists on. Used in a PUT it also resets what it leaves
// out: quotas go to 0 and the collaborator list is emptied.
Json bankBody(const std::string& code, const std::string& title = "Judul") {
    return Json{{"code", code}, {"title", title}};
}

// Runs each operation as each listed role and compares status and message. The operator is turned
// away with one general message, while owner checks answer with a text of their own per operation.
// A collaborator may read the logs but not change, toggle or delete the bank.
TEST(BankSoalAccess, PerRoleTable) {
    struct Case {
        const char* operation;
        const char* role;
        int status;
        const char* error;  // "" when the call succeeds
    };
    const Case cases[] = {
        {"update", "admin", 200, ""},
        {"update", "owner", 200, ""},
        {"update", "collaborator", 403, "Hanya pembuat bank soal yang bisa mengubah detail informasi"},
        {"update", "other", 403, "Hanya pembuat bank soal yang bisa mengubah detail informasi"},
        {"update", "operator", 403, "Akses ditolak"},
        {"toggle", "admin", 200, ""},
        {"toggle", "owner", 200, ""},
        {"toggle", "collaborator", 403, "Hanya pembuat bank soal yang bisa mengubah status"},
        {"toggle", "other", 403, "Hanya pembuat bank soal yang bisa mengubah status"},
        {"toggle", "operator", 403, "Akses ditolak"},
        {"logs", "admin", 200, ""},
        {"logs", "owner", 200, ""},
        {"logs", "collaborator", 200, ""},
        {"logs", "other", 403, "Akses ditolak"},
        {"logs", "operator", 403, "Akses ditolak"},
        {"detail", "other", 200, ""},
        {"detail", "operator", 200, ""},
        {"delete", "admin", 200, ""},
        {"delete", "owner", 200, ""},
        {"delete", "collaborator", 403, "Hanya owner yang bisa menghapus bank soal"},
        {"delete", "other", 403, "Hanya owner yang bisa menghapus bank soal"},
        {"delete", "operator", 403, "Akses ditolak"},
        {"bulk-delete", "admin", 200, ""},
        {"bulk-delete", "owner", 200, ""},
        {"bulk-delete", "collaborator", 403, "Anda hanya dapat menghapus bank soal milik Anda sendiri"},
        {"bulk-delete", "operator", 403, "Akses ditolak"},
        {"create", "other", 201, ""},
        {"create", "operator", 403, "Akses ditolak"},
    };
    // Each row gets a fresh shared bank, so a delete or toggle in one row cannot affect the next.
    // The trace names the operation and role, since all rows fail on the same source lines.
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.operation) + " as " + tc.role);
        int id = sharedBank();
        const std::string path = "/api/admin/banksoal/" + std::to_string(id);
        auto& http = roles().byName(tc.role).http;
        const std::string op = tc.operation;
        kt::HttpResponse r;
        // Codes come from uniq because a code already in use is answered with 400, which would
        // hide the access result. The last else takes "create" and also any operation name the
        // chain does not know.
        if (op == "update") r = http.put(path, bankBody(bfx::uniq("U")));
        else if (op == "toggle") r = http.patch(path + "/toggle");
        else if (op == "logs") r = http.get(path + "/logs");
        else if (op == "detail") r = http.get(path);
        else if (op == "delete") r = http.del(path);
        else if (op == "bulk-delete") r = http.post("/api/admin/banksoal/bulk-delete", Json{{"ids", {id}}});
        else r = http.post("/api/admin/banksoal", bankBody(bfx::uniq("C")));
        EXPECT_EQ(r.status, tc.status) << r.body;
        // Looks at the first character: an empty string ends at once, so success rows skip the
        // message check.
        if (*tc.error) {
            EXPECT_EQ(r.json()["error"], tc.error);
        }
        // The row must still be there, which covers the refused deletes, and still active, which
        // covers the refused toggles, as these banks start out active.
        if (r.status == 403) {
            // A refusal changes nothing.
            auto row = bfx::pool().query("SELECT is_active, code FROM bank_soal WHERE id = $1", id);
            ASSERT_EQ(row.size(), 1);
            EXPECT_TRUE(row[0][0].asBool());
        }
    }
}

// For a teacher a missing bank looks the same as someone else's: the ownership check fails and
// gives 403. An admin gets past that check, so each operation shows its own outcome: 500 for
// update, 404 for toggle and delete, and 200 for logs.
TEST(BankSoalAccess, NonAdminOnMissingBankGets403AdminGetsOwnFailure) {
    auto& guru = roles().owner.http;
    auto& admin = roles().admin.http;
    // The id has to stay above any the fixtures reach, or the calls would hit a real bank.
    const std::string path = "/api/admin/banksoal/987654";
    EXPECT_EQ(guru.put(path, bankBody(bfx::uniq("M"))).status, 403);
    EXPECT_EQ(guru.patch(path + "/toggle").status, 403);
    EXPECT_EQ(guru.del(path).status, 403);

    auto upd = admin.put(path, bankBody(bfx::uniq("M")));
    EXPECT_EQ(upd.status, 500);
    EXPECT_EQ(upd.json()["error"], "Gagal update bank soal");
    auto tog = admin.patch(path + "/toggle");
    EXPECT_EQ(tog.status, 404);
    EXPECT_EQ(tog.json()["error"], "Bank soal tidak ditemukan");
    auto del = admin.del(path);
    EXPECT_EQ(del.status, 404);
    EXPECT_EQ(del.json()["error"], "Bank soal tidak ditemukan");
    // Logs of an unknown bank are an empty array, unlike the bank list, which uses null for no
    // rows.
    auto logs = admin.get(path + "/logs");
    EXPECT_EQ(logs.status, 200);
    EXPECT_EQ(logs.json()["data"], Json::array());
}

// Checks membership rather than whole sets, because these accounts also own banks from other
// tests. The owner and the collaborator both see the shared bank, the operator sees its own, and
// the admin sees all three. The list is narrower than the detail route, which the role table shows
// open to a teacher with no tie to the bank.
TEST(BankSoalList, VisibilityPerRole) {
    int shared = sharedBank();
    int othersBank = bfx::bank(roles().other.id);
    int operatorsBank = bfx::bank(roles().operatorStaff.id);

    auto ownerSees = listedIDs(roles().owner.http);
    EXPECT_TRUE(ownerSees.count(shared));
    EXPECT_FALSE(ownerSees.count(othersBank));
    auto collabSees = listedIDs(roles().collaborator.http);
    EXPECT_TRUE(collabSees.count(shared));
    EXPECT_FALSE(collabSees.count(othersBank));
    auto opSees = listedIDs(roles().operatorStaff.http);
    EXPECT_TRUE(opSees.count(operatorsBank));
    EXPECT_FALSE(opSees.count(shared));
    auto adminSees = listedIDs(roles().admin.http);
    EXPECT_TRUE(adminSees.count(shared) && adminSees.count(othersBank) && adminSees.count(operatorsBank));
}

// Uses a new teacher, so the two banks made here are the whole list and exact set comparisons
// hold.
TEST(BankSoalList, FiltersCountsAndShape) {
    auto guru = bfx::staff("guru");
    int mapel = bfx::pool()
                    .query("INSERT INTO mapel (code, nama, created_at) VALUES ($1, 'Fisika', NOW()) RETURNING id",
                           bfx::uniq("M"))[0][0]
                    .asInt();
    // Created through the API so that subject and quotas are set. The code starts with "abc" to
    // give the later "a_c" search something to match.
    auto r = guru.http.post("/api/admin/banksoal", Json{{"code", "abc" + bfx::uniq("")},
                                                          {"title", "Aljabar"},
                                                          {"mapel_id", mapel},
                                                          {"soal_pg", 5},
                                                          {"soal_benar", 2}});
    ASSERT_EQ(r.status, 201) << r.body;
    int withMapel = r.json()["id"].get<int>();
    int inactive = bfx::bank(guru.id, "Geometri", false);
    // Replaces the generated code with one that neither "ALJ" nor "a_c" can match; the id at the
    // end keeps it unique.
    bfx::pool().query("UPDATE bank_soal SET code = $1 WHERE id = $2", "ZZZ-" + std::to_string(inactive), inactive);
    bfx::soal(withMapel);
    // Only this one of the two questions is answered, by two students. So total_soal is 2 for the
    // questions, and jumlah_dikerjakan is 2 although just one question was touched.
    int answered = bfx::soal(withMapel);
    int ujian = bfx::ujian(withMapel, guru.id);
    int s1 = bfx::siswa(), s2 = bfx::siswa();
    bfx::answer(ujian, s1, answered);
    bfx::answer(ujian, s2, answered);

    EXPECT_EQ(listedIDs(guru.http), (std::set<int>{withMapel, inactive}));
    EXPECT_EQ(listedIDs(guru.http, "?mapel_id=" + std::to_string(mapel)), std::set<int>{withMapel});
    EXPECT_EQ(listedIDs(guru.http, "?status=active"), std::set<int>{withMapel});
    EXPECT_EQ(listedIDs(guru.http, "?status=inactive"), std::set<int>{inactive});
    // The status value is compared with its case: "ACTIVE" is neither known value, so no filter
    // applies and both banks return. Search does ignore case, as "ALJ" finds the title "Aljabar".
    EXPECT_EQ(listedIDs(guru.http, "?status=ACTIVE"), (std::set<int>{withMapel, inactive}));
    EXPECT_EQ(listedIDs(guru.http, "?search=ALJ"), std::set<int>{withMapel});
    EXPECT_EQ(listedIDs(guru.http, "?search=a_c"), std::set<int>{withMapel});  // "_" is a wildcard

    // No match is still a 200, with data set to null.
    auto none = guru.http.get("/api/admin/banksoal?search=tidak-ada-" + bfx::uniq(""));
    EXPECT_EQ(none.status, 200);
    EXPECT_TRUE(none.json()["data"].is_null());

    // A subject id that is not a number is not treated as a bad request; the whole listing fails
    // with 500.
    auto bad = guru.http.get("/api/admin/banksoal?mapel_id=x");
    EXPECT_EQ(bad.status, 500);
    EXPECT_EQ(bad.json()["error"], "Gagal mengambil data bank soal");

    auto list = guru.http.get("/api/admin/banksoal?mapel_id=" + std::to_string(mapel)).json()["data"];
    ASSERT_EQ(list.size(), 1u);
    const auto& b = list[0];
    // Comparing a vector of keys fixes their order as well as the set, so a field added, dropped
    // or moved in the response fails here.
    std::vector<std::string> keys;
    for (const auto& [k, v] : b.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "code", "title", "owner_id", "mapel_id", "mapel_nama", "is_active",
                                              "soal_pg", "soal_pgk", "soal_essay", "soal_isian", "soal_benar",
                                              "soal_matriks", "soal_menjodohkan", "total_soal", "jumlah_dikerjakan",
                                              "collaborators", "created_at", "updated_at"}));
    EXPECT_EQ(b["mapel_nama"], "Fisika");
    EXPECT_EQ(b["soal_pg"], 5);
    EXPECT_EQ(b["soal_benar"], 2);
    // Counts the stored questions, not the quotas: 5 and 2 are planned above, but only two
    // questions exist.
    EXPECT_EQ(b["total_soal"], 2);
    EXPECT_EQ(b["jumlah_dikerjakan"], 2);
    // In the list a bank without collaborators has null here; the detail route gives an empty
    // array for the same case.
    EXPECT_TRUE(b["collaborators"].is_null());

    // Newest first.
    bfx::pool().query("UPDATE bank_soal SET created_at = NOW() - interval '1 day' WHERE id = $1", withMapel);
    // With withMapel moved back a day, the order does not hinge on the timestamps of two banks
    // made moments apart.
    auto ordered = guru.http.get("/api/admin/banksoal").json()["data"];
    ASSERT_EQ(ordered.size(), 2u);
    EXPECT_EQ(ordered[0]["id"], inactive);
    EXPECT_FALSE(ordered[1].contains("owner_nama"));
}

// Reads as a teacher who neither owns the bank nor shares it, so a 200 also shows that the detail
// needs no tie to the bank.
TEST(BankSoalDetail, OwnerNameCollaboratorsAndMissing) {
    auto& owner = roles().owner;
    int plain = bfx::bank(owner.id);
    auto r = roles().other.http.get("/api/admin/banksoal/" + std::to_string(plain));
    ASSERT_EQ(r.status, 200) << r.body;
    auto d = r.json()["data"];
    EXPECT_EQ(d["collaborators"], Json::array());
    EXPECT_EQ(d["jumlah_dikerjakan"], 0);
    // Without a subject the key is left out altogether, not sent as null.
    EXPECT_FALSE(d.contains("mapel_id"));
    // The expected name is read from the database because the fixture picks it. The list leaves
    // owner_nama out; only the detail carries it.
    EXPECT_EQ(d["owner_nama"], bfx::pool().query("SELECT nama FROM users WHERE id = $1", owner.id)[0][0].str());

    int shared = sharedBank();
    auto s = roles().other.http.get("/api/admin/banksoal/" + std::to_string(shared)).json()["data"];
    ASSERT_EQ(s["collaborators"].size(), 1u);
    EXPECT_EQ(s["collaborators"][0]["id"], roles().collaborator.id);
    EXPECT_TRUE(s["collaborators"][0].contains("email"));

    // An id that is no number gets the same 404 as one that does not exist. Delete differs: there
    // "abc" ends in 500.
    for (const char* id : {"999999", "abc"}) {
        auto miss = roles().other.http.get(std::string("/api/admin/banksoal/") + id);
        EXPECT_EQ(miss.status, 404);
        EXPECT_EQ(miss.json()["error"], "Bank soal tidak ditemukan");
    }
}

// Covers the refusals first, then a create that fails part way, then one that succeeds, checking
// the stored rows after the last two.
TEST(BankSoalCreate, ChecksAndTransaction) {
    auto guru = bfx::staff("guru");
    auto& http = guru.http;
    struct Case {
        std::string body;
        int status;
        const char* error;
    };
    // This code is stored first so that the last case in the table collides with it.
    const std::string taken = bfx::uniq("T");
    ASSERT_EQ(http.post("/api/admin/banksoal", bankBody(taken)).status, 201);
    // Wrong types are refused before the required fields are looked at. 1.5 is not a whole number,
    // and 99999999999 is beyond the 32-bit limit of 2147483647. A missing title is treated like an
    // empty one.
    const Case cases[] = {
        {"not json", 400, "Invalid request body"},
        {R"({"code": 5, "title": "x"})", 400, "Invalid request body"},
        {R"({"code": "a", "title": "x", "soal_pg": "2"})", 400, "Invalid request body"},
        {R"({"code": "a", "title": "x", "collaborator_ids": [1.5]})", 400, "Invalid request body"},
        {R"({"code": "a", "title": "x", "collaborator_ids": [99999999999]})", 400, "Invalid request body"},
        {R"({"code": "", "title": "x"})", 400, "Code dan Title wajib diisi"},
        {R"({"code": "a"})", 400, "Code dan Title wajib diisi"},
        {Json{{"code", taken}, {"title", "x"}}.dump(), 400, "Code bank soal sudah digunakan"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.body);
        // Sent as raw text, because "not json" could not be built as a Json value.
        auto r = http.postRaw("/api/admin/banksoal", tc.body, "application/json");
        EXPECT_EQ(r.status, tc.status) << r.body;
        EXPECT_EQ(r.json()["error"], tc.error);
    }

    // A collaborator id that names no user fails the whole create.
    const std::string code = bfx::uniq("S");
    // The zero count below shows that the bank row does not outlive the failed collaborator
    // insert, so the code stays free for another try.
    auto stale = http.post("/api/admin/banksoal", Json{{"code", code}, {"title", "x"}, {"collaborator_ids", {999999}}});
    EXPECT_EQ(stale.status, 500);
    EXPECT_EQ(stale.json()["error"], "Gagal menyimpan kolaborator");
    EXPECT_EQ(bfx::pool().query("SELECT COUNT(*) FROM bank_soal WHERE code = $1", code)[0][0].asInt(), 0);

    // The owner may be among the collaborators; repeats collapse.
    const std::string good = bfx::uniq("G");
    // Three ids go in but two are distinct, so two collaborator rows are expected: the owner's own
    // and one for the other teacher.
    auto ok = http.post("/api/admin/banksoal", Json{{"code", good},
                                                    {"title", "Baik"},
                                                    {"soal_essay", 3},
                                                    {"collaborator_ids", {guru.id, roles().other.id, roles().other.id}}});
    ASSERT_EQ(ok.status, 201) << ok.body;
    EXPECT_EQ(ok.json()["message"], "Bank soal berhasil dibuat");
    int id = ok.json()["id"].get<int>();
    auto row = bfx::pool().query("SELECT owner_id, is_active, soal_essay, soal_pg FROM bank_soal WHERE id = $1", id);
    EXPECT_EQ(row[0][0].asInt(), guru.id);
    EXPECT_TRUE(row[0][1].asBool());
    EXPECT_EQ(row[0][2].asInt(), 3);
    EXPECT_EQ(row[0][3].asInt(), 0);
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM bank_soal_collaborators WHERE bank_soal_id = $1", id), 2);
    // The audit entry belongs to the caller and its details hold just code and title. They are
    // parsed before comparing, so spacing in the stored text does not matter.
    auto audit = bfx::pool().query(
        "SELECT user_id, details::text FROM audit_logs WHERE action = 'create_bank_soal' AND resource_id = $1", id);
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(audit[0][0].asInt(), guru.id);
    EXPECT_EQ(Json::parse(audit[0][1].str()), (Json{{"code", good}, {"title", "Baik"}}));
}

// PUT replaces the whole record: whatever the body omits is reset, not kept. The steps run from
// refused to accepted on one bank, so each refusal must leave it as it was for the next.
TEST(BankSoalUpdate, ReplacesEverythingAndFailsWhole) {
    auto& owner = roles().owner;
    int id = sharedBank();
    const std::string path = "/api/admin/banksoal/" + std::to_string(id);
    const std::string code = bfx::pool().query("SELECT code FROM bank_soal WHERE id = $1", id)[0][0].str();
    // A value that no request here mentions. It must still be 4 after the failed update and become
    // 0 after the successful one.
    bfx::pool().query("UPDATE bank_soal SET soal_benar = 4 WHERE id = $1", id);

    // Keeping its own code passes; another bank's code does not.
    int otherBank = bfx::bank(owner.id);
    const std::string otherCode = bfx::pool().query("SELECT code FROM bank_soal WHERE id = $1", otherBank)[0][0].str();
    auto clash = owner.http.put(path, bankBody(otherCode));
    EXPECT_EQ(clash.status, 400);
    EXPECT_EQ(clash.json()["error"], "Code bank soal sudah digunakan");

    auto badBody = owner.http.put(path, Json{{"code", 1}});
    EXPECT_EQ(badBody.status, 400);
    EXPECT_EQ(badBody.json()["error"], "Invalid request body");

    // A stale collaborator id: nothing of the update is kept.
    auto stale = owner.http.put(path, Json{{"code", code}, {"title", "Baru"}, {"collaborator_ids", {999999}}});
    EXPECT_EQ(stale.status, 500);
    EXPECT_EQ(stale.json()["error"], "Gagal menyimpan kolaborator");
    auto kept = bfx::pool().query("SELECT title, soal_benar FROM bank_soal WHERE id = $1", id);
    EXPECT_NE(kept[0][0].str(), "Baru");
    EXPECT_EQ(kept[0][1].asInt(), 4);
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM bank_soal_collaborators WHERE bank_soal_id = $1", id), 1);

    // Update accepts an empty title, which create refuses. Leaving out collaborator_ids removes
    // the existing share, taking the count from 1 to 0.
    auto ok = owner.http.put(path, Json{{"code", code}, {"title", ""}, {"soal_pg", 7}});
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.json()["message"], "Bank soal berhasil diupdate");
    auto row = bfx::pool().query("SELECT title, soal_pg, soal_benar, mapel_id FROM bank_soal WHERE id = $1", id);
    EXPECT_EQ(row[0][0].str(), "");
    EXPECT_EQ(row[0][1].asInt(), 7);
    EXPECT_EQ(row[0][2].asInt(), 0);  // absent quota writes 0
    EXPECT_TRUE(row[0][3].isNull());
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM bank_soal_collaborators WHERE bank_soal_id = $1", id), 0);
    // Exactly one entry: the clash, the bad body and the rolled back update leave none behind.
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM audit_logs WHERE action = 'update_bank_soal' AND resource_id = $1", id),
              1);
}

// The request has no body; the new state is the opposite of the stored one. The bank starts
// active, so the first call turns it off and the second turns it on again.
TEST(BankSoalToggle, TwiceRestores) {
    auto& owner = roles().owner;
    int id = bfx::bank(owner.id);
    const std::string path = "/api/admin/banksoal/" + std::to_string(id) + "/toggle";
    auto off = owner.http.patch(path);
    ASSERT_EQ(off.status, 200);
    EXPECT_EQ(off.json(), (Json{{"message", "Bank soal berhasil dinonaktifkan"}, {"is_active", false}}));
    auto on = owner.http.patch(path);
    EXPECT_EQ(on.json(), (Json{{"message", "Bank soal berhasil diaktifkan"}, {"is_active", true}}));
    EXPECT_TRUE(bfx::pool().query("SELECT is_active FROM bank_soal WHERE id = $1", id)[0][0].asBool());
}

// The log of a bank joins entries about the bank itself with entries about its questions, sorted
// by time and cut at 100.
TEST(BankSoalLogs, BankAndQuestionLinesNewestFirstAtMost100) {
    auto& owner = roles().owner;
    int id = bfx::bank(owner.id);
    int q = bfx::soal(id);
    int gone = bfx::soal(id);
    auto& pool = bfx::pool();
    // 104 entries an hour old are more than the cap by themselves. With the two newer question
    // entries in front, 98 of these fit into the answer.
    for (int i = 0; i < 104; ++i)
        pool.query("INSERT INTO audit_logs (user_id, action, resource_type, resource_id, details, created_at) "
                   "VALUES ($1, 'old', 'bank_soal', $2, '{\"i\": 1}', NOW() - interval '1 hour')",
                   owner.id, id);
    // Filed under the question's id, so it can only be found by way of the question's bank. It has
    // no details, which must come out as null.
    pool.query("INSERT INTO audit_logs (user_id, action, resource_type, resource_id, created_at) "
               "VALUES ($1, 'update_soal', 'soal', $2, NOW())",
               owner.id, q);
    // The user id matches nobody. The entry must stay in the log, with name and role as empty
    // strings, rather than vanish with its user.
    pool.query("INSERT INTO audit_logs (user_id, action, resource_type, resource_id, created_at) "
               "VALUES (999999, 'deleted_user', 'soal', $1, NOW() - interval '1 minute')",
               q);
    // Once the question is deleted, nothing links this entry to the bank. It is as new as the
    // newest, so it would appear near the top if it were still counted.
    pool.query("INSERT INTO audit_logs (user_id, action, resource_type, resource_id, created_at) "
               "VALUES ($1, 'about_gone', 'soal', $2, NOW())",
               owner.id, gone);
    pool.query("DELETE FROM soal WHERE id = $1", gone);

    auto r = owner.http.get("/api/admin/banksoal/" + std::to_string(id) + "/logs");
    ASSERT_EQ(r.status, 200) << r.body;
    auto data = r.json()["data"];
    ASSERT_EQ(data.size(), 100u);
    EXPECT_EQ(data[0]["action"], "update_soal");
    EXPECT_EQ(data[0]["user_role"], "guru");
    EXPECT_TRUE(data[0]["details"].is_null());
    EXPECT_EQ(data[1]["action"], "deleted_user");
    EXPECT_EQ(data[1]["user_nama"], "");
    EXPECT_EQ(data[1]["user_role"], "");
    EXPECT_EQ(data[2]["details"], (Json{{"i", 1}}));
    for (const auto& e : data) EXPECT_NE(e["action"], "about_gone");
}

// Goes through the three outcomes of a single delete: blocked by an exam, an empty bank, and a
// bank with media files of which one is still needed elsewhere.
TEST(BankSoalDelete, InUseQuestionsAndMedia) {
    auto& owner = roles().owner;
    auto& admin = roles().admin.http;

    int used = bfx::bank(owner.id);
    bfx::soal(used);
    // Even a finished exam blocks the delete, and the question must survive the refusal.
    bfx::ujian(used, owner.id, "finished");
    auto inUse = owner.http.del("/api/admin/banksoal/" + std::to_string(used));
    EXPECT_EQ(inUse.status, 409);
    EXPECT_EQ(inUse.json()["error"], "Bank soal tidak bisa dihapus karena sedang digunakan dalam jadwal ujian");
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM soal WHERE bank_id = $1", used), 1);

    int empty = bfx::bank(owner.id);
    auto e = owner.http.del("/api/admin/banksoal/" + std::to_string(empty));
    ASSERT_EQ(e.status, 200) << e.body;
    EXPECT_EQ(e.json(), (Json{{"message", "Bank soal berhasil dihapus"}, {"deleted_soal", 0}}));

    // Media only this bank used go; media another bank's question uses stay.
    int doomed = bfx::bank(owner.id);
    bfx::share(doomed, roles().collaborator.id);
    int keeper = bfx::bank(owner.id);
    // Each file is referenced from a different place: question text, an answer option, the
    // explanation, and text shared with another bank. The clean-up has to look in all of them.
    const std::string own = bfx::putMedia(doomed, "own.png");
    const std::string optionMedia = bfx::putMedia(doomed, "option.png");
    const std::string explained = bfx::putMedia(doomed, "explained.png");
    const std::string shared = bfx::putMedia(doomed, "shared.png");
    bfx::soal(doomed, "<img src=\"" + own + "\"><img src=\"" + shared + "\">");
    int withOptions = bfx::soal(doomed);
    // Two harder forms of reference: in opsi the tag sits inside JSON, where its double quotes are
    // escaped, and in pembahasan the attribute uses single quotes.
    bfx::pool().query("UPDATE soal SET opsi = $1, pembahasan = $2 WHERE id = $3",
                      Json{{"a", "<img src=\"" + optionMedia + "\">"}, {"b", "y"}}.dump(),
                      "<img src='" + explained + "'>", withOptions);
    // This reference is what keeps shared.png on disk, although the file was put there for the
    // doomed bank.
    bfx::soal(keeper, "<p><img src=\"" + shared + "\"></p>");

    auto d = admin.del("/api/admin/banksoal/" + std::to_string(doomed));
    ASSERT_EQ(d.status, 200) << d.body;
    EXPECT_EQ(d.json()["deleted_soal"], 2);
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM bank_soal WHERE id = $1", doomed), 0);
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM bank_soal_collaborators WHERE bank_soal_id = $1", doomed), 0);
    EXPECT_FALSE(fs::exists(bfx::mediaFile(doomed, "own.png")));
    EXPECT_FALSE(fs::exists(bfx::mediaFile(doomed, "option.png")));
    EXPECT_FALSE(fs::exists(bfx::mediaFile(doomed, "explained.png")));
    EXPECT_TRUE(fs::exists(bfx::mediaFile(doomed, "shared.png")));

    auto bad = admin.del("/api/admin/banksoal/abc");
    EXPECT_EQ(bad.status, 500);
}

// One id that may not be deleted stops the whole request. Bank a goes through two refusals before
// it is finally deleted, so each refusal is followed by a check that it or its question is still
// there.
TEST(BankSoalBulkDelete, AllOrNothing) {
    auto& owner = roles().owner;
    auto& http = owner.http;
    const std::string path = "/api/admin/banksoal/bulk-delete";

    // An empty array and a missing key get the same answer, while a value of the wrong type is a
    // body error.
    EXPECT_EQ(http.post(path, Json{{"ids", Json::array()}}).json()["error"], "IDs tidak boleh kosong");
    EXPECT_EQ(http.post(path, Json::object()).json()["error"], "IDs tidak boleh kosong");
    EXPECT_EQ(http.post(path, Json{{"ids", "1"}}).json()["error"], "Invalid request body");

    int a = bfx::bank(owner.id), b = bfx::bank(owner.id);
    bfx::soal(a);
    bfx::ujian(b, owner.id);
    // Only b has an exam, yet a keeps its question too.
    auto inUse = http.post(path, Json{{"ids", {a, b}}});
    EXPECT_EQ(inUse.status, 409);
    EXPECT_EQ(inUse.json()["error"],
              "Beberapa bank soal tidak bisa dihapus karena sedang digunakan dalam jadwal ujian");
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM soal WHERE bank_id = $1", a), 1);

    int others = bfx::bank(roles().other.id);
    // A single bank of another teacher refuses the request, including the caller's own a.
    auto refused = http.post(path, Json{{"ids", {a, others}}});
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json()["error"], "Anda hanya dapat menghapus bank soal milik Anda sendiri");
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM bank_soal WHERE id = $1", a), 1);

    // When none of the ids exist the owner gets 404. The single delete answers 403 to a teacher in
    // that case.
    auto none = http.post(path, Json{{"ids", {987001, 987002}}});
    EXPECT_EQ(none.status, 404);
    EXPECT_EQ(none.json()["error"], "Bank soal tidak ditemukan atau gagal dihapus");

    int c = bfx::bank(owner.id);
    const std::string media = bfx::putMedia(a, "bulk.png");
    // Rewrites the one question made for a earlier, so it relies on the refused requests above
    // having left that question in place.
    bfx::pool().query("UPDATE soal SET pertanyaan = $1 WHERE bank_id = $2", "<img src=\"" + media + "\">", a);
    // An unknown id among real ones is skipped, not refused: three ids are sent and deleted_count
    // is 2.
    auto ok = http.post(path, Json{{"ids", {a, c, 987003}}});
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.json(), (Json{{"message", "Bank soal berhasil dihapus"}, {"deleted_count", 2}}));
    EXPECT_FALSE(fs::exists(bfx::mediaFile(a, "bulk.png")));
    // b was named only in the refused request, so it has to be there still.
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM bank_soal WHERE id = $1", b), 1);
}

// Checks only that the routes exist: any status but 404 passes, including a handler's refusal of
// the empty body. The bank is real, so an absent id cannot be the cause of a 404.
TEST(BankSoalBackupRoutes, RegisteredInTheirPlaces) {
    int id = bfx::bank(roles().owner.id);
    auto& admin = roles().admin.http;
    // The routes answer from their own handlers (not the bank detail or 404).
    EXPECT_NE(admin.post("/api/admin/banksoal/" + std::to_string(id) + "/duplicate", Json::object()).status, 404);
    EXPECT_NE(admin.get("/api/admin/banksoal/" + std::to_string(id) + "/export").status, 404);
    EXPECT_NE(admin.post("/api/admin/banksoal/import", Json::object()).status, 404);
}

}  // namespace
