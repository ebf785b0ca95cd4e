// Which question writes drop a bank's cache entry. The question routes run
// in this process (against the suite's migrated database), so the test sees
// the same cache the handlers use.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "bank_fixtures.h"
#include "docx_gen.h"
#include "exam/soal_cache.h"
#include "handlers/routes.h"
#include "middleware/auth.h"
#include "web/http.h"

namespace {

using bfx::Json;

// The body is a discarded value when the response text is not JSON, so the status can still be
// checked after a plain text answer.
struct Reply {
    int status = 0;
    Json body;
};

class InProcess {
public:
    InProcess() {
        // The middleware is registered ahead of the routes and hands each request the suite's pool
        // through c.db before it passes control on with next().
        app_.use([](web::Context& c) {
            c.db = &bfx::pool();
            c.next();
        });
        RegisterSoalRoutes(app_);
        RegisterUploadSoalRoutes(app_);
    }

    Reply call(const std::string& method, const std::string& target, int userID, const std::string& role,
               const Json& body = nullptr) {
        // Null stands for "send no body". An empty Json::object() is not null, so it goes out as
        // "{}" with a JSON content type.
        return body.is_null() ? callRaw(method, target, userID, role, "", "")
                              : callRaw(method, target, userID, role, body.dump(), "application/json");
    }

