// Questions over the API: create checks, weights, list and detail, update,
// delete with media, duplicate and the bulk operations.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bank_fixtures.h"

namespace {

using bfx::Json;
namespace fs = std::filesystem;

// Each account brings its own HTTP client. Owner, collaborator and other share the role "guru" and
// differ just in how they relate to a bank, so differing answers among them come from bank access
// and not from the role.
struct People {
    bfx::Staff admin = bfx::admin();
    bfx::Staff owner = bfx::staff("guru");
    bfx::Staff collaborator = bfx::staff("guru");
    bfx::Staff other = bfx::staff("guru");
    bfx::Staff operatorStaff = bfx::staff("operator");
};

// The accounts are made at first use and shared by the tests here. Tests stay apart because they
// make their own banks, not their own users.
People& people() {
    static People p;
    return p;
}

// Every call makes a new bank, so row counts filtered by its id start from zero whatever earlier
// tests stored.
int sharedBank() {
    int id = bfx::bank(people().owner.id);
    bfx::share(id, people().collaborator.id);
    return id;
}

std::string soalPath(int bankID) { return "/api/admin/banksoal/" + std::to_string(bankID) + "/soal"; }

// A body that passes the create checks. It leaves out "bobot" and "pembahasan", so a test that
// needs one adds it and the others cover its absence.
Json pgBody(const std::string& question = "Soal?") {
    return Json{{"tipe_soal", "pg"},
                {"pertanyaan", question},
                {"opsi", {{"a", "satu"}, {"b", "dua"}}},
                {"kunci_jawaban", {"a"}},
                {"parsial", false}};
}

// Returns 0 when the create fails. EXPECT is used because ASSERT needs a function that returns
// void, so the calling test carries on after a failure and its later checks fail as well.
int createVia(kt::HttpClient& http, int bankID, const Json& body) {
    auto r = http.post(soalPath(bankID), body);
    EXPECT_EQ(r.status, 201) << r.body;
    return r.status == 201 ? r.json()["id"].get<int>() : 0;
}

// Reads as the admin whoever wrote the question, so the author's or collaborator's rights play no
// part in the lookup.
Json detail(int soalID) {
    auto r = people().admin.http.get("/api/admin/soal/" + std::to_string(soalID));
    EXPECT_EQ(r.status, 200) << r.body;
    return r.json()["data"];
}

TEST(SoalCreate, RefusalsThroughTheApi) {
    int bank = sharedBank();
    auto& http = people().owner.http;
    // Bodies are raw text because some cannot be built as a Json value: "[" is cut off and NaN is
    // not JSON.
    struct Case {
        std::string body;
        const char* error;
    };
    // The cases run from unreadable bodies through type checks to options and keys. The number
    // 1e400 is too large for a double and counts as unreadable. A missing key list is "wajib
    // diisi", but an explicit null passes that check and fails as a list without answers. Likewise
    // null options get as far as the key lookup, where 'a' is not found.
    const Case cases[] = {
        {"[", "Invalid request body"},
        {R"({"tipe_soal": "pg", "pertanyaan": "Q", "bobot": "1.5"})", "Invalid request body"},
        {R"({"tipe_soal": "pg", "pertanyaan": "Q", "bobot": 1e400})", "Invalid request body"},
        {R"({"tipe_soal": "pg", "pertanyaan": "Q", "bobot": NaN})", "Invalid request body"},
        {R"({"tipe_soal": "essay"})", "Tipe soal dan pertanyaan wajib diisi"},
        {R"({"tipe_soal": "benar", "pertanyaan": "Q"})", "Tipe soal tidak valid"},
        {R"({"tipe_soal": "pg", "pertanyaan": "Q", "opsi": {"a": "x"}})",
         "Opsi dan kunci jawaban wajib diisi untuk soal PG/PGK"},
        {R"({"tipe_soal": "pg", "pertanyaan": "Q", "opsi": {"a": 1}, "kunci_jawaban": ["a"]})",
         "Format opsi tidak valid"},
        {R"({"tipe_soal": "pgk", "pertanyaan": "Q", "opsi": {"a": "x"}, "kunci_jawaban": [1]})",
         "Format kunci jawaban tidak valid (harus array)"},
        {R"({"tipe_soal": "pg", "pertanyaan": "Q", "opsi": {"a": "x"}, "kunci_jawaban": null})",
         "Soal PG harus memiliki 1 jawaban benar"},
        {R"({"tipe_soal": "pgk", "pertanyaan": "Q", "opsi": {"a": "x"}, "kunci_jawaban": []})",
         "Soal PGK harus memiliki minimal 1 jawaban benar"},
        {R"({"tipe_soal": "pg", "pertanyaan": "Q", "opsi": null, "kunci_jawaban": ["a"]})",
         "Kunci jawaban 'a' tidak ada di opsi"},
    };
    for (const auto& tc : cases) {
        // Puts the body into each failure message, since the loop reports the same source line for
        // all cases.
        SCOPED_TRACE(tc.body);
        auto r = http.postRaw(soalPath(bank), tc.body, "application/json");
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_EQ(r.json()["error"], tc.error);
    }
    // None of the refused bodies may leave a row behind. The bank is new, so the expected count is
    // exactly zero.
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM soal WHERE bank_id = $1", bank), 0);
}

TEST(SoalCreate, EveryTypeAndTheStoredRecord) {
    int bank = sharedBank();
    auto& http = people().collaborator.http;
    // One body for each type that create accepts. In "matriks" the key holds one list per row,
    // here "Benar" for the first and "Salah" for the second. In "menjodohkan" the two keys answer
    // two statements and the choice "z" stays unused. The essay sends a null "pembahasan" to show
    // that it is treated like an absent one.
    const Json bodies[] = {
        pgBody(),
        Json{{"tipe_soal", "pgk"},
             {"pertanyaan", "Pilih"},
             {"opsi", {{"a", "1"}, {"b", "2"}, {"c", "3"}}},
             {"kunci_jawaban", {"a", "c"}},
             {"parsial", true}},
        Json{{"tipe_soal", "isian"}, {"pertanyaan", "Ibu kota?"}, {"kunci_jawaban", {"Jakarta", "DKI"}}},
        Json{{"tipe_soal", "essay"}, {"pertanyaan", "Jelaskan"}, {"kunci_jawaban", {"Model"}}, {"pembahasan", nullptr}},
        Json{{"tipe_soal", "matriks"},
             {"pertanyaan", "Benar/salah"},
             {"opsi",
              {{"kolom_pernyataan", {"Pernyataan"}},
               {"kolom_jawaban", {"Benar", "Salah"}},
               {"input_type", "radio"},
               {"baris", {{{"pernyataan", {"2+2=4"}}}, {{"pernyataan", {"1+1=3"}}}}}}},
             {"kunci_jawaban", {{"Benar"}, {"Salah"}}},
             {"parsial", true}},
        Json{{"tipe_soal", "menjodohkan"},
             {"pertanyaan", "Pasangkan"},
             {"opsi", {{"pernyataan", {"A", "B"}}, {"pilihan", {"x", "y", "z"}}}},
             {"kunci_jawaban", {"y", "x"}}},
    };
    for (const auto& body : bodies) {
        SCOPED_TRACE(body.dump());
        int id = createVia(http, bank, body);
        auto d = detail(id);
        EXPECT_EQ(d["tipe_soal"], body["tipe_soal"]);
        EXPECT_EQ(d["bank_id"], bank);
        EXPECT_EQ(d["is_active"], true);
        EXPECT_EQ(d["created_by"], 0);  // the detail does not read it
        EXPECT_EQ(d["kunci_jawaban"], body["kunci_jawaban"]);
        // Stored JSON keeps values, not key order.
        if (body.contains("opsi")) {
            // Both sides are parsed again into nlohmann::json, whose objects sort their keys, so a
            // different order after storage does not count as a difference.
            EXPECT_EQ(nlohmann::json::parse(d["opsi"].dump()), nlohmann::json::parse(body["opsi"].dump()));
        }
        // A body without "parsial" must read back as false, not as a missing field.
        EXPECT_EQ(d["parsial"], body.value("parsial", false));
        EXPECT_FALSE(d.contains("pembahasan"));
        // The author is checked in the table because the detail reports 0 for it.
        EXPECT_EQ(bfx::count("SELECT created_by FROM soal WHERE id = $1", id), people().collaborator.id);
        auto audit = bfx::pool().query(
            "SELECT details::text FROM audit_logs WHERE action = 'create_soal' AND resource_type = 'soal' "
            "AND resource_id = $1",
            id);
        ASSERT_EQ(audit.size(), 1);
        // The bank id is logged as text, while the question's own id is found in resource_id.
        EXPECT_EQ(Json::parse(audit[0][0].str()),
                  (Json{{"bank_id", std::to_string(bank)}, {"tipe_soal", body["tipe_soal"]}}));
    }
    // The list holds all of them in id order with their creator.
    auto list = people().other.http.get(soalPath(bank)).json()["data"];
    // The size is asserted first because the lines below index into the list.
    ASSERT_EQ(list.size(), 6u);
    for (std::size_t i = 1; i < list.size(); ++i) EXPECT_LT(list[i - 1]["id"], list[i]["id"]);
    // Unlike the detail, the list does carry the real author.
    EXPECT_EQ(list[0]["created_by"], people().collaborator.id);
}

TEST(SoalCreate, Weights) {
    int bank = sharedBank();
    auto& http = people().owner.http;

    Json noWeight = pgBody();
    int absent = createVia(http, bank, noWeight);
    // No weight is stored as SQL NULL and left out of the detail, so a reader can tell it from a
    // weight of zero.
    EXPECT_TRUE(bfx::pool().query("SELECT bobot FROM soal WHERE id = $1", absent)[0][0].isNull());
    EXPECT_FALSE(detail(absent).contains("bobot"));

    Json half = pgBody();
    half["bobot"] = 1.5;
    int id = createVia(http, bank, half);
    // Casting to text shows the stored scale: 1.5 is kept with two decimals as "1.50".
    EXPECT_EQ(bfx::pool().query("SELECT bobot::text FROM soal WHERE id = $1", id)[0][0].str(), "1.50");
    EXPECT_EQ(detail(id)["bobot"], 1.5);
    EXPECT_TRUE(detail(id)["bobot"].is_number_float());

    Json threePlaces = pgBody();
    threePlaces["bobot"] = 2.345;
    id = createVia(http, bank, threePlaces);
    // A third decimal is rounded and not refused: 2.345 becomes "2.35".
    EXPECT_EQ(bfx::pool().query("SELECT bobot::text FROM soal WHERE id = $1", id)[0][0].str(), "2.35");

    Json whole = pgBody();
    whole["bobot"] = 3;
    id = createVia(http, bank, whole);
    // A whole number sent as an integer is accepted just like a decimal one.
    EXPECT_EQ(detail(id)["bobot"], 3.0);

    Json tiny = pgBody();
    tiny["bobot"] = 1e-7;  // plain decimal text, no exponent
    id = createVia(http, bank, tiny);
    // A tiny positive weight is accepted and rounds down to zero, which is still a value and not
    // NULL.
    EXPECT_EQ(bfx::pool().query("SELECT bobot::text FROM soal WHERE id = $1", id)[0][0].str(), "0.00");

    // Weights this large pass the body checks and fail when the question is stored, hence a 500
    // where the unreadable weights get a 400.
    for (double tooLarge : {10000.0, 1e20}) {
        Json big = pgBody();
        big["bobot"] = tooLarge;
        auto r = http.post(soalPath(bank), big);
        EXPECT_EQ(r.status, 500);
        // Calling rfind with position 0 tests for a prefix, so the database's own wording after it
        // may vary.
        EXPECT_EQ(r.json()["error"].get<std::string>().rfind("Gagal membuat soal: ", 0), 0u) << r.body;
    }
}

// Seen by an admin: anyone else is refused a bank that does not exist before the insert.
TEST(SoalCreate, MissingBankIsTheDatabasesRefusal) {
    // The distinctive question text lets the count below look for a stray row without relying on a
    // bank id.
    auto r = people().admin.http.post(soalPath(987654), pgBody("nowhere"));
    EXPECT_EQ(r.status, 500);
    const auto msg = r.json()["error"].get<std::string>();
    EXPECT_EQ(msg.rfind("Gagal membuat soal: ", 0), 0u);
    // Shows that the insert itself was turned down by the foreign key, and that its message is
    // passed on in the answer.
    EXPECT_NE(msg.find("foreign key"), std::string::npos) << msg;
    EXPECT_EQ(bfx::pool().query("SELECT COUNT(*) FROM soal WHERE pertanyaan = 'nowhere'")[0][0].asInt(), 0);

    // For an admin, a bank id that is not a number also ends in a 500 and not a 400.
    auto text = people().admin.http.post("/api/admin/banksoal/abc/soal", pgBody());
    EXPECT_EQ(text.status, 500);
}

TEST(SoalReads, ListAndDetail) {
    int bank = sharedBank();
    // The operator can list questions here, although the page check refuses the same account's
    // writes.
    auto empty = people().operatorStaff.http.get(soalPath(bank));
    ASSERT_EQ(empty.status, 200);
    EXPECT_EQ(empty.json(), (Json{{"data", Json::array()}}));
    // A bank that does not exist looks the same as an empty one: status aside, the body is an
    // empty list and not an error.
    EXPECT_EQ(people().other.http.get(soalPath(999999)).json(), (Json{{"data", Json::array()}}));
    auto bad = people().other.http.get("/api/admin/banksoal/x/soal");
    EXPECT_EQ(bad.status, 500);
    EXPECT_EQ(bad.json()["error"], "Gagal mengambil data soal");

    // Made without an author and inactive. The list must still show it, with the missing author
    // reported as 0.
    int inactive = bfx::soal(bank, "Q", std::nullopt, false);
    auto list = people().other.http.get(soalPath(bank)).json()["data"];
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0]["is_active"], false);
    EXPECT_EQ(list[0]["created_by"], 0);

    // The detail gives 404 for a missing id and for one that is not a number, whereas the list
    // answers a non-numeric bank with 500.
    for (const char* id : {"999999", "x"}) {
        auto miss = people().other.http.get(std::string("/api/admin/soal/") + id);
        EXPECT_EQ(miss.status, 404);
        EXPECT_EQ(miss.json()["error"], "Soal tidak ditemukan");
    }
    auto d = detail(inactive);
    std::vector<std::string> keys;
    for (const auto& [k, v] : d.items()) keys.push_back(k);
    // Comparing vectors checks the order as well as the names, so adding, dropping or moving a
    // field in the detail fails here.
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "bank_id", "tipe_soal", "bobot", "pertanyaan", "opsi",
                                              "kunci_jawaban", "is_active", "parsial", "created_by"}));
}

