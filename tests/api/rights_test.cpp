// Who may write what: questions and media of a bank follow the bank's rule
// (admin, owner, collaborator), students follow an operator's groups, and
// the token cards of an exam follow the proctor. Every case gives the
// status and the rows after; a refusal leaves every table it could touch,
// and the media and photo files, exactly as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bank_fixtures.h"
#include "delivery_fixtures.h"
#include "docx_gen.h"
#include "xlsx/xlsx.h"
#include "zip_fixtures.h"

namespace {

using bfx::Json;
namespace fs = std::filesystem;

// Requests go over HTTP as particular staff accounts, and the results are read back straight from
// the database and the upload directory. Most cases are rows of route tables that hold the
// request, the expected success status and a check of the rows afterwards; the tests run those
// tables against each kind of caller. The order matters: build fresh rows, take a snapshot, send
// the request, then run the success check or compare with the snapshot. The staff accounts and the
// school are function-local statics, built on first use and shared by later tests, while banks and
// students that a write may destroy are made anew.
db::Pool& pool() { return bfx::pool(); }

// Every row of the table in its text form, sorted: equal texts mean no row
// was added, removed or changed in any column.
std::string tableText(const std::string& table) {
    // The aggregate over an empty table is NULL, so COALESCE turns it into an empty text. Ordering
    // by the row text makes the result independent of physical row order. The argument is pasted
    // in front of the alias t, so a parenthesised SELECT works as well as a table name, and the
    // bulk test relies on that.
    return pool()
        .query("SELECT COALESCE(string_agg(t::text, E'\\n' ORDER BY t::text), '') FROM " + table + " t")[0][0]
        .str();
}

// Every file under the directory with its content.
std::map<std::string, std::string> filesUnder(const fs::path& dir) {
    // A directory that does not exist yet counts as one without files, since the iterator would
    // throw on it. Keys are paths relative to the directory, and only regular files are recorded,
    // so an added empty folder is not seen as a change.
    std::map<std::string, std::string> out;
    if (!fs::exists(dir)) return out;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) out[fs::relative(e.path(), dir).string()] = kt::readFile(e.path().string());
    return out;
}

// Tables are keyed by name and files by relative path. Full contents are kept rather than hashes,
// so a failed comparison prints the rows or bytes that differ.
struct Snapshot {
    std::map<std::string, std::string> tables;
    std::map<std::string, std::string> files;
    bool operator==(const Snapshot&) const = default;
};

// Call it after the fixtures of a case have been written and before the request, otherwise the
// case's own setup shows up as a change. The files are read whichever tables are named.
Snapshot snapshot(const std::vector<std::string>& tables) {
    Snapshot s;
    for (const auto& t : tables) s.tables[t] = tableText(t);
    s.files = filesUnder(bfx::uploads());
    return s;
}

// Pass the same table list that the first snapshot was taken with: at() throws for a table that is
// missing there. Comparing table by table lets the failure message name the one that changed.
void expectUnchanged(const Snapshot& before, const std::vector<std::string>& tables, const std::string& what) {
    Snapshot after = snapshot(tables);
    for (const auto& t : tables) EXPECT_EQ(after.tables[t], before.tables.at(t)) << what << ": table " << t;
    EXPECT_EQ(after.files, before.files) << what << ": files under storage/uploads";
}

long long countOf(const std::string& sql, int id) { return bfx::count(sql, id); }
long long questionsIn(int bank) { return countOf("SELECT COUNT(*) FROM soal WHERE bank_id = $1", bank); }

// ---------------------------------------------------------------------------
// Questions and media of a bank

// Teacher A owns the banks of the cases, C collaborates on them, B is another teacher.
struct Teachers {
    // The three gurus are created alike. What makes one the owner and another the collaborator are
    // the rows bankWorld writes for each new bank.
    bfx::Staff admin = bfx::admin();
    bfx::Staff owner = bfx::staff("guru");
    bfx::Staff collaborator = bfx::staff("guru");
    bfx::Staff other = bfx::staff("guru");
};

Teachers& teachers() {
    // Built on the first call and kept for the whole run, so every later case reuses the same
    // accounts and HTTP clients.
    static Teachers t;
    return t;
}

// One bank of A shared with C, holding one question written by A and one
// media file no question refers to; a bank of the caller to copy into.
struct BankWorld {
    int bank = 0;
    int soal = 0;
    int target = 0;
    std::string mediaURL;
    fs::path mediaFile;
};

// A new world is made for each route and caller, because many routes delete or add questions and
// the checks count from exactly one question in the bank.
BankWorld bankWorld(const bfx::Staff& caller) {
    BankWorld w;
    w.bank = bfx::bank(teachers().owner.id);
    bfx::share(w.bank, teachers().collaborator.id);
    // The author is the owner, so the collaborator is somebody who may write to the bank but did
    // not write this question. The delete routes depend on that difference.
    w.soal = bfx::soal(w.bank, "<p>Soal A</p>", teachers().owner.id);
    // The target belongs to the caller, even to the unrelated teacher. A refused bulk copy can
    // therefore only be due to the source bank.
    w.target = bfx::bank(caller.id);
    const std::string name = "lepas-" + kt::randomHex(4) + ".png";
    w.mediaURL = bfx::putMedia(w.bank, name, "gambar");
    w.mediaFile = bfx::mediaFile(w.bank, name);
    return w;
}

// The audit log is in the list on purpose of the comparison: a refused request may not leave a log
// row either.
const std::vector<std::string> kBankTables = {"soal", "bank_soal", "bank_soal_collaborators", "audit_logs"};

// In these nested braces a list made up of pairs that start with a string becomes an object, so
// opsi is an object, while a list with the single string "a" becomes the array ["a"].
const Json kPgBody{{"tipe_soal", "pg"},
                   {"pertanyaan", "<p>Soal baru</p>"},
                   {"bobot", 1},
                   {"opsi", {{"a", "x"}, {"b", "y"}}},
                   {"kunci_jawaban", {"a"}}};

