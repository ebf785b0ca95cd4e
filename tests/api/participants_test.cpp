// Exam participants: assignment by group, level and list, the list with its
// operator filter, removal, per-participant tokens, and the status steps
// publish, start and finish.
#include <gtest/gtest.h>

#include "exam_fixtures.h"
#include "util/token_code.h"

using fx::Json;

namespace {

// Each call makes its own question bank and exam through the API, so no participants are assigned
// yet and the exam is still a draft.
int newExam() {
    auto admin = kt::suite().admin();
    return fx::createJadwal(admin, fx::jadwalBody(fx::bank(fx::adminID())));
}

std::string examPath(int id) { return "/api/admin/jadwal/" + std::to_string(id); }

}  // namespace

TEST(Peserta, AssignCountsActiveStudentsOfGroupsAndLevels) {
    auto admin = kt::suite().admin();
    // Fresh levels and groups keep students of other tests out of the counts below.
    int lv = fx::level(), otherLevel = fx::level();
    int g1 = fx::group(lv), g2 = fx::group(lv), g3 = fx::group(otherLevel);
    int a1 = fx::siswa(g1, lv), a2 = fx::siswa(g1, lv);
    fx::siswa(g1, lv, "blocked");
    int b1 = fx::siswa(g2, lv);
    fx::siswa(g2, lv, "blocked");
    int c1 = fx::siswa(g3, otherLevel);
    int id = newExam();
    std::string path = examPath(id) + "/peserta";

    // The second round repeats the request to show that count is the number of students matched,
    // not of rows added: it is 2 both times while the exam keeps two rows.
    for (int round = 0; round < 2; ++round) {
        auto r = admin.post(path, Json{{"type", "group"}, {"ids", Json::array({g1})}});
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()["count"], 2) << "round " << round << ": already-assigned students count again";
        EXPECT_EQ(r.json()["message"], "2 peserta berhasil ditambahkan");
    }
    EXPECT_EQ(fx::pesertaOf(id), (std::set<int>{a1, a2})) << "one row per student, blocked left out";

    auto r = admin.post(path, Json{{"type", "level"}, {"ids", Json::array({lv})}});
    ASSERT_EQ(r.status, 200);
    // Level lv covers g1 and g2 with three active students, a1, a2 and b1. The two blocked ones
    // are left out, as is c1, who belongs to the other level.
    EXPECT_EQ(r.json()["count"], 3);
    EXPECT_EQ(fx::pesertaOf(id), (std::set<int>{a1, a2, b1}));

    r = admin.post(path, Json{{"type", "siswa"}, {"ids", {c1, 999999}}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["count"], 1) << "an id of no student fails its insert and is not counted";
    EXPECT_EQ(fx::pesertaOf(id), (std::set<int>{a1, a2, b1, c1}));
    // Whichever way a student was assigned, the row has to begin as not_started, so counting all
    // other statuses gives 0.
    EXPECT_EQ(fx::pool()
                  .query("SELECT COUNT(*) FROM peserta_ujian WHERE ujian_id = $1 AND status <> 'not_started'", id)[0][0]
                  .asInt(),
              0);

    // A type the server does not know is no error: it matches nobody and answers 200 with count 0.
    r = admin.post(path, Json{{"type", "kelas"}, {"ids", Json::array({g1})}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["count"], 0);
    EXPECT_EQ(r.json()["message"], "0 peserta berhasil ditambahkan");

    // A type that is not a string is refused as a malformed body, unlike the unknown word above.
    r = admin.post(path, Json{{"type", 1}, {"ids", Json::array({g1})}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "Invalid JSON");
}

TEST(Peserta, ListCarriesNisAndNameSortedAndFiltersOperatorGroups) {
    auto admin = kt::suite().admin();
    int lv = fx::level();
    int g1 = fx::group(lv), g2 = fx::group(lv);
    // Created and assigned in an order that is not alphabetical, so the sorted list cannot come
    // from insertion order.
    int zaki = fx::siswa(g1, lv, "active", std::nullopt, "Zaki");
    int ani = fx::siswa(g2, lv, "active", std::nullopt, "Ani");
    int budi = fx::siswa(g1, lv, "active", std::nullopt, "Budi");
    int id = newExam();
    auto r = admin.post(examPath(id) + "/peserta", Json{{"type", "siswa"}, {"ids", {zaki, ani, budi}}});
    ASSERT_EQ(r.status, 200);

    auto list = admin.get(examPath(id) + "/peserta");
    ASSERT_EQ(list.status, 200);
    auto data = list.json()["data"];
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0]["nama"], "Ani");
    EXPECT_EQ(data[1]["nama"], "Budi");
    EXPECT_EQ(data[2]["nama"], "Zaki");
    const auto& first = data[0];
    EXPECT_EQ(first["siswa_id"], ani);
    EXPECT_EQ(first["ujian_id"], id);
    EXPECT_EQ(first["status"], "not_started");
    // nis is the text stored in siswa.siswa_id, while the field siswa_id in this list is the
    // student's row id.
    EXPECT_EQ(first["nis"], fx::pool().query("SELECT siswa_id FROM siswa WHERE id = $1", ani)[0][0].str());
    // The list gives the year-one zero time here, not the moment of assignment.
    EXPECT_EQ(first["created_at"], "0001-01-01T00:00:00Z");
    // Fields without a value are left out of the participant altogether. The list behind /tokens
    // behaves differently and sends a null token.
    for (const char* key : {"token", "started_at", "submitted_at", "score", "score_irt"})
        EXPECT_FALSE(first.contains(key)) << key;

    auto op = fx::staff("operator");
    // Ani is in g2, so an operator tied to g1 sees the other two, still sorted by name. With no
    // row in operator_groups the filter does not apply at all.
    fx::pool().query("INSERT INTO operator_groups (user_id, group_id) VALUES ($1, $2)", op.id, g1);
    data = op.http.get(examPath(id) + "/peserta").json()["data"];
    ASSERT_EQ(data.size(), 2u) << "only students of the operator's groups";
    EXPECT_EQ(data[0]["nama"], "Budi");
    EXPECT_EQ(data[1]["nama"], "Zaki");

    auto freeOp = fx::staff("operator");
    EXPECT_EQ(freeOp.http.get(examPath(id) + "/peserta").json()["data"].size(), 3u)
        << "an operator without groups sees all";

    // A missing exam reads as an empty participant list here, whereas /tokens answers it with 404.
    EXPECT_EQ(admin.get("/api/admin/jadwal/999999/peserta").json()["data"], Json::array());
}