TEST(SoalUpdate, ReplacesFieldsAndAcceptsBenar) {
    int bank = sharedBank();
    auto& http = people().collaborator.http;  // not the question's author
    Json body = pgBody();
    // Weight and explanation are set so that the update below has something to remove.
    body["bobot"] = 2;
    body["pembahasan"] = "karena";
    int id = createVia(people().owner.http, bank, body);

    // Type "benar" is refused on create but accepted here, with a plain string as its key instead
    // of a list. The body leaves out options, weight and explanation on purpose.
    auto r = http.put("/api/admin/soal/" + std::to_string(id),
                      Json{{"tipe_soal", "benar"}, {"pertanyaan", "Bumi bulat"}, {"kunci_jawaban", "benar"}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Soal berhasil diupdate");
    auto d = detail(id);
    EXPECT_EQ(d["tipe_soal"], "benar");
    EXPECT_EQ(d["kunci_jawaban"], "benar");
    // The update replaces the editable fields as a whole: what the body omits is cleared, not
    // kept.
    EXPECT_FALSE(d.contains("opsi"));
    EXPECT_FALSE(d.contains("bobot"));
    EXPECT_FALSE(d.contains("pembahasan"));
    // State outside the body survives. The question stays active, and below it keeps its author
    // and bank although a collaborator made the change.
    EXPECT_EQ(d["is_active"], true);
    auto row = bfx::pool().query("SELECT created_by, bank_id FROM soal WHERE id = $1", id);
    EXPECT_EQ(row[0][0].asInt(), people().owner.id);
    EXPECT_EQ(row[0][1].asInt(), bank);
    auto audit = bfx::pool().query(
        "SELECT details::text FROM audit_logs WHERE action = 'update_soal' AND resource_id = $1", id);
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(Json::parse(audit[0][0].str()), (Json{{"tipe_soal", "benar"}}));

    // An empty question text counts as missing.
    auto empty = http.put("/api/admin/soal/" + std::to_string(id), Json{{"tipe_soal", "pg"}, {"pertanyaan", ""}});
    EXPECT_EQ(empty.status, 400);
    EXPECT_EQ(empty.json()["error"], "Tipe soal dan pertanyaan wajib diisi");
    // This body also lacks "pertanyaan", but the string weight makes it unreadable, and that
    // answer comes first.
    auto unreadable = http.put("/api/admin/soal/" + std::to_string(id), Json{{"tipe_soal", "pg"}, {"bobot", "x"}});
    EXPECT_EQ(unreadable.json()["error"], "Invalid request body");

    // The admin is used because the bank access check would stop anyone else before the lookup
    // that gives the 404.
    auto missing = people().admin.http.put("/api/admin/soal/999999", Json{{"tipe_soal", "pg"}, {"pertanyaan", "Q"}});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json()["error"], "Soal tidak ditemukan");
    // An update that changed nothing must not be logged.
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM audit_logs WHERE action = 'update_soal' AND resource_id = $1", 999999),
              0);
}