std::string pgDocx() {
    return kt::makeDocx(kt::docxQuestion({{"Tipe", "pg"}, {"Teks", "Soal Word"}, {"A", "x"}, {"B", "y"}, {"KJ", "A"}}));
}

enum class Actor { Admin, Owner, Collaborator, Other };
const char* actorName(Actor a) {
    switch (a) {
        case Actor::Admin: return "admin";
        case Actor::Owner: return "owner";
        case Actor::Collaborator: return "collaborator";
        case Actor::Other: return "other teacher";
    }
    // Reached only for a value outside the enumerators. The switch has no default, which lets a
    // compiler warn when a new enumerator is left out.
    return "";
}
// Returns a reference to the shared account, since requests go through its own HTTP client, which
// is not const.
bfx::Staff& staffOf(Actor a) {
    switch (a) {
        case Actor::Admin: return teachers().admin;
        case Actor::Owner: return teachers().owner;
        case Actor::Collaborator: return teachers().collaborator;
        case Actor::Other: return teachers().other;
    }
    return teachers().other;
}

// One row of the route table. A caller in the allowed set must get okStatus and then pass done;
// anyone else must get 403 with exactly the refusal text and leave no trace.
struct BankRoute {
    std::string name;
    std::function<kt::HttpResponse(kt::HttpClient&, const BankWorld&)> call;
    int okStatus;
    std::set<Actor> allowed;
    std::string refusal;  // the "error" of a refused caller
    std::function<void(const BankWorld&, const kt::HttpResponse&)> done;  // the rows after a success
};

// The common rule of the bank routes. Rows with a stricter rule list their own set instead of
// changing this one.
const std::set<Actor> kBankRule = {Actor::Admin, Actor::Owner, Actor::Collaborator};

std::string sid(int id) { return std::to_string(id); }

// The lambdas capture nothing and receive the world as an argument, so one table serves all
// callers. Each world starts with one question, hence the expected counts: 2 after one is added, 0
// after a delete, 1 when the bank is only read.
std::vector<BankRoute> bankRoutes() {
    return {
        {"create question",
         [](kt::HttpClient& h, const BankWorld& w) { return h.post("/api/admin/banksoal/" + sid(w.bank) + "/soal", kPgBody); },
         201, kBankRule, "Akses ditolak",
         [](const BankWorld& w, const kt::HttpResponse& r) {
             // The world's question plus the created one makes 2. Looking up the returned id as
             // well proves that the reply names a row in this bank and not just any row.
             EXPECT_EQ(questionsIn(w.bank), 2);
             EXPECT_EQ(countOf("SELECT bank_id FROM soal WHERE id = $1", r.json()["id"].get<int>()), w.bank);
         }},
        {"update question (answer key)",
         [](kt::HttpClient& h, const BankWorld& w) {
             // Works on a copy, because the shared body is const and the other routes send it with
             // the key "a".
             Json body = kPgBody;
             body["kunci_jawaban"] = {"b"};
             return h.put("/api/admin/soal/" + sid(w.soal), body);
         },
         200, kBankRule, "Akses ditolak",
         [](const BankWorld& w, const kt::HttpResponse&) {
             // The text of the whole column is compared, so the key must be exactly the one new
             // answer, with nothing left over from before.
             EXPECT_EQ(pool().query("SELECT kunci_jawaban::text FROM soal WHERE id = $1", w.soal)[0][0].str(), R"(["b"])");
         }},
        {"duplicate question",
         [](kt::HttpClient& h, const BankWorld& w) { return h.post("/api/admin/soal/" + sid(w.soal) + "/duplicate", Json::object()); },
         201, kBankRule, "Akses ditolak",
         [](const BankWorld& w, const kt::HttpResponse&) { EXPECT_EQ(questionsIn(w.bank), 2); }},
        {"save generated questions",
         [](kt::HttpClient& h, const BankWorld& w) {
             return h.post("/api/admin/banksoal/" + sid(w.bank) + "/save-generated", Json{{"soal", {kPgBody}}});
         },
         200, kBankRule, "Akses ditolak",
         [](const BankWorld& w, const kt::HttpResponse&) { EXPECT_EQ(questionsIn(w.bank), 2); }},
        {"Word import",
         [](kt::HttpClient& h, const BankWorld& w) {
             return h.multipart("POST", "/api/admin/bank/" + sid(w.bank) + "/upload-docx", {},
                                {kt::FilePart{"file", "soal.docx", "application/octet-stream", pgDocx()}});
         },
         200, kBankRule, "Akses ditolak",
         [](const BankWorld& w, const kt::HttpResponse& r) {
             EXPECT_EQ(r.json()["total_inserted"], 1) << r.body;
             EXPECT_EQ(questionsIn(w.bank), 2);
         }},
        {"media upload",
         [](kt::HttpClient& h, const BankWorld& w) {
             // The bank id travels as a form field and not in the path, so the permission here
             // depends on a value read from the body.
             return h.multipart("POST", "/api/admin/upload-media", {{"bank_id", sid(w.bank)}},
                                {kt::FilePart{"file", "gambar.png", "image/png", "png-bytes"}});
         },
         200, kBankRule, "Akses ditolak",
         [](const BankWorld& w, const kt::HttpResponse& r) {
             const std::string loc = r.json()["location"].get<std::string>();
             // Searching backwards from position 0 can only match at the start, so this is a
             // prefix test: the file must land in the folder of the bank that was named.
             EXPECT_EQ(loc.rfind("/storage/" + sid(w.bank) + "/", 0), 0u) << loc;
             // Two files: the loose one that bankWorld put there and the new upload. A count of 1
             // would mean that the upload replaced it or went elsewhere.
             EXPECT_EQ(filesUnder(bfx::uploads() / sid(w.bank)).size(), 2u);
         }},
        {"media delete",
         [](kt::HttpClient& h, const BankWorld& w) {
             // No bank id is sent; the URL is the only thing in the request that tells which bank
             // the file belongs to.
             return h.request("DELETE", "/api/admin/media", Json{{"url", w.mediaURL}}.dump(),
                              {{"Content-Type", "application/json"}});
         },
         200, kBankRule, "Akses ditolak",
         [](const BankWorld& w, const kt::HttpResponse& r) {
             EXPECT_EQ(r.json()["message"], "File berhasil dihapus");
             EXPECT_FALSE(fs::exists(w.mediaFile));
         }},
        // The stricter rules stay: a collaborator who did not write the question may not delete it.
        {"delete question",
         [](kt::HttpClient& h, const BankWorld& w) { return h.del("/api/admin/soal/" + sid(w.soal)); }, 200,
         {Actor::Admin, Actor::Owner}, "Anda tidak memiliki akses untuk menghapus soal ini",
         [](const BankWorld& w, const kt::HttpResponse&) { EXPECT_EQ(questionsIn(w.bank), 0); }},
        {"bulk delete",
         [](kt::HttpClient& h, const BankWorld& w) {
             return h.del("/api/admin/bank/" + sid(w.bank) + "/soal/bulk", Json{{"soal_ids", {w.soal}}});
         },
         200, {Actor::Admin, Actor::Owner}, "Hanya pembuat bank soal yang bisa menghapus soal secara massal",
         [](const BankWorld& w, const kt::HttpResponse&) { EXPECT_EQ(questionsIn(w.bank), 0); }},
        {"bulk duplicate",
         [](kt::HttpClient& h, const BankWorld& w) {
             return h.post("/api/admin/bank/" + sid(w.bank) + "/soal/bulk-duplicate", Json{{"soal_ids", {w.soal}}});
         },
         200, {Actor::Admin, Actor::Owner}, "Hanya pembuat bank soal yang bisa menduplikasi soal secara massal",
         [](const BankWorld& w, const kt::HttpResponse&) { EXPECT_EQ(questionsIn(w.bank), 2); }},
        {"bulk copy into the caller's bank",
         [](kt::HttpClient& h, const BankWorld& w) {
             return h.post("/api/admin/banksoal/" + sid(w.bank) + "/soal/bulk-copy",
                           Json{{"soal_ids", {w.soal}}, {"target_bank_ids", {w.target}}});
         },
         200, kBankRule, "Anda tidak memiliki akses ke bank soal sumber",
         [](const BankWorld& w, const kt::HttpResponse&) {
             // A copy leaves the source with its one question and adds one to the target, which
             // started empty. A move would give 0 and 1.
             EXPECT_EQ(questionsIn(w.bank), 1);
             EXPECT_EQ(questionsIn(w.target), 1);
         }},
    };
}