TEST(Peserta, RemoveDeletesTheRowButKeepsAnswers) {
    auto admin = kt::suite().admin();
    int bank = fx::bank(fx::adminID());
    int q = fx::soal(bank);
    int s = fx::siswa();
    int id = fx::createJadwal(admin, fx::jadwalBody(bank));
    // The row is written directly as completed with a score, so the test also shows that a
    // finished attempt can be removed.
    fx::pool().query(
        "INSERT INTO peserta_ujian (ujian_id, siswa_id, status, created_at, score) VALUES ($1, $2, 'completed', NOW(), "
        "75)",
        id, s);
    fx::pool().query(
        "INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text) VALUES ($1, $2, $3, '[\"a\"]')", id, s,
        q);

    auto r = admin.del(examPath(id) + "/peserta/" + std::to_string(s));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json()["message"], "Peserta berhasil dihapus");
    EXPECT_TRUE(fx::pesertaOf(id).empty());
    // The answer outlives the participant row, so deleting a participant must not cascade to
    // jawaban_ujian.
    EXPECT_EQ(fx::pool().query("SELECT COUNT(*) FROM jawaban_ujian WHERE ujian_id = $1", id)[0][0].asInt(), 1);

    // The row is gone by now, so the same request answers 404 instead of repeating its success.
    r = admin.del(examPath(id) + "/peserta/" + std::to_string(s));
    EXPECT_EQ(r.status, 404);
    EXPECT_EQ(r.json()["error"], "Peserta tidak ditemukan");
}