TEST(SoalWrites, OperatorRefusedByThePageCheck) {
    int bank = sharedBank();
    int id = bfx::soal(bank);
    auto& op = people().operatorStaff.http;
    const std::string sid = "/api/admin/soal/" + std::to_string(id);
    const std::string bid = "/api/admin/bank/" + std::to_string(bank);
    // The array's initialisers run from top to bottom, so all requests are sent before the first
    // reply is checked. If one slipped through, the question count after the loop would also
    // change for a create, delete or copy.
    const kt::HttpResponse replies[] = {
        op.post(soalPath(bank), pgBody()),
        op.put(sid, pgBody()),
        op.del(sid),
        op.post(sid + "/duplicate", Json::object()),
        op.del(bid + "/soal/bulk", Json{{"soal_ids", {id}}}),
        op.post(bid + "/soal/bulk-duplicate", Json{{"soal_ids", {id}}}),
        op.post(soalPath(bank) + "/bulk-copy", Json{{"soal_ids", {id}}, {"target_bank_ids", {bank}}}),
    };
    for (const auto& r : replies) {
        EXPECT_EQ(r.status, 403) << r.body;
        // This general text belongs to the page check. The bank and question rules have messages
        // of their own, so it shows which check refused.
        EXPECT_EQ(r.json()["error"], "Akses ditolak");
    }
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM soal WHERE bank_id = $1", bank), 1);

    // With the page granted, the operator passes the page check and meets the bank's own rule.
    bfx::PagePrivilege grant("/admin/banksoal", {"admin", "guru", "operator"});
    // Page access alone is not enough: the post is still refused until the bank is shared with the
    // operator on the next line.
    EXPECT_EQ(op.post(soalPath(bank), pgBody()).status, 403);
    bfx::share(bank, people().operatorStaff.id);
    EXPECT_EQ(op.post(soalPath(bank), pgBody()).status, 201);
}