// Runs 11 routes for 4 callers, 44 combinations, each with a world of its own so that no result
// depends on what an earlier one deleted.
TEST(BankWrites, EveryRouteForEveryKindOfCaller) {
    for (const auto& route : bankRoutes()) {
        for (Actor actor : {Actor::Admin, Actor::Owner, Actor::Collaborator, Actor::Other}) {
            const std::string what = route.name + " by the " + actorName(actor);
            auto& caller = staffOf(actor);
            BankWorld w = bankWorld(caller);
            // The counts in the done checks assume this start. The assertion ends the whole test
            // on failure, since later combinations would be built by the same fixture.
            ASSERT_EQ(questionsIn(w.bank), 1);
            Snapshot before = snapshot(kBankTables);
            auto r = route.call(caller.http, w);
            const bool allowed = route.allowed.count(actor) > 0;
            EXPECT_EQ(r.status, allowed ? route.okStatus : 403) << what << ": " << r.body;
            // The wrong status has been recorded by now. The checks below read fields such as the
            // new id from the reply, and on an unexpected body that could throw and hide the real
            // failure.
            if (r.status != (allowed ? route.okStatus : 403)) continue;
            if (allowed) {
                route.done(w, r);
            } else {
                // The whole reply is compared, so an extra field fails too. The extra parentheses
                // keep the macro from splitting its arguments at the comma inside the braces.
                EXPECT_EQ(r.json(), (Json{{"error", route.refusal}})) << what;
                expectUnchanged(before, kBankTables, what);
            }
        }
    }
}

// A bank or question that does not exist is refused to a non-admin before
// anything else; an admin meets the route's own answer.
TEST(BankWrites, MissingBankOrQuestion) {
    struct Case {
        std::string name;
        std::function<kt::HttpResponse(kt::HttpClient&)> call;
        int adminStatus;
    };
    // Fits in a 32-bit integer, whose maximum is 2147483647, so the id is well formed and the
    // request fails because the row is missing, not because the number cannot be parsed.
    const std::string none = "2000000000";
    // The lambdas hold the id by reference, which works because they are called only while this
    // test is running. The last field is the status an admin gets, and it differs by route since
    // the rule for other callers no longer answers first.
    const std::vector<Case> cases = {
        {"create", [&](kt::HttpClient& h) { return h.post("/api/admin/banksoal/" + none + "/soal", kPgBody); }, 500},
        {"update", [&](kt::HttpClient& h) { return h.put("/api/admin/soal/" + none, kPgBody); }, 404},
        {"duplicate", [&](kt::HttpClient& h) { return h.post("/api/admin/soal/" + none + "/duplicate", Json::object()); }, 404},
        {"save generated",
         [&](kt::HttpClient& h) { return h.post("/api/admin/banksoal/" + none + "/save-generated", Json{{"soal", {kPgBody}}}); },
         404},
        {"Word import",
         [&](kt::HttpClient& h) {
             return h.multipart("POST", "/api/admin/bank/" + none + "/upload-docx", {},
                                {kt::FilePart{"file", "soal.docx", "application/octet-stream", pgDocx()}});
         },
         404},
        {"media upload",
         [&](kt::HttpClient& h) {
             return h.multipart("POST", "/api/admin/upload-media", {{"bank_id", none}},
                                {kt::FilePart{"file", "a.png", "image/png", "png"}});
         },
         200},
    };
    for (const auto& tc : cases) {
        Snapshot before = snapshot(kBankTables);
        auto r = tc.call(teachers().other.http);
        EXPECT_EQ(r.status, 403) << tc.name << ": " << r.body;
        expectUnchanged(before, kBankTables, tc.name);
        // The admin's request comes after the comparison because it may write: the media upload
        // succeeds with 200 and stores a file, which would otherwise count as a change made by the
        // refused caller.
        EXPECT_EQ(tc.call(teachers().admin.http).status, tc.adminStatus) << tc.name;
    }
}