    Reply callRaw(const std::string& method, const std::string& target, int userID, const std::string& role,
                  const std::string& body, const std::string& contentType) {
        auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
        // Each call signs a new token that reaches 3600 seconds ahead, so any user id and role can
        // be played without a login request.
        auto token = middleware::signToken(middleware::Claims{userID, role, "Tester", now + 3600, now});
        web::Context c;
        c.req.method = method;
        c.req.setTarget(target);
        c.req.headers.set("Authorization", "Bearer " + token.value());
        c.req.remoteAddr = "127.0.0.1";
        // The content type decides whether a body is attached: with an empty one, the body
        // argument is dropped even if it holds text.
        if (!contentType.empty()) {
            c.req.body = body;
            // No socket reads this request, so the size has to be set by hand to match the body.
            c.req.bodySize = c.req.body.size();
            c.req.headers.set("Content-Type", contentType);
        }
        app_.handle(c);
        // Parsing with exceptions off keeps a non-JSON answer from ending the test before its
        // status is compared.
        return {c.res.status, Json::parse(c.res.body, nullptr, false)};
    }

private:
    web::App app_;
};

// Built at the first call and then shared by the tests, so the routes are registered once.
InProcess& server() {
    static InProcess s;
    return s;
}

// Puts a marker entry for the bank into the cache.
void prime(int bankID) { SetSoalCache(bankID, {Json{{"id", 1}, {"tipe_soal", "pg"}}}); }

struct Actors {
    int admin = bfx::admin().id;
    int owner = bfx::staff("guru").id;
};

// Built inside a function rather than as a global, so the accounts are made when a test first asks
// for them and not during program start.
Actors& actors() {
    static Actors a;
    return a;
}

// One option and one key that names it is enough for a "pg" question to pass the create checks.
Json pgBody() {
    return Json{{"tipe_soal", "pg"}, {"pertanyaan", "Q"}, {"opsi", {{"a", "x"}}}, {"kunci_jawaban", {"a"}}};
}

TEST(SoalCacheDrops, CreateDropsTheRoutesBank) {
    int bank = bfx::bank(actors().owner);
    int unrelated = bfx::bank(actors().owner);
    prime(bank);
    prime(unrelated);
    auto r = server().call("POST", "/api/admin/banksoal/" + std::to_string(bank) + "/soal", actors().owner, "guru",
                           pgBody());
    ASSERT_EQ(r.status, 201) << r.body.dump();
    EXPECT_FALSE(GetCachedSoal(bank));
    // The second bank shows that the drop is per bank: clearing the whole cache would pass the
    // line above and fail here.
    EXPECT_TRUE(GetCachedSoal(unrelated));

    // A refused create keeps the entry.
    prime(bank);
    // Type "benar" is refused on create. The entry was primed again because the successful create
    // had already removed it.
    auto bad = server().call("POST", "/api/admin/banksoal/" + std::to_string(bank) + "/soal", actors().owner, "guru",
                             Json{{"tipe_soal", "benar"}, {"pertanyaan", "Q"}});
    EXPECT_EQ(bad.status, 400);
    EXPECT_TRUE(GetCachedSoal(bank));
}

TEST(SoalCacheDrops, UpdateDropsTheQuestionsBank) {
    int bank = bfx::bank(actors().owner);
    int id = bfx::soal(bank);
    prime(bank);
    // The path carries just the question id, so the bank whose entry goes has to come from the
    // question itself.
    auto r = server().call("PUT", "/api/admin/soal/" + std::to_string(id), actors().owner, "guru", pgBody());
    ASSERT_EQ(r.status, 200) << r.body.dump();
    EXPECT_FALSE(GetCachedSoal(bank));

    // A question that does not exist: the admin meets the update's own 404.
    prime(bank);
    auto missing = server().call("PUT", "/api/admin/soal/999999", actors().admin, "admin", pgBody());
    EXPECT_EQ(missing.status, 404);
    EXPECT_TRUE(GetCachedSoal(bank));
}

TEST(SoalCacheDrops, DeleteDropsAfterSuccessOnly) {
    int bank = bfx::bank(actors().owner);
    int id = bfx::soal(bank);
    int answered = bfx::soal(bank);
    // A recorded answer makes this question undeletable, which gives the test a delete that fails
    // after the access check.
    bfx::answer(bfx::ujian(bank, actors().owner), bfx::siswa(), answered);

    // One prime serves both calls: the 409 must leave the entry in place so that the later success
    // has something to drop.
    prime(bank);
    auto conflict = server().call("DELETE", "/api/admin/soal/" + std::to_string(answered), actors().admin, "admin");
    EXPECT_EQ(conflict.status, 409);
    EXPECT_TRUE(GetCachedSoal(bank));

    auto r = server().call("DELETE", "/api/admin/soal/" + std::to_string(id), actors().owner, "guru");
    ASSERT_EQ(r.status, 200) << r.body.dump();
    EXPECT_FALSE(GetCachedSoal(bank));
}

TEST(SoalCacheDrops, BulkDeleteDropsEvenWhenNothingMatched) {
    int bank = bfx::bank(actors().owner);
    int otherBank = bfx::bank(actors().owner);
    int foreign = bfx::soal(otherBank);
    prime(bank);
    // The id belongs to the other bank, so zero rows match, yet the request succeeds. The drop
    // follows the 200, not the number of deleted rows.
    auto r = server().call("DELETE", "/api/admin/bank/" + std::to_string(bank) + "/soal/bulk", actors().owner, "guru",
                           Json{{"soal_ids", {foreign}}});
    ASSERT_EQ(r.status, 200) << r.body.dump();
    EXPECT_EQ(r.body["deleted"], 0);
    EXPECT_FALSE(GetCachedSoal(bank));
}

TEST(SoalCacheDrops, BulkDuplicateDropsWhenACopyWasMade) {
    int bank = bfx::bank(actors().owner);
    int id = bfx::soal(bank);
    const std::string path = "/api/admin/bank/" + std::to_string(bank) + "/soal/bulk-duplicate";
    prime(bank);
    // An id that matches nothing gives a 500 here, unlike bulk delete, and the entry survives for
    // the second call to drop.
    auto none = server().call("POST", path, actors().owner, "guru", Json{{"soal_ids", {999999}}});
    EXPECT_EQ(none.status, 500);
    EXPECT_TRUE(GetCachedSoal(bank));
    auto r = server().call("POST", path, actors().owner, "guru", Json{{"soal_ids", {id}}});
    ASSERT_EQ(r.status, 200) << r.body.dump();
    EXPECT_FALSE(GetCachedSoal(bank));
}

TEST(SoalCacheDrops, WordImportDropsWhenAQuestionWasStored) {
    int bank = bfx::bank(actors().owner);
    auto importDocx = [&](const std::string& body) {
        const std::string docx = kt::makeDocx(body);
        // The form is assembled by hand with boundary "b": "--b" opens the part and "--b--" ends
        // it. The document is appended as a std::string, so zero bytes inside it do not cut it
        // short.
        const std::string form = "--b\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.docx\"\r\n\r\n" +
                                 docx + "\r\n--b--\r\n";
        return server().callRaw("POST", "/api/admin/bank/" + std::to_string(bank) + "/upload-docx", actors().owner,
                                "guru", form, "multipart/form-data; boundary=b");
    };
    prime(bank);
    // The repeated key "A, A" keeps the question from being stored while the upload still answers
    // 200. The inserted count therefore decides about the drop, not the status.
    auto refused = importDocx(kt::docxQuestion({{"Tipe", "pg"}, {"Teks", "Q"}, {"A", "x"}, {"KJ", "A, A"}}));
    ASSERT_EQ(refused.status, 200) << refused.body.dump();
    EXPECT_EQ(refused.body["total_inserted"], 0);
    EXPECT_TRUE(GetCachedSoal(bank));
    auto stored = importDocx(kt::docxQuestion({{"Tipe", "essay"}, {"Teks", "Q"}}));
    ASSERT_EQ(stored.status, 200) << stored.body.dump();
    EXPECT_EQ(stored.body["total_inserted"], 1);
    EXPECT_FALSE(GetCachedSoal(bank));
}

// Both writes succeed and both entries stay, in contrast to bulk-duplicate. A drop added to either
// route would fail this test.
TEST(SoalCacheDrops, CopiesLeaveEntriesAlone) {
    int bank = bfx::bank(actors().owner);
    int target = bfx::bank(actors().owner);
    int id = bfx::soal(bank);
    prime(bank);
    prime(target);
    auto dup = server().call("POST", "/api/admin/soal/" + std::to_string(id) + "/duplicate", actors().owner, "guru",
                             Json::object());
    ASSERT_EQ(dup.status, 201) << dup.body.dump();
    auto copy = server().call("POST", "/api/admin/banksoal/" + std::to_string(bank) + "/soal/bulk-copy",
                              actors().owner, "guru", Json{{"soal_ids", {id}}, {"target_bank_ids", {target}}});
    ASSERT_EQ(copy.status, 200) << copy.body.dump();
    EXPECT_TRUE(GetCachedSoal(bank));
    EXPECT_TRUE(GetCachedSoal(target));
}

}  // namespace