TEST(SoalDelete, AccessAnswersAndMedia) {
    auto& p = people();
    int bank = sharedBank();
    // The three images cover the cases of the cleanup: one also used by another question, one used
    // just here, and one that appears in an option and not in the question text.
    const std::string keep = bfx::putMedia(bank, "kept.png");
    const std::string only = bfx::putMedia(bank, "only.png");
    const std::string opt = bfx::putMedia(bank, "opt.png");

    int byCollaborator = createVia(p.collaborator.http, bank,
                                   Json{{"tipe_soal", "pg"},
                                        {"pertanyaan", "<img src=\"" + keep + "\"><img src=\"" + only + "\">"},
                                        {"opsi", {{"a", "<img src=\"" + opt + "\">"}, {"b", "y"}}},
                                        {"kunci_jawaban", {"a"}}});
    // A copy of the question keeps the shared image alive.
    bfx::soal(bank, "<img src=\"" + keep + "\">");

    const std::string path = "/api/admin/soal/" + std::to_string(byCollaborator);
    // This user has the same role as the author but neither wrote the question nor has a share in
    // its bank.
    auto refused = p.other.http.del(path);
    EXPECT_EQ(refused.status, 403);
    EXPECT_EQ(refused.json()["error"], "Anda tidak memiliki akses untuk menghapus soal ini");

    auto ok = p.collaborator.http.del(path);  // the author may delete
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.json()["message"], "Soal berhasil dihapus");
    // Files go when no remaining question refers to them. The shared image stays, the other two
    // are removed, and options are searched as well as the text.
    EXPECT_TRUE(fs::exists(bfx::mediaFile(bank, "kept.png")));
    EXPECT_FALSE(fs::exists(bfx::mediaFile(bank, "only.png")));
    EXPECT_FALSE(fs::exists(bfx::mediaFile(bank, "opt.png")));
    // Exactly one entry, so the refused attempt on the same question was not logged.
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM audit_logs WHERE action = 'delete_soal' AND resource_id = $1",
                         byCollaborator),
              1);

    // The bank's owner may delete any of its questions.
    int ownerDeletes = bfx::soal(bank, "x", p.other.id);
    // The question was written by someone else, so the right to delete comes from owning the bank.
    EXPECT_EQ(p.owner.http.del("/api/admin/soal/" + std::to_string(ownerDeletes)).status, 200);

    // Missing: 403 for a non-admin, 404 for an admin.
    EXPECT_EQ(p.owner.http.del("/api/admin/soal/999999").status, 403);
    auto missing = p.admin.http.del("/api/admin/soal/999999");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json()["error"], "Soal tidak ditemukan");

    // Answered: 409, the question and its media stay.
    const std::string answeredMedia = bfx::putMedia(bank, "answered.png");
    // The image belongs to this question alone, so a media cleanup that ran before the failed
    // delete would remove it and show up below.
    int answered = bfx::soal(bank, "<img src=\"" + answeredMedia + "\">");
    bfx::answer(bfx::ujian(bank, p.owner.id), bfx::siswa(), answered);
    // The admin passes the access rules, which leaves the recorded answer as the one reason for
    // refusal.
    auto conflict = p.admin.http.del("/api/admin/soal/" + std::to_string(answered));
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(conflict.json()["error"],
              "Soal tidak dapat dihapus karena sudah ada data jawaban ujian yang menggunakan soal ini");
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM soal WHERE id = $1", answered), 1);
    EXPECT_TRUE(fs::exists(bfx::mediaFile(bank, "answered.png")));
}