// The editor's folder of no bank stays open to every teacher who passes the page check.
TEST(BankWrites, FolderOfNoBank) {
    // The same teacher uploads and then deletes by the returned location, so both routes are shown
    // to accept bank 0 and the test removes the file it made.
    auto r = teachers().other.http.multipart("POST", "/api/admin/upload-media", {{"bank_id", "0"}},
                                              {kt::FilePart{"file", "a.png", "image/png", "png"}});
    ASSERT_EQ(r.status, 200) << r.body;
    const std::string loc = r.json()["location"].get<std::string>();
    auto del = teachers().other.http.request("DELETE", "/api/admin/media", Json{{"url", loc}}.dump(),
                                             {{"Content-Type", "application/json"}});
    ASSERT_EQ(del.status, 200) << del.body;
    EXPECT_EQ(del.json()["message"], "File berhasil dihapus");
}

// ---------------------------------------------------------------------------
// Students and an operator's groups

struct School {
    int level = 0, program = 0;
    int inGroup = 0;   // the limited operator's group
    int outGroup = 0;  // another group
    std::string inCode, outCode;
    int bank = 0, soal = 0, ujian = 0;
    bfx::Staff admin = bfx::admin();
    bfx::Staff limited = bfx::staff("operator");  // assigned to inGroup only
    bfx::Staff open = bfx::staff("operator");     // without assigned groups
    // The staff members have initializers of their own, so the accounts exist before this body
    // runs and their ids can be used in the inserts below.
    School() {
        level = pool().query("INSERT INTO levels (code, nama) VALUES ($1, 'X') RETURNING id", bfx::uniq("L"))[0][0].asInt();
        program = pool().query("INSERT INTO programs (code, nama) VALUES ($1, 'IPA') RETURNING id", bfx::uniq("P"))[0][0].asInt();
        inCode = bfx::uniq("G1-");
        outCode = bfx::uniq("G2-");
        // The second parameter fills both code and name, so a group has a single text to be known
        // by. The import cases write that code into the Group column.
        const char* sql = "INSERT INTO groups (level_id, code, nama) VALUES ($1, $2, $2) RETURNING id";
        inGroup = pool().query(sql, level, inCode)[0][0].asInt();
        outGroup = pool().query(sql, level, outCode)[0][0].asInt();
        // This one row is what limits the operator. The other operator has no row in the table and
        // is expected to reach all groups, not none.
        pool().query("INSERT INTO operator_groups (user_id, group_id) VALUES ($1, $2)", limited.id, inGroup);
        bank = bfx::bank(admin.id);
        soal = bfx::soal(bank);
        // One exam is enough for all pupils: each gets an attempt and an answer in it, so a delete
        // has dependent rows to remove.
        ujian = bfx::ujian(bank, admin.id);
    }
};

// One school for the run. Tests may add pupils to it but must not change its groups or the
// operator's assignment, since later tests count on them.
School& school() {
    static School s;
    return s;
}

struct Pupil {
    int id = 0;
    std::string nis;
};

// A student of the group (none: no group) with a block reason, a recorded
// activity, an attempt and an answer, so that every write shows in some row.
Pupil pupil(std::optional<int> group) {
    Pupil p;
    // The create and import cases put "N" or "I" in front of this number for the student they add,
    // so the new exam number never equals that of the pupil already stored.
    p.nis = "9" + kt::randomHex(5);
    // An unset group is stored as NULL. The starting values are chosen to differ from what the
    // routes write: active turns to blocked, the reason "lama" turns to "baru" or NULL, and
    // last_activity turns to NULL.
    p.id = pool()
               .query("INSERT INTO siswa (siswa_id, nama, password_plain, level_id, group_id, program_id, status, "
                      "blocked_reason, last_activity, current_activity, created_at, updated_at) VALUES ($1, 'Murid', "
                      "'pw', $2, $3, $4, 'active', 'lama', NOW(), 'online', NOW(), NOW()) RETURNING id",
                      p.nis, school().level, group, school().program)[0][0]
               .asInt();
    pool().query("INSERT INTO peserta_ujian (ujian_id, siswa_id, status) VALUES ($1, $2, 'completed')", school().ujian, p.id);
    bfx::answer(school().ujian, p.id, school().soal);
    return p;
}

const std::vector<std::string> kSiswaTables = {"siswa", "peserta_ujian", "jawaban_ujian"};

std::string siswaText(int id) {
    // An empty text means that the row is gone. The text form of an existing row always has at
    // least its parentheses, so the two cannot be confused.
    auto r = pool().query("SELECT t::text FROM siswa t WHERE id = $1", id);
    return r.empty() ? "" : r[0][0].str();
}
long long withExamNumber(const std::string& nis) {
    return pool().query("SELECT COUNT(*) FROM siswa WHERE siswa_id = $1", nis)[0][0].asInt64();
}
// The column name is pasted into the SQL because an identifier cannot be a bound parameter;
// callers pass literals. A NULL value and a missing row both give "<null>", so a test for it does
// not show that the student still exists.
std::string column(int id, const std::string& col) {
    auto r = pool().query("SELECT " + col + "::text FROM siswa WHERE id = $1", id);
    return r.empty() || r[0][0].isNull() ? "<null>" : r[0][0].str();
}

