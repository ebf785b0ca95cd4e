// Annulment through the API: the candidates, the stored set, and a save that
// replaces the set whole, writes its audit rows and re-scores the completed
// attempts only; exam reach on all three routes.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "delivery_fixtures.h"

namespace {

using dfx::Json;

// The tail must bring its own leading slash, so path(7, "/anulir") gives
// "/api/admin/ujian/7/anulir".
std::string path(int ujianID, const std::string& tail) {
    return "/api/admin/ujian/" + std::to_string(ujianID) + tail;
}

// Two pg questions; three completed attempts (both right, only the first,
// only the second), one running and one kicked with both right.
struct Exam {
    int bank = 0, q1 = 0, q2 = 0, ujian = 0;
    // Maps the label of an attempt to its student id, so expected scores can be written by label
    // while the ids differ from run to run.
    std::map<std::string, int> siswa;
    Exam() {
        bank = dfx::bank({{"pg", 2}});
        q1 = dfx::soal(bank);
        q2 = dfx::soal(bank);
        ujian = dfx::ujian(bank);
        // The score is written straight to the row after the answers, so the starting values are
        // stored numbers and not the result of a scoring run. An answer of "a" is the right one,
        // "b" a wrong one.
        auto add = [&](const std::string& name, const std::string& status, bool first, bool second, double score) {
            int id = dfx::siswa().id;
            siswa[name] = id;
            dfx::peserta(ujian, id, status);
            dfx::answer(ujian, id, q1, first ? R"(["a"])" : R"(["b"])");
            dfx::answer(ujian, id, q2, second ? R"(["a"])" : R"(["b"])");
            dfx::pool().query("UPDATE peserta_ujian SET score = $3 WHERE ujian_id = $1 AND siswa_id = $2", ujian, id,
                              score);
        };
        add("both", "completed", true, true, 100);
        add("first", "completed", true, false, 50);
        add("second", "completed", false, true, 50);
        // Both answers are wrong for these two, so a re-score would give 0. The odd values 41 and
        // 42 therefore reveal a save that touches an attempt that is not completed.
        add("running", "ongoing", false, false, 41);
        add("kicked", "kicked", false, false, 42);
    }
    std::map<std::string, double> scores() const {
        std::map<std::string, double> out;
        // A missing score becomes -1, which matches no expected value, so it shows up as a failed
        // comparison instead of being taken for 0.
        for (const auto& [name, id] : siswa) out[name] = dfx::scoreOf(ujian, id).value_or(-1);
        return out;
    }
    Json set(kt::HttpClient& c) const {
        auto r = c.get(path(ujian, "/anulir"));
        // EXPECT is needed here because the ASSERT macros return without a value and do not
        // compile in a function that returns Json.
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json()["data"];
    }
};

// The scores set by Exam, which are also what a re-score without annulled questions gives: one
// right out of two equally weighted questions is 50. That is why clearing the set can be compared
// with it.
const std::map<std::string, double> kStart{{"both", 100}, {"first", 50}, {"second", 50}, {"running", 41}, {"kicked", 42}};

TEST(Anulir, SaveReplacesTheSetAndRescoresCompletedAttempts) {
    auto admin = kt::suite().admin();
    Exam e;
    // The quotes in the reason check that it survives JSON encoding in the request, the stored set
    // and the audit details.
    const std::string reason = R"(Kunci "a" salah)";

    auto r = admin.post(path(e.ujian, "/anulir"), {{"items", {{{"soal_id", e.q1}, {"alasan", reason}}}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json(), (Json{{"message", "Soal berhasil dianulir dan nilai dihitung ulang"}, {"anulir_count", 1}}));
    EXPECT_EQ(e.set(admin), (Json{{{"soal_id", e.q1}, {"alasan", reason}}}));
    // With q1 out, q2 alone decides: "first" has it wrong and falls from 50 to 0, "second" has it
    // right and rises from 50 to 100.
    EXPECT_EQ(e.scores(), (std::map<std::string, double>{
                              {"both", 100}, {"first", 0}, {"second", 100}, {"running", 41}, {"kicked", 42}}));
    auto board = admin.get("/api/admin/nilai?ujian_id=" + std::to_string(e.ujian));
    ASSERT_EQ(board.status, 200) << board.body;
    EXPECT_EQ(board.json()["stats"]["anulir_count"], 1);

    auto audit = dfx::pool().query(
        "SELECT user_id, resource_type, resource_id, details::text, COALESCE(ip_address, '') FROM audit_logs "
        "WHERE action = 'anulir_soal' AND (details->>'ujian_id')::int = $1",
        e.ujian);
    ASSERT_EQ(audit.size(), 1);
    EXPECT_EQ(audit[0][0].asInt(), dfx::staffID());
    EXPECT_EQ(audit[0][1].str(), "bank_soal");
    // The audit row points at the question bank; the exam id is found in the details, which is why
    // the query filters on details.
    EXPECT_EQ(audit[0][2].asInt(), e.bank);
    // The details are parsed before comparing, so spacing in the stored text does not matter.
    EXPECT_EQ(Json::parse(audit[0][3].str()), (Json{{"alasan", reason}, {"soal_id", e.q1}, {"ujian_id", e.ujian}}));
    EXPECT_EQ(audit[0][4].str(), "");

    // A failing save keeps the earlier set, writes no audit row and no score.
    dfx::pool().query("UPDATE peserta_ujian SET score = 7 WHERE ujian_id = $1 AND siswa_id = $2", e.ujian,
                      e.siswa["first"]);
    // Each list starts with a valid item and fails on the second, once by a duplicate and once by
    // an unknown question. Without a rollback, q2 would stay behind or q1 would be gone.
    for (const Json& items : {Json{{{"soal_id", e.q2}}, {{"soal_id", e.q2}, {"alasan", "lagi"}}},
                              Json{{{"soal_id", e.q2}}, {{"soal_id", 999999999}}}}) {
        auto bad = admin.post(path(e.ujian, "/anulir"), {{"items", items}});
        EXPECT_EQ(bad.status, 500) << items.dump();
        EXPECT_EQ(bad.json()["error"], "Gagal menyimpan anulir");
        EXPECT_EQ(e.set(admin), (Json{{{"soal_id", e.q1}, {"alasan", reason}}}));
    }
    // A re-score with q1 annulled would give 0 here, so the planted 7 proves that the failed saves
    // did not start one.
    EXPECT_EQ(e.scores()["first"], 7);
    EXPECT_EQ(dfx::pool()
                  .query("SELECT count(*) FROM audit_logs WHERE action = 'anulir_soal' AND (details->>'ujian_id')::int = $1",
                         e.ujian)[0][0]
                  .asInt(),
              1);

    // An empty list restores every completed score.
    auto cleared = admin.post(path(e.ujian, "/anulir"), {{"items", Json::array()}});
    ASSERT_EQ(cleared.status, 200) << cleared.body;
    EXPECT_EQ(cleared.json()["anulir_count"], 0);
    EXPECT_TRUE(e.set(admin).empty());
    // The planted 7 returns to 50 as well, because scores are worked out again from the answers
    // and not taken from a saved copy.
    EXPECT_EQ(e.scores(), kStart);

    // Both questions annulled: no weight left, every completed attempt scores 0;
    // an absent list clears again.
    ASSERT_EQ(admin.post(path(e.ujian, "/anulir"), {{"items", {{{"soal_id", e.q2}}, {{"soal_id", e.q1}}}}}).status, 200);
    EXPECT_EQ(e.set(admin).size(), 2u);
    EXPECT_EQ(e.scores()["both"], 0);
    ASSERT_EQ(admin.post(path(e.ujian, "/anulir"), Json::object()).status, 200);
    EXPECT_EQ(e.scores(), kStart);
}

TEST(Anulir, BodyAndMissingExam) {
    auto admin = kt::suite().admin();
    Exam e;
    // One body with broken syntax, one with an object where the list belongs, and one with a text
    // as question id; all get the same 400.
    for (const std::string body : {"{items", R"({"items": {"soal_id": 1}})", R"({"items": [{"soal_id": "satu"}]})"}) {
        auto r = admin.postRaw(path(e.ujian, "/anulir"), body, "application/json");
        EXPECT_EQ(r.status, 400) << body;
        EXPECT_EQ(r.json()["error"], "Format data tidak valid") << body;
    }
    auto candidates = admin.get(path(999999999, "/soal-list"));
    EXPECT_EQ(candidates.status, 404);
    EXPECT_EQ(candidates.json()["error"], "Ujian tidak ditemukan");
    auto set = admin.get(path(999999999, "/anulir"));
    // Unlike the candidates route, reading the set of an unknown exam gives 200 and an empty list.
    EXPECT_EQ(set.status, 200);
    EXPECT_EQ(set.json(), (Json{{"data", Json::array()}}));
    // An id that is not a number names no exam.
    EXPECT_EQ(admin.get("/api/admin/ujian/abc/soal-list").status, 404);
}

TEST(Anulir, CandidatesAreTheActiveQuestionsOfTheBank) {
    auto admin = kt::suite().admin();
    int bank = dfx::bank({{"pg", 1}, {"essay", 1}});
    int essay = dfx::soal(bank, {.tipe = "essay", .opsi = std::nullopt, .kunci = "[]", .bobot = 2.5});
    // No weight is stored here, and the reply must pass it on as null instead of putting a default
    // in its place.
    int pg = dfx::soal(bank, {.bobot = std::nullopt});
    dfx::soal(bank, {.active = false});
    int ujian = dfx::ujian(bank);

    auto r = admin.get(path(ujian, "/soal-list"));
    ASSERT_EQ(r.status, 200) << r.body;
    Json data = r.json()["data"];
    ASSERT_EQ(data.size(), 2u);
    // The question text is taken from the reply itself, so its wording is not pinned; the
    // comparison fixes the other values and rules out extra keys.
    EXPECT_EQ(data[0], (Json{{"id", essay}, {"tipe_soal", "essay"}, {"pertanyaan", data[0]["pertanyaan"]}, {"bobot", 2.5}}));
    EXPECT_EQ(data[1]["id"], pg);
    EXPECT_EQ(data[1]["bobot"], nullptr);
}

TEST(Anulir, ExamReach) {
    Exam e;
    auto admin = kt::suite().admin();
    ASSERT_EQ(admin.post(path(e.ujian, "/anulir"), {{"items", {{{"soal_id", e.q1}}}}}).status, 200);
    // Taken after the annulment, so the refused save below can be shown to leave these scores as
    // they are.
    const auto annulled = e.scores();

    std::string email = dfx::uniq("guru") + "@test.local";
    int guruID = kt::createStaff(dfx::pool(), "Guru", email, "Passw0rd-staff", "guru");
    auto guru = kt::suite().server->client();
    guru.setToken(kt::tokenFor(*kt::suite().server, email, "Passw0rd-staff"));

    auto candidates = guru.get(path(e.ujian, "/soal-list"));
    EXPECT_EQ(candidates.status, 404);
    EXPECT_EQ(candidates.json()["error"], "Ujian tidak ditemukan");
    EXPECT_TRUE(e.set(guru).empty());
    // Had this empty list been accepted, it would have cleared the set. The admin's view still
    // holds one item afterwards.
    auto save = guru.post(path(e.ujian, "/anulir"), {{"items", Json::array()}});
    EXPECT_EQ(save.status, 404);
    EXPECT_EQ(save.json()["error"], "Ujian tidak ditemukan");
    EXPECT_EQ(e.set(admin).size(), 1u);
    EXPECT_EQ(e.scores(), annulled);

    // Collaboration on the exam is what opens the routes: the same teacher and token are used
    // before and after this row.
    dfx::pool().query("INSERT INTO jadwal_collaborators (jadwal_id, user_id) VALUES ($1, $2)", e.ujian, guruID);
    EXPECT_EQ(guru.get(path(e.ujian, "/soal-list")).status, 200);
    EXPECT_EQ(e.set(guru).size(), 1u);
    ASSERT_EQ(guru.post(path(e.ujian, "/anulir"), {{"items", {{{"soal_id", e.q2}}}}}).status, 200);
    // One row remains, q2 under the teacher's id, so the admin's q1 was replaced and not added to.
    auto by = dfx::pool().query("SELECT soal_id, created_by FROM soal_anulir WHERE ujian_id = $1", e.ujian);
    ASSERT_EQ(by.size(), 1);
    EXPECT_EQ(by[0][0].asInt(), e.q2);
    EXPECT_EQ(by[0][1].asInt(), guruID);
    ASSERT_EQ(guru.post(path(e.ujian, "/anulir"), {{"items", Json::array()}}).status, 200);
    EXPECT_EQ(e.scores(), kStart);
}

}  // namespace