TEST(SoalDuplicate, CopyIsActiveKeepsNulls) {
    auto& p = people();
    int bank = sharedBank();
    // The source is inactive and written by the owner, so an active copy credited to the
    // collaborator cannot be a plain copy of those two columns.
    int src = bfx::soal(bank, "asal", p.owner.id, false);
    // The columns are set to NULL directly so that the test does not depend on what the fixture
    // fills in. A copy that turned them into zero or empty text would fail.
    bfx::pool().query("UPDATE soal SET bobot = NULL, pembahasan = NULL, tingkat_kesulitan = NULL WHERE id = $1", src);
    auto r = p.collaborator.http.post("/api/admin/soal/" + std::to_string(src) + "/duplicate", Json::object());
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json()["message"], "Soal berhasil diduplikasi");
    int copy = r.json()["id"].get<int>();
    auto row = bfx::pool().query(
        "SELECT bank_id, is_active, created_by, bobot, pembahasan, tingkat_kesulitan, opsi::text, pertanyaan "
        "FROM soal WHERE id = $1",
        copy);
    EXPECT_EQ(row[0][0].asInt(), bank);
    EXPECT_TRUE(row[0][1].asBool());
    EXPECT_EQ(row[0][2].asInt(), p.collaborator.id);
    EXPECT_TRUE(row[0][3].isNull());
    EXPECT_TRUE(row[0][4].isNull());
    EXPECT_TRUE(row[0][5].isNull());
    EXPECT_EQ(Json::parse(row[0][6].str()), (Json{{"a", "x"}, {"b", "y"}}));
    EXPECT_EQ(row[0][7].str(), "asal");
    // The log entry is filed under the new question's id and points back to its source.
    auto audit = bfx::pool().query(
        "SELECT details::text FROM audit_logs WHERE action = 'duplicate_soal' AND resource_id = $1", copy);
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(Json::parse(audit[0][0].str()), (Json{{"original_id", src}}));

    auto miss = p.admin.http.post("/api/admin/soal/999999/duplicate", Json::object());
    EXPECT_EQ(miss.status, 404);
    EXPECT_EQ(miss.json()["error"], "Soal tidak ditemukan");
}