// Row and column indexes start at 0, so the first inner list becomes row 1 of the sheet. Empty
// strings are skipped, which leaves the cell out of the file instead of storing an empty text.
std::string workbookOf(const std::vector<std::vector<std::string>>& rows) {
    xlsx::Workbook wb;
    xlsx::Sheet& s = wb.addSheet("Data Siswa");
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t col = 0; col < rows[r].size(); ++col)
            if (!rows[r][col].empty()) s.writeText(static_cast<int>(r), static_cast<int>(col), rows[r][col]);
    return wb.save();
}
// Data rows may stop early. The rows in these tests fill the first five columns, up to Group, and
// leave the optional ones after it out.
const std::vector<std::string> kImportHeader = {"Nomor Ujian*", "Nama*", "Password*", "Level*", "Group",
                                                 "Program",      "Ruangan", "Agama",   "Sesi Ujian"};

// The student of the case and the group the write names (the same unless a case moves the student).
struct SiswaWorld {
    // The pupil's stored group and the group below are separate facts: one decides whether the
    // operator may touch the student, the other whether he may write that group.
    Pupil pupil;
    std::optional<int> group;
    std::string groupCode;  // "" for no group
};

// Unlike the bank routes, a refusal needs a function here, because the routes answer in different
// ways: 404 for one student, 200 with a count of 0 for a bulk call, and 200 with an error entry
// for an archive or a spreadsheet.
struct SiswaRoute {
    std::string name;
    std::function<kt::HttpResponse(kt::HttpClient&, const SiswaWorld&)> call;
    int okStatus;
    std::function<void(const SiswaWorld&, const kt::HttpResponse&)> done;     // rows after a success
    std::function<void(const SiswaWorld&, const kt::HttpResponse&)> refused;  // the reply outside the scope
    bool moves = false;  // the student stays in the operator's group and the write names the other
};

void expectNotFound(const SiswaWorld&, const kt::HttpResponse& r) {
    // A student outside the groups gets the answer "not found" and not 403, so the reply does not
    // tell the operator that the student exists.
    EXPECT_EQ(r.status, 404) << r.body;
    EXPECT_EQ(r.json(), (Json{{"error", "Siswa tidak ditemukan"}})) << r.body;
}

// A bulk route leaves the student out: 200 with the count 0 of 1 requested.
std::function<void(const SiswaWorld&, const kt::HttpResponse&)> countedOut(const std::string& key) {
    // The key is captured by value because the returned function outlives the parameter. The
    // number of requested ids counts what was sent, so it stays 1 although nothing was changed.
    return [key](const SiswaWorld&, const kt::HttpResponse& r) {
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json()[key], 0) << r.body;
        EXPECT_EQ(r.json()["requested_ids"], 1) << r.body;
    };
}

// An update names a group; a student of no group is moved into the limited
// operator's group, which holds only for the group after.
Json updateBody(const SiswaWorld& w) {
    // For the limited operator and a student without a group this sends the operator's own group.
    // The group written is then allowed, so the refusal has to come from the group the student is
    // in now.
    return Json{{"nama", "Nama Baru"}, {"level_id", school().level}, {"group_id", w.group.value_or(school().inGroup)},
                {"program_id", school().program}, {"sesi", "Sesi 2"}};
}