TEST(Peserta, GenerateTokensFillsMissingOrAll) {
    auto admin = kt::suite().admin();
    int g = fx::group(fx::level());
    for (int i = 0; i < 4; ++i) fx::siswa(g);
    int id = newExam();
    ASSERT_EQ(admin.post(examPath(id) + "/peserta", Json{{"type", "group"}, {"ids", Json::array({g})}}).json()["count"], 4);
    // Reads the tokens by participant row id, so two snapshots can be compared row by row whatever
    // order the query returns.
    auto tokens = [&] {
        std::map<int, std::string> out;
        for (auto row : fx::pool().query("SELECT id, token FROM peserta_ujian WHERE ujian_id = $1", id))
            out[row[0].asInt()] = row[1].str();
        return out;
    };

    auto r = admin.post(examPath(id) + "/generate-tokens", Json::object());
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["count"], 4);
    EXPECT_EQ(r.json()["message"], "Token berhasil digenerate untuk 4 peserta");
    auto first = tokens();
    // A token has five characters, each taken from the shared alphabet in util/token_code.h.
    for (const auto& [rowID, t] : first) {
        ASSERT_EQ(t.size(), 5u);
        for (char ch : t) EXPECT_NE(util::kTokenAlphabet.find(ch), std::string_view::npos) << t;
    }
    auto list = admin.get(examPath(id) + "/peserta").json()["data"];
    EXPECT_EQ(list[0]["token"].get<std::string>().size(), 5u) << "the list shows the printed token";

    // regenerate=false works like leaving the parameter out: rows that have a token are skipped,
    // so the count is 0 and no token changes.
    r = admin.post(examPath(id) + "/generate-tokens?regenerate=false", Json::object());
    EXPECT_EQ(r.json()["count"], 0);
    EXPECT_EQ(tokens(), first);

    // Empties the token of one row, so the next run has exactly one to fill.
    fx::pool().query("UPDATE peserta_ujian SET token = '' WHERE id = $1", first.begin()->first);
    r = admin.post(examPath(id) + "/generate-tokens", Json::object());
    EXPECT_EQ(r.json()["count"], 1) << "an empty token counts as missing";

    r = admin.post(examPath(id) + "/generate-tokens?regenerate=true", Json::object());
    EXPECT_EQ(r.json()["count"], 4);
    auto second = tokens();
    int changed = 0;
    for (const auto& [rowID, t] : second) changed += t != first[rowID];
    // Compares with the first snapshot and asks for 3 of 4 rather than 4, so a single token drawn
    // the same again by chance does not fail the test.
    EXPECT_GE(changed, 3) << "every token is drawn again (a repeat has odds 1 in 24 million)";
}

TEST(StatusMachine, DraftPublishedOngoingFinished) {
    auto admin = kt::suite().admin();
    int id = newExam();
    std::string path = examPath(id);
    auto step = [&](const char* what) { return admin.patch(path + "/" + what); };
    auto status = [&] { return fx::pool().query("SELECT status FROM ujian WHERE id = $1", id)[0][0].str(); };

    // On a draft without participants all three steps are refused and the status stays draft.
    // Publishing names the missing participants, the other two give their general refusal.
    auto r = step("publish");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "Tidak bisa publish: belum ada peserta");
    r = step("start");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "Gagal memulai ujian");
    r = step("finish");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["error"], "Gagal mengakhiri ujian");
    EXPECT_EQ(status(), "draft");

    int s = fx::siswa();
    // With one participant assigned, the refusals that follow can only be due to the exam's
    // status.
    ASSERT_EQ(admin.post(path + "/peserta", Json{{"type", "siswa"}, {"ids", Json::array({s})}}).json()["count"], 1);

    // The rows form one walk and their order matters, since each starts from the status the row
    // before left behind. The exam moves draft, published, ongoing, finished; steps that are
    // repeated, skipped or taken backwards answer 400 and leave the status as it was.
    struct Step {
        const char* what;
        int code;
        const char* text;  // message on success, error otherwise
        const char* after;
    } steps[] = {
        {"finish", 400, "Gagal mengakhiri ujian", "draft"},
        {"publish", 200, "Jadwal berhasil dipublish", "published"},
        {"publish", 400, "Gagal publish jadwal", "published"},
        {"finish", 400, "Gagal mengakhiri ujian", "published"},
        {"start", 200, "Ujian berhasil dimulai", "ongoing"},
        {"start", 400, "Gagal memulai ujian", "ongoing"},
        {"publish", 400, "Gagal publish jadwal", "ongoing"},
        {"finish", 200, "Ujian berhasil diakhiri", "finished"},
        {"finish", 400, "Gagal mengakhiri ujian", "finished"},
        {"start", 400, "Gagal memulai ujian", "finished"},
        {"publish", 400, "Gagal publish jadwal", "finished"},
    };
    for (const auto& st : steps) {
        r = step(st.what);
        EXPECT_EQ(r.status, st.code) << st.what << " towards " << st.after;
        EXPECT_EQ(r.json()[st.code == 200 ? "message" : "error"], st.text) << st.what;
        EXPECT_EQ(status(), st.after) << st.what;
    }

    // An exam that does not exist has no participants either, so publishing it gives the same
    // refusal as an empty draft, and starting it gives the general one.
    r = admin.patch("/api/admin/jadwal/999999/publish");
    EXPECT_EQ(r.json()["error"], "Tidak bisa publish: belum ada peserta");
    r = admin.patch("/api/admin/jadwal/999999/start");
    EXPECT_EQ(r.json()["error"], "Gagal memulai ujian");
}