TEST(SoalBulk, DeleteWithinTheBankOnly) {
    auto& p = people();
    int bank = sharedBank();
    int otherBank = bfx::bank(p.other.id);
    // Two questions inside the bank and one outside it, whose id is later mixed into the request.
    int a = bfx::soal(bank), b = bfx::soal(bank), foreign = bfx::soal(otherBank);
    const std::string path = "/api/admin/bank/" + std::to_string(bank) + "/soal/bulk";

    // Being a collaborator is enough for single writes but not for bulk delete, which is left to
    // the bank's owner and admins.
    auto notOwner = p.collaborator.http.del(path, Json{{"soal_ids", {a}}});
    EXPECT_EQ(notOwner.status, 403);
    EXPECT_EQ(notOwner.json()["error"], "Hanya pembuat bank soal yang bisa menghapus soal secara massal");
    // A bank that does not exist has no owner, so a non-admin gets the 403 and not a 404.
    auto missingBank = p.owner.http.del("/api/admin/bank/999999/soal/bulk", Json{{"soal_ids", {a}}});
    EXPECT_EQ(missingBank.status, 403);
    // An empty list and a value that is not a list are told apart by their messages.
    EXPECT_EQ(p.owner.http.del(path, Json{{"soal_ids", Json::array()}}).json()["error"], "soal_ids tidak boleh kosong");
    EXPECT_EQ(p.owner.http.del(path, Json{{"soal_ids", "x"}}).json()["error"], "Invalid request body");

    auto outside = p.owner.http.del(path, Json{{"soal_ids", {foreign}}});
    ASSERT_EQ(outside.status, 200) << outside.body;
    // Ids from another bank are skipped without an error, so the request succeeds with a count of
    // zero.
    EXPECT_EQ(outside.json(), (Json{{"message", "0 soal berhasil dihapus"}, {"deleted", 0}}));
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM soal WHERE id = $1", foreign), 1);

    int answered = bfx::soal(bank);
    bfx::answer(bfx::ujian(bank, p.owner.id), bfx::siswa(), answered);
    // One answered question blocks the whole request: "a" could have been deleted by itself but
    // must still be there afterwards.
    auto conflict = p.owner.http.del(path, Json{{"soal_ids", {a, answered}}});
    EXPECT_EQ(conflict.status, 409);
    EXPECT_EQ(conflict.json()["error"],
              "Beberapa soal tidak dapat dihapus karena sudah ada data jawaban ujian yang menggunakan soal tersebut");
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM soal WHERE id = $1", a), 1);

    const std::string media = bfx::putMedia(bank, "bulk-del.png");
    // The image is put into "b" by SQL so that the bulk route has a file to clean up.
    bfx::pool().query("UPDATE soal SET pertanyaan = $1 WHERE id = $2", "<img src=\"" + media + "\">", b);
    // Three ids are sent and two lie in the bank, so the count is 2 and the foreign question is
    // passed over.
    auto ok = p.admin.http.del(path, Json{{"soal_ids", {a, b, foreign}}});
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.json(), (Json{{"message", "2 soal berhasil dihapus"}, {"deleted", 2}}));
    EXPECT_FALSE(fs::exists(bfx::mediaFile(bank, "bulk-del.png")));
    auto audit = bfx::pool().query(
        "SELECT details::text FROM audit_logs WHERE action = 'bulk_delete_soal' AND resource_id = $1 ORDER BY id", bank);
    // Two entries for three valid requests: the conflict was not logged. Each entry holds the ids
    // as requested, foreign one included, next to the number really deleted.
    ASSERT_EQ(audit.size(), 2);
    EXPECT_EQ(Json::parse(audit[0][0].str()), (Json{{"count", 0}, {"soal_ids", {foreign}}}));
    EXPECT_EQ(Json::parse(audit[1][0].str()), (Json{{"count", 2}, {"soal_ids", {a, b, foreign}}}));
}