std::vector<SiswaRoute> siswaRoutes() {
    // These two helpers are locals, so the route lambdas that use them capture by copy; a
    // reference would dangle once the table has been returned.
    auto ids = [](const SiswaWorld& w) { return Json{{"ids", {w.pupil.id}}}; };
    auto path = [](const SiswaWorld& w, const std::string& tail = "") {
        return "/api/admin/siswa/" + std::to_string(w.pupil.id) + tail;
    };
    return {
        {"create",
         [](kt::HttpClient& h, const SiswaWorld& w) {
             Json body{{"siswa_id", "N" + w.pupil.nis}, {"nama", "Baru"}, {"password_plain", "pw"}};
             // No group is sent as an explicit null, not left out. The limited operator must be
             // refused for it, just as for a group that is not his.
             body["group_id"] = w.group ? Json(*w.group) : Json(nullptr);
             return h.post("/api/admin/siswa", body);
         },
         201,
         [](const SiswaWorld& w, const kt::HttpResponse&) {
             EXPECT_EQ(withExamNumber("N" + w.pupil.nis), 1);
         },
         expectNotFound},
        {"update",
         [=](kt::HttpClient& h, const SiswaWorld& w) { return h.put(path(w), updateBody(w)); }, 200,
         [](const SiswaWorld& w, const kt::HttpResponse&) { EXPECT_EQ(column(w.pupil.id, "nama"), "Nama Baru"); },
         expectNotFound},
        {"update into another group",
         [=](kt::HttpClient& h, const SiswaWorld& w) { return h.put(path(w), updateBody(w)); }, 200,
         [](const SiswaWorld& w, const kt::HttpResponse&) {
             // The stored group must be the one named in the request, so a success that ignores
             // the new group fails here. Callers without a group are skipped for this route.
             EXPECT_EQ(column(w.pupil.id, "group_id"), w.group ? std::to_string(*w.group) : "<null>");
         },
         expectNotFound, true},
        {"delete", [=](kt::HttpClient& h, const SiswaWorld& w) { return h.del(path(w)); }, 200,
         [](const SiswaWorld& w, const kt::HttpResponse&) {
             EXPECT_EQ(siswaText(w.pupil.id), "");
             EXPECT_EQ(countOf("SELECT COUNT(*) FROM jawaban_ujian WHERE siswa_id = $1", w.pupil.id), 0);
         },
         expectNotFound},
        {"toggle status", [=](kt::HttpClient& h, const SiswaWorld& w) { return h.patch(path(w, "/toggle-status")); }, 200,
         [](const SiswaWorld& w, const kt::HttpResponse&) { EXPECT_EQ(column(w.pupil.id, "status"), "blocked"); },
         expectNotFound},
        {"block with a reason",
         [=](kt::HttpClient& h, const SiswaWorld& w) { return h.post(path(w, "/block"), Json{{"reason", "baru"}}); }, 200,
         [](const SiswaWorld& w, const kt::HttpResponse&) {
             // The student starts active with the reason "lama", so both columns have to change; a
             // route that kept an existing reason would fail on the second check.
             EXPECT_EQ(column(w.pupil.id, "status"), "blocked");
             EXPECT_EQ(column(w.pupil.id, "blocked_reason"), "baru");
         },
         expectNotFound},
        {"unblock", [=](kt::HttpClient& h, const SiswaWorld& w) { return h.post(path(w, "/unblock"), Json::object()); }, 200,
         [](const SiswaWorld& w, const kt::HttpResponse&) { EXPECT_EQ(column(w.pupil.id, "blocked_reason"), "<null>"); },
         expectNotFound},
        {"login reset", [=](kt::HttpClient& h, const SiswaWorld& w) { return h.patch(path(w, "/reset-login")); }, 200,
         [](const SiswaWorld& w, const kt::HttpResponse&) { EXPECT_EQ(column(w.pupil.id, "last_activity"), "<null>"); },
         expectNotFound},
        {"photo",
         [=](kt::HttpClient& h, const SiswaWorld& w) {
             return h.multipart("POST", path(w, "/photo"), {}, {kt::FilePart{"photo", "f.jpg", "image/jpeg", "jpg"}});
         },
         200,
         [](const SiswaWorld& w, const kt::HttpResponse&) {
             // The file is named after the exam number, not the row id, and keeps the extension of
             // the upload. The stored path begins with /storage, while the same file lies in the
             // foto folder of the upload directory.
             EXPECT_EQ(column(w.pupil.id, "photo_path"), "/storage/foto/" + w.pupil.nis + ".jpg");
             EXPECT_TRUE(fs::exists(bfx::uploads() / "foto" / (w.pupil.nis + ".jpg")));
         },
         expectNotFound},
        {"bulk delete", [=](kt::HttpClient& h, const SiswaWorld& w) { return h.post("/api/admin/siswa/bulk-delete", ids(w)); },
         200, [](const SiswaWorld& w, const kt::HttpResponse&) { EXPECT_EQ(siswaText(w.pupil.id), ""); },
         countedOut("deleted_count")},
        {"bulk block", [=](kt::HttpClient& h, const SiswaWorld& w) { return h.post("/api/admin/siswa/bulk-block", ids(w)); },
         200, [](const SiswaWorld& w, const kt::HttpResponse&) { EXPECT_EQ(column(w.pupil.id, "status"), "blocked"); },
         countedOut("blocked_count")},
        {"bulk unblock",
         [=](kt::HttpClient& h, const SiswaWorld& w) { return h.post("/api/admin/siswa/bulk-unblock", ids(w)); }, 200,
         [](const SiswaWorld& w, const kt::HttpResponse& r) { EXPECT_EQ(r.json()["unblocked_count"], 1) << r.body; },
         countedOut("unblocked_count")},
        {"bulk login reset",
         [=](kt::HttpClient& h, const SiswaWorld& w) { return h.post("/api/admin/siswa/bulk-reset-login", ids(w)); }, 200,
         [](const SiswaWorld& w, const kt::HttpResponse&) { EXPECT_EQ(column(w.pupil.id, "last_activity"), "<null>"); },
         countedOut("reset_count")},
        {"photo archive",
         [](kt::HttpClient& h, const SiswaWorld& w) {
             // The entry's name without its extension is what links a photo to a student, so the
             // archive itself carries no ids.
             return h.multipart("POST", "/api/admin/siswa/bulk-photo", {},
                                {kt::FilePart{"file", "foto.zip", "application/zip", zfx::archive({{w.pupil.nis + ".png", "png"}})}});
         },
         200,
         [](const SiswaWorld& w, const kt::HttpResponse& r) {
             EXPECT_EQ(r.json()["success"], 1) << r.body;
             EXPECT_EQ(column(w.pupil.id, "photo_path"), "/storage/foto/" + w.pupil.nis + ".png");
         },
         [](const SiswaWorld& w, const kt::HttpResponse& r) {
             // The request as a whole succeeds and the entry is reported. Comparing the full error
             // list also rules out further messages about the same file.
             ASSERT_EQ(r.status, 200) << r.body;
             EXPECT_EQ(r.json()["success"], 0) << r.body;
             EXPECT_EQ(r.json()["errors"], Json::array({w.pupil.nis + ": siswa tidak ditemukan"})) << r.body;
         }},
        {"spreadsheet import",
         [](kt::HttpClient& h, const SiswaWorld& w) {
             // The group is given by its code, not its id, and Level stays blank. Without a group
             // the code is empty and the cell is not written at all.
             const std::string book = workbookOf({kImportHeader, {"I" + w.pupil.nis, "Impor", "pw", "", w.groupCode}});
             return h.multipart("POST", "/api/admin/siswa/import", {},
                                {kt::FilePart{"file", "siswa.xlsx", "application/octet-stream", book}});
         },
         200,
         [](const SiswaWorld& w, const kt::HttpResponse& r) {
             EXPECT_EQ(r.json()["success_count"], 1) << r.body;
             EXPECT_EQ(withExamNumber("I" + w.pupil.nis), 1);
         },
         [](const SiswaWorld& w, const kt::HttpResponse& r) {
             ASSERT_EQ(r.status, 200) << r.body;
             EXPECT_EQ(r.json()["success_count"], 0) << r.body;
             ASSERT_EQ(r.json()["error_count"], 1) << r.body;
             // The two ways to be outside have different messages: a blank group asks the operator
             // to fill in one of his own, a foreign one is named in the reply.
             EXPECT_EQ(r.json()["errors"][0]["error"],
                       w.groupCode.empty() ? "Group wajib diisi dengan salah satu group Anda"
                                           : "Group '" + w.groupCode + "' bukan salah satu group Anda");
         }},
    };
}