// The participant is inserted as completed, not as not_started, to show that publishing asks
// whether a row exists and not which status it has.
TEST(StatusMachine, AnyParticipantRowAllowsPublish) {
    auto admin = kt::suite().admin();
    int id = newExam();
    int s = fx::siswa();
    fx::pool().query(
        "INSERT INTO peserta_ujian (ujian_id, siswa_id, status, created_at) VALUES ($1, $2, 'completed', NOW())", id,
        s);
    auto r = admin.patch(examPath(id) + "/publish");
    EXPECT_EQ(r.status, 200) << r.body;
}

TEST(Peserta, TokenListShowsTheExamsParticipantsWithinReach) {
    auto admin = kt::suite().admin();
    int lv = fx::level();
    int g1 = fx::group(lv), g2 = fx::group(lv);
    int zaki = fx::siswa(g1, lv, "active", std::nullopt, "Zaki");
    int ani = fx::siswa(g2, lv, "active", std::nullopt, "Ani");
    // Budi has no group, which gives the list a null group name and later tests how the operator
    // filter treats him.
    int budi = fx::siswa(std::nullopt, lv, "active", std::nullopt, "Budi");
    int id = newExam();
    ASSERT_EQ(admin.post(examPath(id) + "/peserta", Json{{"type", "siswa"}, {"ids", {zaki, ani, budi}}}).status, 200);
    fx::pool().query("UPDATE peserta_ujian SET token = 'ZK123' WHERE ujian_id = $1 AND siswa_id = $2", id, zaki);
    // A pool token and another exam's participant stay out of the list.
    fx::pool().query("INSERT INTO token (token, pemakai, is_active, created_at, expired_at) "
                     "VALUES ('POOL9', 0, true, NOW(), NOW() + interval '1 hour')");
    // Zaki also takes part in a second exam. Were the list not limited to one exam, he would
    // appear twice and the size would be 4 instead of 3.
    int other = newExam();
    ASSERT_EQ(admin.post(examPath(other) + "/peserta", Json{{"type", "siswa"}, {"ids", {zaki}}}).status, 200);

    auto r = admin.get(examPath(id) + "/tokens");
    ASSERT_EQ(r.status, 200) << r.body;
    auto data = r.json()["data"];
    ASSERT_EQ(data.size(), 3u);
    EXPECT_EQ(data[0]["nama"], "Ani");
    EXPECT_EQ(data[1]["nama"], "Budi");
    EXPECT_EQ(data[2]["nama"], "Zaki");
    EXPECT_EQ(data[2]["token"], "ZK123");
    // Participants without a token stay in the list with a null one, so it can also show who still
    // lacks a token.
    EXPECT_TRUE(data[0]["token"].is_null());
    EXPECT_TRUE(data[1]["group_nama"].is_null()) << "a student without a group";
    EXPECT_EQ(data[2]["group_nama"], fx::pool().query("SELECT nama FROM groups WHERE id = $1", g1)[0][0].str());
    EXPECT_EQ(data[2]["siswa_id"], fx::pool().query("SELECT siswa_id FROM siswa WHERE id = $1", zaki)[0][0].str())
        << "the exam number, as the cards print it";
    // Here id is the participant row and siswa_id the printed number, unlike the /peserta list,
    // where siswa_id is the student's row id.
    EXPECT_EQ(data[2]["id"],
              fx::pool().query("SELECT id FROM peserta_ujian WHERE ujian_id = $1 AND siswa_id = $2", id, zaki)[0][0].asInt());

    auto op = fx::staff("operator");
    fx::pool().query("INSERT INTO operator_groups (user_id, group_id) VALUES ($1, $2)", op.id, g1);
    // Being a collaborator brings the exam within reach; the group then narrows the rows. Ani is
    // in another group and Budi in none, so Zaki alone remains.
    fx::pool().query("INSERT INTO jadwal_collaborators (jadwal_id, user_id) VALUES ($1, $2)", id, op.id);
    data = op.http.get(examPath(id) + "/tokens").json()["data"];
    ASSERT_EQ(data.size(), 1u) << "only students of the operator's groups";
    EXPECT_EQ(data[0]["nama"], "Zaki");

    // This teacher neither created the exam nor collaborates on it, and gets the same 404 and text
    // as for an exam that does not exist.
    auto guru = fx::staff("guru");
    for (const std::string& path : {examPath(id) + "/tokens", std::string("/api/admin/jadwal/999999/tokens")}) {
        auto out = guru.http.get(path);
        EXPECT_EQ(out.status, 404) << path;
        EXPECT_EQ(out.json()["error"], "Jadwal tidak ditemukan") << path;
    }
    EXPECT_EQ(admin.get("/api/admin/jadwal/999999/tokens").status, 404);
}