TEST(SoalBulk, DuplicateWithinTheBank) {
    auto& p = people();
    int bank = sharedBank();
    int otherBank = bfx::bank(p.other.id);
    int a = bfx::soal(bank, "A"), b = bfx::soal(bank, "B"), foreign = bfx::soal(otherBank);
    const std::string path = "/api/admin/bank/" + std::to_string(bank) + "/soal/bulk-duplicate";

    auto notOwner = p.collaborator.http.post(path, Json{{"soal_ids", {a}}});
    EXPECT_EQ(notOwner.status, 403);
    EXPECT_EQ(notOwner.json()["error"], "Hanya pembuat bank soal yang bisa menduplikasi soal secara massal");

    // Unlike bulk delete, a request that matches nothing in the bank is an error.
    auto outside = p.owner.http.post(path, Json{{"soal_ids", {foreign}}});
    EXPECT_EQ(outside.status, 500);
    EXPECT_EQ(outside.json()["error"], "Gagal menduplikasi soal");

    // The ids are sent with "b" before "a" to show that the copies do not follow the request's
    // order. The foreign id is skipped, which leaves two copies.
    auto ok = p.owner.http.post(path, Json{{"soal_ids", {b, a, foreign}}});
    ASSERT_EQ(ok.status, 200) << ok.body;
    auto j = ok.json();
    EXPECT_EQ(j["message"], "2 soal berhasil diduplikasi");
    EXPECT_EQ(j["duplicated"], 2);
    ASSERT_EQ(j["new_ids"].size(), 2u);
    // Copies follow the sources in id order.
    auto texts = bfx::pool().query("SELECT pertanyaan FROM soal WHERE id = ANY($1::int[]) ORDER BY id",
                                   db::intArray({j["new_ids"][0].get<int>(), j["new_ids"][1].get<int>()}));
    EXPECT_EQ(texts[0][0].str(), "A");
    EXPECT_EQ(texts[1][0].str(), "B");
    // Two sources plus two copies. The failed request before added none.
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM soal WHERE bank_id = $1", bank), 4);
    auto audit = bfx::pool().query(
        "SELECT details::text FROM audit_logs WHERE action = 'bulk_duplicate_soal' AND resource_id = $1", bank);
    ASSERT_EQ(audit.size(), 1);
    // The entry lists the ids of the copies, not those of the sources, and there is none for the
    // failed request.
    EXPECT_EQ(Json::parse(audit[0][0].str()), (Json{{"count", 2}, {"new_ids", j["new_ids"]}}));
}