// 15 routes and 6 callers make 90 combinations, less the 2 without a group that the moving route
// skips, so 88 run. Only the last two callers are refused.
TEST(SiswaWrites, EveryRouteInsideAndOutsideTheOperatorsGroups) {
    auto& s = school();
    struct Caller {
        const char* name;
        bfx::Staff* staff;
        std::optional<int> group;
        std::string code;
        bool allowed;
    };
    // The entries point at the accounts inside the shared school, which lives as long as the
    // program, so copying a caller does not copy its HTTP client.
    const std::vector<Caller> callers = {
        {"admin, other group", &s.admin, s.outGroup, s.outCode, true},
        {"operator without groups, other group", &s.open, s.outGroup, s.outCode, true},
        {"operator without groups, no group", &s.open, std::nullopt, "", true},
        {"operator, own group", &s.limited, s.inGroup, s.inCode, true},
        {"operator, other group", &s.limited, s.outGroup, s.outCode, false},
        {"operator, no group", &s.limited, std::nullopt, "", false},
    };
    for (const auto& route : siswaRoutes()) {
        for (const auto& caller : callers) {
            // A move needs a group to move into.
            if (route.moves && !caller.group) continue;
            const std::string what = route.name + " by " + caller.name;
            // For a moving route the student always starts in the operator's own group and only
            // the request names another. With the limited operator and the other group, the
            // student is within reach but the destination is not, so the refusal must come from
            // the destination.
            SiswaWorld w{pupil(route.moves ? std::optional<int>(s.inGroup) : caller.group), caller.group, caller.code};
            Snapshot before = snapshot(kSiswaTables);
            auto r = route.call(caller.staff->http, w);
            if (caller.allowed) {
                EXPECT_EQ(r.status, route.okStatus) << what << ": " << r.body;
                if (r.status == route.okStatus) route.done(w, r);
            } else {
                // The refusal checks do not receive the name of the case, so the trace adds it to
                // the failures they report.
                SCOPED_TRACE(what);
                route.refused(w, r);
                expectUnchanged(before, kSiswaTables, what);
            }
        }
    }
}

// Five students of which two lie outside the operator's group: each bulk
// route acts on the three and counts three; the two keep every column.
TEST(SiswaWrites, BulkActsOnlyInsideTheGroups) {
    auto& s = school();
    struct Case {
        std::string path, countKey;
        std::function<void(int)> done;  // on each student inside
    };
    const std::vector<Case> cases = {
        {"/api/admin/siswa/bulk-block", "blocked_count", [](int id) { EXPECT_EQ(column(id, "status"), "blocked"); }},
        {"/api/admin/siswa/bulk-unblock", "unblocked_count",
         [](int id) { EXPECT_EQ(column(id, "status"), "active"); }},
        {"/api/admin/siswa/bulk-reset-login", "reset_count",
         [](int id) { EXPECT_EQ(column(id, "last_activity"), "<null>"); }},
        {"/api/admin/siswa/bulk-delete", "deleted_count", [](int id) { EXPECT_EQ(siswaText(id), ""); }},
    };
    for (const auto& tc : cases) {
        std::vector<int> inside, outside;
        for (int i = 0; i < 3; ++i) inside.push_back(pupil(s.inGroup).id);
        outside.push_back(pupil(s.outGroup).id);
        outside.push_back(pupil(std::nullopt).id);
        // All three start as blocked so that unblocking has something to change. The block route
        // must still count 3, so its count is the students it reached and not those whose status
        // changed.
        pool().query("UPDATE siswa SET status = 'blocked' WHERE id = ANY($1::int[])", db::intArray(inside));
        std::map<int, std::string> untouched;
        for (int id : outside) untouched[id] = siswaText(id);
        // Deleting a student takes the answers along, so the answers of the two outside are
        // recorded too. A subquery limits the text to them, because the answers of the three
        // inside are meant to go.
        const std::string answersOutside = tableText(
            "(SELECT * FROM jawaban_ujian WHERE siswa_id IN (" + std::to_string(outside[0]) + "," +
            std::to_string(outside[1]) + "))");

        // Outside ids stand between inside ones, so a route that stops at the first id it may not
        // touch would reach one student instead of three.
        auto r = s.limited.http.post(tc.path, Json{{"ids", {inside[0], outside[0], inside[1], outside[1], inside[2]}}});
        ASSERT_EQ(r.status, 200) << tc.path << ": " << r.body;
        EXPECT_EQ(r.json()[tc.countKey], 3) << r.body;
        EXPECT_EQ(r.json()["requested_ids"], 5) << r.body;
        for (int id : inside) tc.done(id);
        for (int id : outside) EXPECT_EQ(siswaText(id), untouched[id]) << tc.path << " student " << id;
        EXPECT_EQ(tableText("(SELECT * FROM jawaban_ujian WHERE siswa_id IN (" + std::to_string(outside[0]) + "," +
                            std::to_string(outside[1]) + "))"),
                  answersOutside)
            << tc.path;
    }
}

// The rows of one file: the operator's own group is stored, another group
// and no group are refused row by row, and the file goes on after them.
TEST(SiswaWrites, ImportRowsOutsideTheGroups) {
    auto& s = school();
    // The random tag ends all three exam numbers, so the query below finds the rows of this file
    // alone and would also show a refused row that was stored after all.
    const std::string tag = kt::randomHex(4);
    const std::string book = workbookOf({kImportHeader,
                                         {"A" + tag, "Satu", "pw", "", s.outCode},
                                         {"B" + tag, "Dua", "pw", "", ""},
                                         {"C" + tag, "Tiga", "pw", "", s.inCode}});
    auto upload = [&](kt::HttpClient& h) {
        return h.multipart("POST", "/api/admin/siswa/import", {},
                           {kt::FilePart{"file", "siswa.xlsx", "application/octet-stream", book}});
    };
    auto r = upload(s.limited.http);
    ASSERT_EQ(r.status, 200) << r.body;
    Json j = r.json();
    EXPECT_EQ(j["total_rows"], 3);
    EXPECT_EQ(j["success_count"], 1);
    ASSERT_EQ(j["error_count"], 2) << r.body;
    // Reported rows are sheet rows: the header is row 1, so the first student is row 2 and the
    // second row 3. The header is not part of the total of 3.
    EXPECT_EQ(j["errors"][0]["row"], 2);
    EXPECT_EQ(j["errors"][0]["error"], "Group '" + s.outCode + "' bukan salah satu group Anda");
    EXPECT_EQ(j["errors"][1]["row"], 3);
    EXPECT_EQ(j["errors"][1]["error"], "Group wajib diisi dengan salah satu group Anda");
    auto stored = pool().query("SELECT siswa_id, group_id FROM siswa WHERE siswa_id LIKE '%' || $1 ORDER BY siswa_id", tag);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0][0].str(), "C" + tag);
    // The third row comes after both refusals, so finding it in the right group shows that an
    // error neither ends the import nor rolls back the rest.
    EXPECT_EQ(stored[0][1].asInt(), s.inGroup);
}