TEST(SoalBulk, CopyCountsAndTargets) {
    auto& p = people();
    int source = sharedBank();
    int a = bfx::soal(source, "A"), b = bfx::soal(source, "B");
    // The collaborator owns one target and has no access to the other, while the source is merely
    // shared with that account.
    int other = bfx::bank(p.collaborator.id, "Tujuan");
    int foreign = bfx::bank(p.other.id, "Asing");
    const std::string path = soalPath(source) + "/bulk-copy";
    const std::string sourceTitle = bfx::pool().query("SELECT title FROM bank_soal WHERE id = $1", source)[0][0].str();

    // A list that is left out gets the same answer as an empty one.
    EXPECT_EQ(p.collaborator.http.post(path, Json{{"soal_ids", {a}}}).json()["error"],
              "target_bank_ids tidak boleh kosong");
    EXPECT_EQ(p.collaborator.http.post(path, Json{{"target_bank_ids", {other}}}).json()["error"],
              "soal_ids tidak boleh kosong");

    // This user owns the target, so the refusal can only concern the source bank.
    auto noSource = p.other.http.post(path, Json{{"soal_ids", {a}}, {"target_bank_ids", {foreign}}});
    EXPECT_EQ(noSource.status, 403);
    EXPECT_EQ(noSource.json()["error"], "Anda tidak memiliki akses ke bank soal sumber");

    // With the source accessible but no question found in it, the answer is 400, unlike the 500 of
    // bulk-duplicate.
    auto nothing = p.collaborator.http.post(path, Json{{"soal_ids", {999999}}, {"target_bank_ids", {other}}});
    EXPECT_EQ(nothing.status, 400);
    EXPECT_EQ(nothing.json()["error"], "Tidak ada soal yang ditemukan di bank sumber");

    // A bank without write access and a missing bank are both dropped from the targets, and the
    // request is refused once none remain.
    auto noTarget = p.collaborator.http.post(path, Json{{"soal_ids", {a}}, {"target_bank_ids", {foreign, 999999}}});
    EXPECT_EQ(noTarget.status, 403);
    EXPECT_EQ(noTarget.json()["error"], "Tidak ada bank soal tujuan yang valid atau Anda tidak memiliki akses");

    // Source, the other bank twice, and a bank the collaborator may not write.
    auto ok = p.collaborator.http.post(path,
                                       Json{{"soal_ids", {a, b}}, {"target_bank_ids", {source, other, other, foreign}}});
    ASSERT_EQ(ok.status, 200) << ok.body;
    EXPECT_EQ(ok.json(), (Json{{"message", "2 soal berhasil disalin ke 3 bank soal"},
                               {"copied", 6},
                               {"banks", {sourceTitle, "Tujuan", "Tujuan"}}}));
    // The source had two questions and gained two. The other bank started empty and got two for
    // each mention, so it also has four.
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM soal WHERE bank_id = $1", source), 4);
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM soal WHERE bank_id = $1", other), 4);
    EXPECT_EQ(bfx::count("SELECT COUNT(*) FROM soal WHERE bank_id = $1", foreign), 0);
    // Copies belong to the user who made them, so all four in the target carry the collaborator's
    // id.
    EXPECT_EQ(bfx::pool()
                  .query("SELECT COUNT(*) FROM soal WHERE bank_id = $1 AND created_by = $2", other, p.collaborator.id)[0][0]
                  .asInt(),
              4);

    // An admin may target any bank.
    auto admin = p.admin.http.post(path, Json{{"soal_ids", {a}}, {"target_bank_ids", {foreign}}});
    ASSERT_EQ(admin.status, 200) << admin.body;
    EXPECT_EQ(admin.json()["copied"], 1);
    auto audit = bfx::pool().query(
        "SELECT details::text FROM audit_logs WHERE action = 'bulk_copy_soal' AND resource_id = $1 ORDER BY id",
        source);
    // Entries are filed under the source bank, and just the two successful copies appear. The
    // first keeps the targets as requested, including the repeat and the foreign bank that
    // received nothing.
    ASSERT_EQ(audit.size(), 2);
    EXPECT_EQ(Json::parse(audit[0][0].str()),
              (Json{{"copied", 6}, {"soal_ids", {a, b}}, {"target_bank_ids", {source, other, other, foreign}}}));
}

}  // namespace