// ---------------------------------------------------------------------------
// The token cards of one exam

TEST(ExamTokens, ProctorsSeeTheirGroupsOfAnyExam) {
    auto& s = school();
    auto guru = bfx::staff("guru");
    auto stranger = bfx::staff("guru");
    // The exam belongs to the first guru, not to either operator. What an operator sees therefore
    // comes from the groups of the students and not from owning the exam.
    int u = bfx::ujian(s.bank, guru.id);
    const Pupil mine = pupil(s.inGroup), theirs = pupil(s.outGroup);
    for (int id : {mine.id, theirs.id})
        pool().query("INSERT INTO peserta_ujian (ujian_id, siswa_id, status, token) VALUES ($1, $2, 'not_started', 'T')", u, id);
    // A 404 gives no value, while a 200 with no cards gives an empty set, so a refusal cannot pass
    // for an empty list. The return type is written out because the two returns have different
    // types.
    auto listed = [&](kt::HttpClient& h) -> std::optional<std::set<std::string>> {
        auto r = h.get("/api/admin/jadwal/" + std::to_string(u) + "/tokens");
        if (r.status == 404) {
            EXPECT_EQ(r.json(), (Json{{"error", "Jadwal tidak ditemukan"}}));
            return std::nullopt;
        }
        EXPECT_EQ(r.status, 200) << r.body;
        std::set<std::string> out;
        // Kept in a named variable because the loop runs over a part of it: looping over a member
        // of the temporary reply would leave the range pointing into a destroyed object.
        const Json body = r.json();
        for (const auto& row : body["data"]) out.insert(row["siswa_id"].get<std::string>());
        return out;
    };
    const std::set<std::string> both{mine.nis, theirs.nis};
    // Both students have a card, yet the limited operator gets only the one in his group. The
    // reply is still 200, as the list is narrowed and not refused.
    EXPECT_EQ(listed(s.limited.http), (std::set<std::string>{mine.nis}));
    EXPECT_EQ(listed(s.open.http), both);
    EXPECT_EQ(listed(s.admin.http), both);
    EXPECT_EQ(listed(guru.http), both);
    EXPECT_EQ(listed(stranger.http), std::nullopt) << "a guru keeps the exam's reach";
    auto missing = s.limited.http.get("/api/admin/jadwal/2000000000/tokens");
    EXPECT_EQ(missing.status, 404) << missing.body;
}

// ---------------------------------------------------------------------------
// A running exam: another teacher's key change is refused and the scores
// stay those of the real key. Kept last: its students are active, and the
// activity sync writes their rows.

TEST(RunningExam, AnotherTeachersKeyChangeLeavesTheScores) {
    int bank = bfx::bank(teachers().owner.id);
    int soal = dfx::soal(bank);  // key ["a"]
    int u = dfx::ujian(bank);
    const dfx::Siswa right = dfx::siswa(), wrong = dfx::siswa();
    dfx::peserta(u, right.id, "ongoing", "5 minutes");
    dfx::peserta(u, wrong.id, "ongoing", "5 minutes");
    dfx::answer(u, right.id, soal, R"(["a"])");
    dfx::answer(u, wrong.id, soal, R"(["b"])");
    // The siswa table is left out of the comparison, since the activity sync may write to it
    // between the two snapshots and that is no effect of the refused request.
    const std::vector<std::string> tables = {"soal", "peserta_ujian", "jawaban_ujian", "audit_logs"};
    Snapshot before = snapshot(tables);

    // If this key were accepted, the results would be swapped: the student who answered "a" would
    // get 0 and the one who answered "b" would get 100.
    Json body{{"tipe_soal", "pg"}, {"pertanyaan", "<p>Soal</p>"}, {"opsi", {{"a", "A"}, {"b", "B"}}}, {"kunci_jawaban", {"b"}}};
    auto r = teachers().other.http.put("/api/admin/soal/" + std::to_string(soal), body);
    ASSERT_EQ(r.status, 403) << r.body;
    EXPECT_EQ(r.json(), (Json{{"error", "Akses ditolak"}}));
    expectUnchanged(before, tables, "refused key change");

    // Submitting comes after the refused change, so the score is worked out from the key as it
    // stands then. With the key still ["a"], the answer "a" gives 100 and "b" gives 0.
    for (const auto& [who, score] : {std::pair{right, 100.0}, std::pair{wrong, 0.0}}) {
        auto http = dfx::sessionOf(who.id);
        auto sub = http.post("/api/peserta/ujian/" + std::to_string(u) + "/submit", Json::object());
        ASSERT_EQ(sub.status, 200) << sub.body;
        EXPECT_EQ(sub.json()["score"], score) << who.nis;
        // The score is checked twice, in the reply and in the stored attempt, so the two cannot
        // differ unnoticed.
        EXPECT_EQ(dfx::scoreOf(u, who.id), score);
    }
    // Nothing of these students is left for the activity sync to write.
    for (int id : {right.id, wrong.id}) {
        // Answers and attempts are removed before the student, because both refer to the student's
        // id.
        pool().query("DELETE FROM jawaban_ujian WHERE siswa_id = $1", id);
        pool().query("DELETE FROM peserta_ujian WHERE siswa_id = $1", id);
        pool().query("DELETE FROM siswa WHERE id = $1", id);
    }
}

}  // namespace
