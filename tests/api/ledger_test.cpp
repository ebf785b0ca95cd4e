// A student's exam ledger, the ledger counts and the ledger workbook. Rows
// are written by SQL; workbooks are read back with openpyxl.
#include <gtest/gtest.h>
#include <zip.h>

#include <algorithm>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "delivery_fixtures.h"
#include "kt.h"
#include "xlsx/xlsx.h"
#include "xlsx_inspect.h"

namespace {

using kt::Json;
using dfx::pool;
using dfx::uniq;

constexpr const char* kExport = "/api/admin/siswa/ledger-export";
constexpr const char* kXlsxType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

// ---------------------------------------------------------------- fixtures

struct Staff {
    // Row id of the account, used as bank owner, collaborator or group operator when a test sets
    // up access rules.
    int id;
    kt::HttpClient http;
};

// Creates an account with the given role, fetches a token with the same email and password, and
// returns a client that already carries it. The email goes through uniq, so one test can make two
// teachers without the addresses colliding.
Staff staff(const std::string& role) {
    std::string email = uniq(role) + "@test.local";
    int id = kt::createStaff(pool(), "Staf " + role, email, "rahasia-123", role);
    auto http = kt::suite().server->client();
    http.setToken(kt::tokenFor(*kt::suite().server, email, "rahasia-123"));
    return {id, http};
}

// The code comes from uniq while the name is stored as given, so tests can pick names that sort in
// a chosen order.
int level(const std::string& nama) {
    return pool().query("INSERT INTO levels (code, nama) VALUES ($1, $2) RETURNING id", uniq("L"), nama)[0][0].asInt();
}

int group(const std::string& nama, int levelID) {
    return pool()
        .query("INSERT INTO groups (level_id, code, nama) VALUES ($1, $2, $3) RETURNING id", levelID, uniq("G"),
               nama)[0][0]
        .asInt();
}

int program(const std::string& nama) {
    return pool()
        .query("INSERT INTO programs (code, nama) VALUES ($1, $2) RETURNING id", uniq("P"), nama)[0][0]
        .asInt();
}

int mapel(const std::string& nama) {
    return pool().query("INSERT INTO mapel (code, nama) VALUES ($1, $2) RETURNING id", uniq("M"), nama)[0][0].asInt();
}

// An empty name keeps the one the fixture gave. An unset id is stored as NULL, which the workbook
// shows as "-".
struct Student {
    std::string nama = "";
    std::optional<int> levelID = std::nullopt, groupID = std::nullopt, programID = std::nullopt;
};

// The student's row id and exam number.
dfx::Siswa student(const Student& s = {}) {
    // The group is handed to the fixture at creation; name, level and program are patched in
    // afterwards.
    dfx::Siswa out = dfx::siswa(dfx::SiswaSpec{.groupID = s.groupID});
    if (!s.nama.empty()) pool().query("UPDATE siswa SET nama = $2 WHERE id = $1", out.id, s.nama);
    // Runs even when neither id is given, so a default student surely has NULL for both, whatever
    // the fixture put there.
    pool().query("UPDATE siswa SET level_id = $2, program_id = $3 WHERE id = $1", out.id, s.levelID, s.programID);
    return out;
}

// Makes a bank through the fixture and then overwrites title, owner and subject. By default the
// owner is dfx::staffID(), not a teacher created by staff(), so such a bank is foreign to those
// teachers. Without a subject, mapel_id becomes NULL.
int bank(const std::string& title, int ownerID = dfx::staffID(), std::optional<int> mapelID = std::nullopt) {
    int id = dfx::bank();
    pool().query("UPDATE bank_soal SET title = $2, owner_id = $3, mapel_id = $4 WHERE id = $1", id, title, ownerID,
                 mapelID);
    return id;
}

int ujian(int bankID, const std::string& title) { return dfx::ujian(bankID, dfx::UjianDef{.title = title}); }

struct Attempt {
    std::string status = "completed";
    // Times carry no zone. The ledger returns them with +07:00 appended and the clock time
    // unchanged.
    std::optional<std::string> started = "2025-03-05 10:00:00";
    std::optional<std::string> submitted = "2025-03-05 10:30:00";
    std::optional<double> score = std::nullopt, irt = std::nullopt, bsk = std::nullopt;
};

// Both times have to be cleared by hand, because the defaults of Attempt would otherwise give a
// not-started row a start and an end.
const Attempt kNotStarted{.status = "not_started", .started = std::nullopt, .submitted = std::nullopt};

// Inserts the attempt through the fixture with its status, then overwrites times and scores in one
// update. Unset optionals are written as NULL, so no fixture value remains in those five columns.
// Returns the id of the peserta_ujian row, which is the id the ledger reports.
int attempt(int ujianID, int siswaID, const Attempt& a = {}) {
    int id = dfx::peserta(ujianID, siswaID, a.status, "");
    // The times are bound as text, hence the explicit casts to timestamp.
    pool().query("UPDATE peserta_ujian SET started_at = $2::timestamp, submitted_at = $3::timestamp, score = $4, "
                 "score_irt = $5, score_bsk = $6 WHERE id = $1",
                 id, a.started, a.submitted, a.score, a.irt, a.bsk);
    return id;
}

// Gives the user a share in a bank somebody else owns. The access tests expect a collaborator to
// see its exams just as the owner does.
void addCollaborator(int bankID, int userID) {
    pool().query("INSERT INTO bank_soal_collaborators (bank_soal_id, user_id) VALUES ($1, $2)", bankID, userID);
}

// Ties an operator to a group. One such row is enough to limit the operator to assigned groups; an
// operator with none is treated like an admin in the counts test.
void assignGroup(int userID, int groupID) {
    pool().query("INSERT INTO operator_groups (user_id, group_id) VALUES ($1, $2)", userID, groupID);
}

// ---------------------------------------------------------------- reading

Json ledgerOf(kt::HttpClient http, int siswaID) {
    auto r = http.get("/api/admin/siswa/" + std::to_string(siswaID) + "/ledger");
    // ASSERT macros need a function returning void, so a helper that returns a value throws
    // instead. GoogleTest reports the exception as a failure of the running test, with the body in
    // the message.
    if (r.status != 200) throw std::runtime_error("ledger answered " + std::to_string(r.status) + ": " + r.body);
    return r.json()["data"];
}

// Keeps the order of the response, so callers can check the sorting or turn the list into a set
// when order does not matter.
std::vector<std::string> titlesOf(const Json& ledger) {
    std::vector<std::string> out;
    for (const auto& it : ledger) out.push_back(it["ujian_title"].get<std::string>());
    return out;
}

// The result is an object keyed by student id as text, which is why callers look up
// std::to_string(id). A student with nothing to count has no key at all rather than a zero.
Json countsOf(kt::HttpClient http) {
    auto r = http.get("/api/admin/siswa-ledger-counts");
    if (r.status != 200) throw std::runtime_error("counts answered " + std::to_string(r.status) + ": " + r.body);
    return r.json()["data"];
}

// The one sheet of the exported workbook, as openpyxl reads it.
Json exportSheet(kt::HttpClient http, const Json& body) {
    auto r = http.post(kExport, body);
    if (r.status != 200) throw std::runtime_error("export answered " + std::to_string(r.status) + ": " + r.body);
    Json book = kt::inspectXlsx(r.body);
    // Checked before indexing, so a workbook with a second sheet fails here and is not silently
    // judged by its first.
    if (book["sheets"].size() != 1) throw std::runtime_error("expected one sheet");
    return book["sheets"][0];
}

// "G10" for column 6, row 10.
std::string ref(int col, int row) { return xlsx::columnName(col) + std::to_string(row); }

// The first sheet's XML straight from the package. openpyxl drops the styles
// of the covered cells of a merged range, so those are read here.
std::string rawSheetXml(const std::string& bytes) {
    zip_error_t ze;
    zip_error_init(&ze);
    // The third argument 0 tells libzip not to free the buffer. It still belongs to the caller's
    // string, which has to outlive the archive handle.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
    zip_t* za = src ? zip_open_from_source(src, ZIP_RDONLY, &ze) : nullptr;
    if (!za) throw std::runtime_error("not a zip");
    std::string out;
    zip_stat_t st;
    zip_file_t* f = nullptr;
    // zip_stat comes first because its size field gives the uncompressed length needed for the
    // buffer. If either call fails, the string stays empty and the check at the end throws.
    if (zip_stat(za, "xl/worksheets/sheet1.xml", 0, &st) == 0 && (f = zip_fopen(za, "xl/worksheets/sheet1.xml", 0))) {
        out.resize(static_cast<std::size_t>(st.size));
        zip_fread(f, out.data(), st.size);
        zip_fclose(f);
    }
    // Closes the archive without writing anything back, which is all a read-only handle needs, and
    // releases the source with it.
    zip_discard(za);
    zip_error_fini(&ze);
    if (out.empty()) throw std::runtime_error("no sheet part");
    return out;
}

// The style index of a cell in the raw XML; "" when the cell has none.
std::string rawStyleIndex(const std::string& xml, const std::string& cell) {
    std::smatch m;
    // The closing quote after the cell name keeps G5 from matching G50. The pattern expects the s
    // attribute directly after r, so it depends on the attribute order the workbook writer uses.
    // Group 1 holds the digits of the index.
    if (std::regex_search(xml, m, std::regex("<c r=\"" + cell + "\" s=\"([0-9]+)\"")) && m.size() == 2) return m[1];
    return "";
}

// Collects the names of the cells that hold a value. Comparing this set with an expected one also
// catches stray cells that no single check would look at.
std::set<std::string> cellNames(const Json& sheet) {
    std::set<std::string> out;
    for (const auto& [k, v] : sheet["cells"].items()) out.insert(k);
    return out;
}

// Returned as a list in the reader's order. The tests compare it by position with lists in text
// order, such as G5:I5 before J5:L5.
std::vector<std::string> merges(const Json& sheet) { return sheet["merges"].get<std::vector<std::string>>(); }

// Checks that the cell is a real number and not text that looks like one. The ASSERT leaves just
// this helper, so the calling test carries on with its remaining checks.
void expectNumber(const Json& sheet, const std::string& cell, double want) {
    const Json& v = sheet["cells"][cell];
    ASSERT_TRUE(v.is_number()) << cell << " holds " << v;
    EXPECT_DOUBLE_EQ(v.get<double>(), want) << cell;
}

// Style properties that matter here; the rest of the reader's keys are left alone.
const Json kHeader = {{"bold", true},     {"color", "FFFFFF"}, {"fill", "1F4E79"},
                      {"h", "center"},    {"v", "center"},     {"wrap", true},
                      {"border", "thin"}, {"border_color", "AAAAAA"}};
// A nullptr value is a requirement, not a gap: the reader has to report null for that key, so a
// label with a border or a horizontal alignment fails.
const Json kMetaLabel = {{"bold", true}, {"color", "1F4E79"}, {"fill", "D6E4F0"}, {"h", nullptr}, {"border", nullptr}};
// Pass and fail differ in font colour alone; both are bold, centred and without fill or border.
const Json kPass = {{"bold", true}, {"color", "1A6B1A"}, {"fill", nullptr}, {"h", "center"}, {"border", nullptr}};
const Json kFail = {{"bold", true}, {"color", "B22222"}, {"fill", nullptr}, {"h", "center"}, {"border", nullptr}};
// Shared by meta values, dashes, answer counts and styled empty cells. It has no colour key, so
// the font colour is not checked.
const Json kCentred = {{"bold", false}, {"fill", nullptr}, {"h", "center"}, {"border", nullptr}};
const Json kTitle = {{"bold", true}, {"fill", nullptr}, {"h", nullptr}, {"border", nullptr}};

// Compares just the keys present in want and ignores other properties of the cell. The ASSERT
// stops the helper before it would look up a style that is not there.
void expectStyle(const Json& sheet, const std::string& cell, const Json& want, const std::string& what) {
    ASSERT_TRUE(sheet["styles"].contains(cell)) << cell << " has no style, expected " << what;
    const Json& got = sheet["styles"][cell];
    for (const auto& [k, v] : want.items()) EXPECT_EQ(got[k], v) << cell << " " << what << " key " << k;
}

void expectNoStyle(const Json& sheet, const std::string& cell) {
    EXPECT_FALSE(sheet["styles"].contains(cell)) << cell << " styled " << sheet["styles"][cell];
}

// The width kept in the file is not the plain character count, so the expected value goes through
// kt::storedColumnWidth before the comparison.
void expectWidth(const Json& sheet, const std::string& col, double chars) {
    ASSERT_TRUE(sheet["widths"][col].is_number()) << col;
    EXPECT_DOUBLE_EQ(sheet["widths"][col].get<double>(), kt::storedColumnWidth(chars)) << col;
}

// These titles fill columns A to F of row 9. Exam blocks therefore start at zero-based column 6,
// which is G.
const std::vector<std::string> kFixedHeaders = {"No", "No. Ujian", "Nama", "Level", "Group", "Program"};

// ---------------------------------------------------------------- ledger

TEST(LedgerSiswa, IdThatIsNotANumberIs400) {
    auto admin = kt::suite().admin();
    // The whole text has to be an integer. "12x" and "0x1f" begin with digits, so a parser that
    // stops at the first bad character would wrongly accept them.
    for (const std::string id : {"abc", "12x", "1.5", "--1", "0x1f"}) {
        auto r = admin.get("/api/admin/siswa/" + id + "/ledger");
        EXPECT_EQ(r.status, 400) << id << " " << r.body;
        EXPECT_EQ(r.body, R"({"error":"Invalid ID"})") << id;
    }
}

// A well-formed number is not an error even if it cannot be a student: zero, negative, unused, and
// 99999999999, which does not fit a 32-bit integer. Each has to give status 200 and an empty list.
TEST(LedgerSiswa, NumberNamingNoStudentGivesAnEmptyList) {
    auto admin = kt::suite().admin();
    for (const std::string id : {"0", "-4", "987654321", "99999999999"}) {
        auto r = admin.get("/api/admin/siswa/" + id + "/ledger");
        ASSERT_EQ(r.status, 200) << id << " " << r.body;
        EXPECT_EQ(r.json(), Json::parse(R"({"data":[]})")) << id;
    }
}

// One attempt per state for a single student. They are inserted as completed, ongoing, not
// started, kicked, which differs from the expected order, so listing by id would not pass.
TEST(LedgerSiswa, EveryStateListedStartedFirstWithTimesAndDuration) {
    auto admin = kt::suite().admin();
    std::string tag = uniq("");
    int m = mapel("Matematika " + tag);
    int withMapel = bank("Bank M " + tag, dfx::staffID(), m);
    int withoutMapel = bank("Bank tanpa mapel " + tag);
    dfx::Siswa s = student();

    // 10:00:00 to 10:45:59 is 45 minutes and 59 seconds, and the expected duration is 45: whole
    // minutes, not rounded up.
    int done = attempt(ujian(withMapel, "Selesai " + tag), s.id,
                       {.status = "completed", .started = "2025-03-05 10:00:00", .submitted = "2025-03-05 10:45:59",
                        .score = 80.5, .irt = 75, .bsk = 12});
    // The half second has to survive in started_at. With no submission, both submitted_at and the
    // duration are null.
    int going = attempt(ujian(withoutMapel, "Berjalan " + tag), s.id,
                        {.status = "ongoing", .started = "2025-03-06 08:00:00.5", .submitted = std::nullopt});
    int fresh = attempt(ujian(withMapel, "Belum " + tag), s.id, kNotStarted);
    int kicked = attempt(ujian(withoutMapel, "Keluar " + tag), s.id,
                         {.status = "kicked", .started = "2025-03-04 09:00:00", .submitted = "2025-03-04 09:00:59",
                          .score = 10});

    Json ledger = ledgerOf(admin, s.id);
    ASSERT_EQ(ledger.size(), 4u) << ledger;
    // Latest start first: 6 March, 5 March, 4 March, then the attempt that has no start time.
    EXPECT_EQ(titlesOf(ledger), (std::vector<std::string>{"Berjalan " + tag, "Selesai " + tag, "Keluar " + tag,
                                                          "Belum " + tag}));

    // The entire object is compared, so an extra key fails too. The stored score_bsk of 12 is not
    // among the keys, which means the ledger must not return it.
    Json wantDone = {{"id", done},
                     {"ujian_title", "Selesai " + tag},
                     {"bank_soal_title", "Bank M " + tag},
                     {"mapel_nama", "Matematika " + tag},
                     {"score", 80.5},
                     {"score_irt", 75},
                     {"status", "completed"},
                     {"started_at", "2025-03-05T10:00:00+07:00"},
                     {"submitted_at", "2025-03-05T10:45:59+07:00"},
                     {"duration_minutes", 45}};
    EXPECT_EQ(ledger[1], wantDone);

    Json wantGoing = {{"id", going},
                      {"ujian_title", "Berjalan " + tag},
                      {"bank_soal_title", "Bank tanpa mapel " + tag},
                      {"mapel_nama", "-"},
                      {"score", nullptr},
                      {"score_irt", nullptr},
                      {"status", "ongoing"},
                      {"started_at", "2025-03-06T08:00:00.5+07:00"},
                      {"submitted_at", nullptr},
                      {"duration_minutes", nullptr}};
    EXPECT_EQ(ledger[0], wantGoing);

    EXPECT_EQ(ledger[2]["id"], kicked);
    EXPECT_EQ(ledger[2]["duration_minutes"], 0) << "59 seconds are no whole minute";
    EXPECT_EQ(ledger[2]["score_irt"], nullptr);

    Json wantFresh = {{"id", fresh},
                      {"ujian_title", "Belum " + tag},
                      {"bank_soal_title", "Bank M " + tag},
                      {"mapel_nama", "Matematika " + tag},
                      {"score", nullptr},
                      {"score_irt", nullptr},
                      {"status", "not_started"},
                      {"started_at", nullptr},
                      {"submitted_at", nullptr},
                      {"duration_minutes", nullptr}};
    EXPECT_EQ(ledger[3], wantFresh);

    EXPECT_EQ(countsOf(admin)[std::to_string(s.id)], 4) << "every state is counted";
}

// The subject is deleted after the attempt exists. The attempt has to stay in the ledger with "-"
// as subject name instead of dropping out with the missing row.
TEST(LedgerSiswa, SubjectRowGoneReadsAsDash) {
    auto admin = kt::suite().admin();
    std::string tag = uniq("");
    int m = mapel("Hilang " + tag);
    int b = bank("Bank " + tag, dfx::staffID(), m);
    dfx::Siswa s = student();
    attempt(ujian(b, "U " + tag), s.id);
    pool().query("DELETE FROM mapel WHERE id = $1", m);
    Json ledger = ledgerOf(admin, s.id);
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(ledger[0]["mapel_nama"], "-");
}

// ---------------------------------------------------------------- access rules

TEST(LedgerAccess, TeacherSeesOwnAndSharedBanksOnly) {
    auto admin = kt::suite().admin();
    std::string tag = uniq("");
    // Two teachers are needed so that each bank can be foreign or shared from one side and owned
    // from the other.
    Staff guru = staff("guru");
    Staff other = staff("guru");
    int own = bank("Milik " + tag, guru.id);
    int shared = bank("Berbagi " + tag, other.id);
    addCollaborator(shared, guru.id);
    int foreign = bank("Asing " + tag, other.id);
    // Owned by the first teacher and also shared out. It has to stay visible to the owner and
    // count once, although it has a collaborator row as well.
    int sharedWithOther = bank("Lain " + tag, guru.id);
    addCollaborator(sharedWithOther, other.id);

    dfx::Siswa s = student();
    attempt(ujian(own, "Own " + tag), s.id);
    attempt(ujian(shared, "Shared " + tag), s.id, kNotStarted);
    attempt(ujian(foreign, "Foreign " + tag), s.id);
    attempt(ujian(sharedWithOther, "OwnShared " + tag), s.id);

    auto titles = titlesOf(ledgerOf(guru.http, s.id));
    // Compared as sets because order is not the point here. A set would hide a row returned twice,
    // but the count of 3 checked below would not match then.
    EXPECT_EQ(std::set<std::string>(titles.begin(), titles.end()),
              (std::set<std::string>{"Own " + tag, "Shared " + tag, "OwnShared " + tag}));
    EXPECT_EQ(ledgerOf(admin, s.id).size(), 4u);
    EXPECT_EQ(countsOf(guru.http)[std::to_string(s.id)], 3);
    EXPECT_EQ(countsOf(admin)[std::to_string(s.id)], 4);

    // The same rules from the other side: this teacher owns Shared and Foreign and collaborates on
    // OwnShared, so just the first teacher's private bank is left out.
    auto otherTitles = titlesOf(ledgerOf(other.http, s.id));
    EXPECT_EQ(std::set<std::string>(otherTitles.begin(), otherTitles.end()),
              (std::set<std::string>{"Shared " + tag, "Foreign " + tag, "OwnShared " + tag}));
}

// The bank belongs to the default staff user, so the teacher has no link to it. The result has to
// be an empty list and an empty object with status 200, not a refusal.
TEST(LedgerAccess, TeacherWithoutBanksSeesNothing) {
    std::string tag = uniq("");
    Staff guru = staff("guru");
    dfx::Siswa s = student();
    attempt(ujian(bank("B " + tag), "U " + tag), s.id);
    EXPECT_EQ(ledgerOf(guru.http, s.id), Json::array());
    EXPECT_EQ(countsOf(guru.http), Json::object());
    // Shows that the attempt does exist, so the two empty answers above come from the access rule
    // and not from absent data.
    EXPECT_EQ(ledgerOf(kt::suite().admin(), s.id).size(), 1u);
}

// Compares an operator tied to one group with an operator tied to none. The group restricts the
// counts, while the ledger of a single student stays open to both kinds.
TEST(LedgerAccess, OperatorGroupsLimitCountsNotTheLedger) {
    std::string tag = uniq("");
    int lv = level("Lv " + tag);
    int mine = group("Mine " + tag, lv);
    int theirs = group("Theirs " + tag, lv);
    Staff op = staff("operator");
    assignGroup(op.id, mine);
    // No group is assigned on purpose: without any assignment the counts have to equal the
    // admin's.
    Staff plain = staff("operator");

    int b = bank("B " + tag);
    int u1 = ujian(b, "U1 " + tag);
    int u2 = ujian(b, "U2 " + tag);
    dfx::Siswa inside = student({.groupID = mine});
    dfx::Siswa outside = student({.groupID = theirs});
    dfx::Siswa noGroup = student();
    // Belongs to the right group but has no attempts, so it shows that a student without rows gets
    // no entry, even where access is allowed.
    dfx::Siswa noRows = student({.groupID = mine});
    attempt(u1, inside.id);
    attempt(u1, outside.id);
    attempt(u2, outside.id, kNotStarted);
    attempt(u1, noGroup.id);

    Json limited = countsOf(op.http);
    EXPECT_EQ(limited[std::to_string(inside.id)], 1);
    EXPECT_FALSE(limited.contains(std::to_string(outside.id)));
    EXPECT_FALSE(limited.contains(std::to_string(noGroup.id))) << "a student without a group is outside every group";
    EXPECT_FALSE(limited.contains(std::to_string(noRows.id)));
    // The counts cover the whole table, not just the students made here, so each one returned is
    // looked up and must belong to the assigned group. The id is a JSON key and therefore text,
    // hence the cast in the query.
    for (const auto& [id, n] : limited.items()) {
        auto g = pool().query("SELECT group_id FROM siswa WHERE id = $1::int", id);
        ASSERT_EQ(g.size(), 1);
        EXPECT_EQ(g[0][0].asInt(), mine) << "student " << id << " counted for the operator";
    }

    EXPECT_EQ(ledgerOf(op.http, outside.id).size(), 2u) << "the single ledger is not limited to groups";

    Json all = countsOf(plain.http);
    EXPECT_EQ(all[std::to_string(inside.id)], 1);
    EXPECT_EQ(all[std::to_string(outside.id)], 2);
    EXPECT_EQ(all[std::to_string(noGroup.id)], 1);
    EXPECT_FALSE(all.contains(std::to_string(noRows.id)));
    // Compares the complete maps, which holds as long as no attempts are added between the two
    // requests.
    EXPECT_EQ(all, countsOf(kt::suite().admin()));
}

// The client has no token, and the answer has to be 401 on all three routes, whether or not
// student 1 exists.
TEST(LedgerAccess, RoutesNeedAStaffToken) {
    auto anon = kt::suite().server->client();
    EXPECT_EQ(anon.get("/api/admin/siswa/1/ledger").status, 401);
    EXPECT_EQ(anon.get("/api/admin/siswa-ledger-counts").status, 401);
    EXPECT_EQ(anon.post(kExport, Json{{"siswa_ids", {1}}}).status, 401);
}

// ---------------------------------------------------------------- workbook: requests

TEST(LedgerExport, UnreadableBodiesAndMissingStudentsAre400) {
    auto admin = kt::suite().admin();
    struct Case {
        std::string name, body;
    };
    // All cases share one message, even where siswa_ids is fine and the label, columns or
    // ujian_ids has the wrong type. The body is therefore rejected as a whole; a badly typed
    // optional field is not ignored.
    const std::vector<Case> cases = {
        {"not json", "siswa_ids=1"},
        {"not an object", "[1, 2]"},
        {"no siswa_ids", R"({"label": "x"})"},
        {"empty siswa_ids", R"({"siswa_ids": []})"},
        {"null siswa_ids", R"({"siswa_ids": null})"},
        {"siswa_ids of texts", R"({"siswa_ids": ["1"]})"},
        {"siswa_ids not a list", R"({"siswa_ids": 1})"},
        {"label a number", R"({"siswa_ids": [1], "label": 5})"},
        {"columns of numbers", R"({"siswa_ids": [1], "columns": [1]})"},
        {"ujian_ids of texts", R"({"siswa_ids": [1], "ujian_ids": ["x"]})"},
    };
    for (const auto& tc : cases) {
        auto r = admin.postRaw(kExport, tc.body, "application/json");
        EXPECT_EQ(r.status, 400) << tc.name << ": " << r.body;
        EXPECT_EQ(r.body, R"({"error":"siswa_ids diperlukan"})") << tc.name;
    }
}

// Ids that match nobody are not an error. The sheet then has its three title lines and the six
// fixed headers, but no meta labels, no student rows and no widths beyond column F.
TEST(LedgerExport, UnknownStudentsGiveTheBareSheet) {
    auto admin = kt::suite().admin();
    auto r = admin.post(kExport, Json{{"siswa_ids", {987654321, 987654322}}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), kXlsxType);
    // The file name ends in a timestamp taken from the clock, so its shape is checked: eight
    // digits, an underscore and six digits.
    EXPECT_TRUE(std::regex_match(r.header("Content-Disposition"),
                                 std::regex(R"re(attachment; filename="Ledger_Nilai_\d{8}_\d{6}\.xlsx")re")))
        << r.header("Content-Disposition");

    Json book = kt::inspectXlsx(r.body);
    ASSERT_EQ(book["sheets"].size(), 1u);
    Json& sheet = book["sheets"][0];
    EXPECT_EQ(sheet["name"], "Ledger Nilai");
    std::set<std::string> want = {"A1", "A2", "A3"};
    for (int col = 0; col < 6; ++col) want.insert(ref(col, 9));
    EXPECT_EQ(cellNames(sheet), want);
    EXPECT_EQ(sheet["cells"]["A2"], "Semua Siswa");
    for (int col = 0; col < 6; ++col) EXPECT_EQ(sheet["cells"][ref(col, 9)], kFixedHeaders[col]);
    EXPECT_TRUE(merges(sheet).empty());
    EXPECT_EQ(sheet["freeze"], nullptr);
    EXPECT_FALSE(sheet["widths"].contains("G"));

    // An empty label has to behave like a missing one and fall back to the same default text.
    Json emptyLabel = exportSheet(admin, Json{{"siswa_ids", {987654321}}, {"label", ""}});
    EXPECT_EQ(emptyLabel["cells"]["A2"], "Semua Siswa");
}

// An xlsx sheet has at most 16384 columns. Six fixed columns plus 4100 blocks of four make 16406,
// which does not fit, while one column per exam makes 4106 and does.
TEST(LedgerExport, SheetTooWideAnswers500) {
    auto admin = kt::suite().admin();
    std::string tag = uniq("W");
    int b = bank("Bank " + tag);
    dfx::Siswa s = student();
    // 4100 exams of four columns each run past the sheet's last column.
    pool().query("INSERT INTO ujian (title, bank_id, start_time, end_time, durasi, sesi, peserta_type, use_token, "
                 "min_durasi, is_randomized, randomize_opsi, allow_unanswered, show_score, show_explanation, "
                 "is_active, created_by) SELECT $1 || '-' || g, $2, LOCALTIMESTAMP, "
                 "LOCALTIMESTAMP + interval '1 hour', 60, '', 'umum', false, 0, false, false, true, true, false, "
                 "true, $3 FROM generate_series(1, 4100) g",
                 tag, b, dfx::staffID());
    // Enrols the student in all the exams just created with one statement, selecting them by bank.
    // Their titles end in different numbers, which matters because exams with equal titles would
    // share a block and keep the sheet narrow.
    pool().query("INSERT INTO peserta_ujian (ujian_id, siswa_id, status) SELECT id, $1, 'not_started' FROM ujian "
                 "WHERE bank_id = $2",
                 s.id, b);

    auto wide =
        admin.post(kExport, Json{{"siswa_ids", {s.id}}, {"columns", {"benar", "nilai", "nilai_bsk", "nilai_irt"}}});
    EXPECT_EQ(wide.status, 500);
    EXPECT_EQ(wide.body, R"({"error":"Gagal generate Excel"})");

    auto narrow = admin.post(kExport, Json{{"siswa_ids", {s.id}}, {"columns", {"nilai"}}});
    EXPECT_EQ(narrow.status, 200) << "one column per exam still fits";
}

// ---------------------------------------------------------------- workbook: layout

TEST(LedgerExport, DefaultLayoutWithTwoExams) {
    auto admin = kt::suite().admin();
    std::string tag = uniq("");
    int lv = level("Level " + tag);
    int gr = group("Kelas " + tag, lv);
    int pr = program("IPA " + tag);
    int m = mapel("Fisika " + tag);
    int uts = ujian(bank("Bank 1 " + tag, dfx::staffID(), m), "UTS " + tag);
    int uas = ujian(bank("Bank 2 " + tag), "UAS " + tag);

    // Has a level, so this student has to come before the other one, although "Aaa" would sort
    // first by name.
    dfx::Siswa first = student({.nama = "Ani " + tag, .levelID = lv, .groupID = gr, .programID = pr});
    dfx::Siswa second = student({.nama = "Aaa " + tag});
    // The values sit on the edges: 70 is the lowest pass, 69.99 just misses it, and 12.125 shows
    // that the IRT column is rounded to 12.13.
    attempt(uts, first.id, {.submitted = "2025-03-05 10:45:00", .score = 70, .irt = 12.125, .bsk = 69.99});
    // Having a row without scores gives dashes in J10:L10. The second student has no UTS row at
    // all, which gives empty cells in G11:I11 instead.
    attempt(uas, first.id, kNotStarted);
    attempt(uas, second.id, {.submitted = "2025-01-02 09:00:00", .score = 85.5, .bsk = 40});

    // The ids are sent in reverse of the expected order, so the sheet cannot simply follow the
    // request. With no columns given, the default of three score columns applies.
    auto r = admin.post(kExport, Json{{"siswa_ids", {second.id, first.id}}, {"label", "Kelas " + tag}});
    ASSERT_EQ(r.status, 200) << r.body;
    Json book = kt::inspectXlsx(r.body);
    Json& s = book["sheets"][0];
    Json& cells = s["cells"];
    // Needed next to the parsed workbook, because the covered cells of merged ranges are checked
    // for their style index further down.
    const std::string xml = rawSheetXml(r.body);

    EXPECT_EQ(cells["A1"], "Ledger Nilai Siswa");
    EXPECT_EQ(cells["A2"], "Kelas " + tag);
    EXPECT_TRUE(std::regex_match(cells["A3"].get<std::string>(),
                                 std::regex(R"(Diekspor pada: \d\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) )"
                                            R"(\d{4} \d\d:\d\d)")))
        << cells["A3"];

    // Meta lines: labels in F, one block of three columns per exam from G.
    const std::vector<std::string> labels = {"Nama Ujian", "Bank Soal", "Mapel", "Tanggal"};
    const std::vector<std::string> utsMeta = {"UTS " + tag, "Bank 1 " + tag, "Fisika " + tag, "05 Mar 2025"};
    // The first row met with UAS is the first student's, never submitted.
    const std::vector<std::string> uasMeta = {"UAS " + tag, "Bank 2 " + tag, "-", "-"};
    // Row 5 + i holds meta line i: labels in column F (5), UTS from G (6) and UAS from J (9), as
    // each block is three columns wide.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(cells[ref(5, 5 + i)], labels[i]);
        EXPECT_EQ(cells[ref(6, 5 + i)], utsMeta[i]);
        EXPECT_EQ(cells[ref(9, 5 + i)], uasMeta[i]);
        expectStyle(s, ref(5, 5 + i), kMetaLabel, "meta label");
        for (int first : {6, 9}) {
            expectStyle(s, ref(first, 5 + i), kCentred, "centred meta");
            const std::string index = rawStyleIndex(xml, ref(first, 5 + i));
            EXPECT_FALSE(index.empty());
            // The two covered cells of the merge must carry the same style index as the first
            // cell, so H5 and I5 have to match G5.
            for (int col = first + 1; col < first + 3; ++col)
                EXPECT_EQ(rawStyleIndex(xml, ref(col, 5 + i)), index) << ref(col, 5 + i) << " styled as its block";
        }
    }
    EXPECT_EQ(merges(s), (std::vector<std::string>{"G5:I5", "G6:I6", "G7:I7", "G8:I8", "J5:L5", "J6:L6", "J7:L7",
                                                   "J8:L8"}));

    // Header row: NILAI, BSK, IRT whatever the default list's order.
    for (int col = 0; col < 6; ++col) {
        EXPECT_EQ(cells[ref(col, 9)], kFixedHeaders[col]);
        expectStyle(s, ref(col, 9), kHeader, "header");
    }
    const std::vector<std::string> prefixes = {"NILAI\n", "BSK\n", "IRT\n"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(cells[ref(6 + i, 9)], prefixes[i] + "UTS " + tag);
        EXPECT_EQ(cells[ref(9 + i, 9)], prefixes[i] + "UAS " + tag);
        expectStyle(s, ref(6 + i, 9), kHeader, "header");
        expectStyle(s, ref(9 + i, 9), kHeader, "header");
    }
    // Comparing the whole object also shows that no other row has a height of its own.
    EXPECT_EQ(s["heights"], Json({{"9", 36}}));

    // Data: the student with a level first.
    expectNumber(s, "A10", 1);
    EXPECT_EQ(cells["B10"], first.nis);
    EXPECT_EQ(cells["C10"], "Ani " + tag);
    EXPECT_EQ(cells["D10"], "Level " + tag);
    EXPECT_EQ(cells["E10"], "Kelas " + tag);
    EXPECT_EQ(cells["F10"], "IPA " + tag);
    expectNumber(s, "G10", 70);
    expectStyle(s, "G10", kPass, "pass");
    expectNumber(s, "H10", 69.99);
    expectStyle(s, "H10", kFail, "fail");
    expectNumber(s, "I10", 12.13);
    expectStyle(s, "I10", kFail, "fail");
    // The attempt exists but was never started, so each of its three scores reads as a dash.
    for (const char* c : {"J10", "K10", "L10"}) {
        EXPECT_EQ(cells[c], "-") << c;
        expectStyle(s, c, kCentred, "centred dash");
    }

    expectNumber(s, "A11", 2);
    EXPECT_EQ(cells["B11"], second.nis);
    EXPECT_EQ(cells["C11"], "Aaa " + tag);
    for (const char* c : {"D11", "E11", "F11"}) EXPECT_EQ(cells[c], "-") << c;
    // No attempt exists for this exam, so nothing is written, yet the cells still have the centred
    // style.
    for (const char* c : {"G11", "H11", "I11"}) {
        EXPECT_FALSE(cells.contains(c)) << c << " holds " << cells[c];
        expectStyle(s, c, kCentred, "centred empty");
    }
    expectNumber(s, "J11", 85.5);
    expectStyle(s, "J11", kPass, "pass");
    expectNumber(s, "K11", 40);
    expectStyle(s, "K11", kFail, "fail");
    // This attempt has a score and a BSK value but no IRT, so a single missing value turns into a
    // dash on its own.
    EXPECT_EQ(cells["L11"], "-");

    expectStyle(s, "A1", kTitle, "title");
    for (const char* c : {"A2", "A3", "A10", "B10", "C10", "F10", "A11", "F11"}) expectNoStyle(s, c);

    // No other cell is written.
    std::set<std::string> want = {"A1", "A2", "A3"};
    // In the meta rows just F, G and J hold text; the other cells of each merged range are covered
    // and carry no value.
    for (int row = 5; row <= 8; ++row)
        for (int col : {5, 6, 9}) want.insert(ref(col, row));
    for (int col = 0; col < 12; ++col) want.insert(ref(col, 9));
    for (int col = 0; col < 12; ++col) want.insert(ref(col, 10));
    // Columns 6 to 8 are missing from the list because the second student has no UTS attempt.
    for (int col : {0, 1, 2, 3, 4, 5, 9, 10, 11}) want.insert(ref(col, 11));
    EXPECT_EQ(cellNames(s), want);
    EXPECT_EQ(s["freeze"], nullptr);

    expectWidth(s, "A", 6);
    expectWidth(s, "B", 16);
    expectWidth(s, "C", 24);
    for (const char* c : {"D", "E", "F"}) expectWidth(s, c, 16);
    for (const char* c : {"G", "H", "I", "J", "K", "L"}) expectWidth(s, c, 14);
    EXPECT_FALSE(s["widths"].contains("M"));
}

// Runs one set of data through several column choices. The block width n follows from the choice
// and decides where each header, merge and value has to be.
TEST(LedgerExport, ChosenColumnsSetTheBlock) {
    auto admin = kt::suite().admin();
    std::string tag = uniq("");
    int b = bank("Bank " + tag);
    int first = ujian(b, "Satu " + tag);
    int second = ujian(b, "Dua " + tag);
    dfx::Siswa s = student();
    dfx::Siswa other = student();
    attempt(first, s.id, {.submitted = "2025-03-01 08:00:00", .score = 80, .irt = 50.5, .bsk = 60});
    attempt(second, s.id, {.submitted = "2025-03-02 08:00:00", .score = 90});
    // A second student on the same exam, left out of the export, whose correct answer must not be
    // added to the first student's count.
    attempt(first, other.id);

    // Correct answers of the first exam: two for this student, one for another.
    int q1 = dfx::soal(b), q2 = dfx::soal(b), q3 = dfx::soal(b), q4 = dfx::soal(b);
    for (int q : {q1, q2, q3, q4}) dfx::answer(first, s.id, q, R"("a")");
    dfx::answer(first, other.id, q1, R"("a")");
    // Not limited to one student, so the other student's answer to q1 becomes correct too. The
    // expected BENAR value is still 2, which proves the count is taken per student.
    pool().query("UPDATE jawaban_ujian SET is_correct = true WHERE ujian_id = $1 AND soal_id = ANY($2::int[])", first,
                 db::intArray({q1, q2}));
    pool().query("UPDATE jawaban_ujian SET is_correct = false WHERE ujian_id = $1 AND soal_id = $2", first, q3);

    struct Case {
        std::string name;
        Json columns;
        std::vector<std::string> prefixes;  // of one block, in order
    };
    // Accepted names must match exactly, so "NILAI" and "Nilai" are ignored like "x" and "foo".
    // Repeats collapse, and the order within a block is BENAR, NILAI, BSK, IRT regardless of the
    // request.
    const std::vector<Case> cases = {
        {"benar alone", {"benar"}, {"BENAR"}},
        {"request order and repeats do not count", {"nilai_irt", "benar", "nilai", "nilai", "NILAI", "x"},
         {"BENAR", "NILAI", "IRT"}},
        {"two kinds", {"nilai_bsk", "nilai"}, {"NILAI", "BSK"}},
        {"all four", {"nilai_irt", "nilai_bsk", "nilai", "benar"}, {"BENAR", "NILAI", "BSK", "IRT"}},
        {"only unknown words", {"foo", "Nilai", "BENAR"}, {}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        Json sheet = exportSheet(admin, Json{{"siswa_ids", {s.id}}, {"columns", tc.columns}});
        Json& cells = sheet["cells"];
        const int n = static_cast<int>(tc.prefixes.size());

        for (int k = 0; k < 2; ++k) {
            const std::string title = (k == 0 ? "Satu " : "Dua ") + tag;
            // Block k starts at column 6 + k * n. With n = 2 the second block starts at 8, so its
            // headers are I9 and J9.
            for (int i = 0; i < n; ++i) EXPECT_EQ(cells[ref(6 + k * n + i, 9)], tc.prefixes[i] + "\n" + title);
            if (n > 0) {
                EXPECT_EQ(cells[ref(6 + k * n, 5)], title);
            }
        }
        EXPECT_FALSE(cells.contains(ref(6 + 2 * n, 9))) << "no header after the last block";

        std::vector<std::string> wantMerges;
        // A block of one column has nothing to merge. For n = 2 and k = 1 the range in row 5 runs
        // from column 8 to column 9, which is I5:J5.
        if (n >= 2)
            for (int k = 0; k < 2; ++k)
                for (int row = 5; row <= 8; ++row)
                    wantMerges.push_back(ref(6 + k * n, row) + ":" + ref(5 + (k + 1) * n, row));
        // The lists are compared by position, so the expected one is put in text order first.
        std::sort(wantMerges.begin(), wantMerges.end());
        EXPECT_EQ(merges(sheet), wantMerges);

        // The values of the first exam's block.
        for (int i = 0; i < n; ++i) {
            const std::string c = ref(6 + i, 10);
            // A count is no score: 2 lies far below the pass mark, yet the cell has to keep the
            // plain centred style and not the fail colour.
            if (tc.prefixes[i] == "BENAR") {
                expectNumber(sheet, c, 2);
                expectStyle(sheet, c, kCentred, "count");
            } else if (tc.prefixes[i] == "NILAI") {
                expectNumber(sheet, c, 80);
            } else if (tc.prefixes[i] == "BSK") {
                expectNumber(sheet, c, 60);
                expectStyle(sheet, c, kFail, "fail");
            } else {
                expectNumber(sheet, c, 50.5);
            }
        }

        if (n == 0) {
            // Every exam's meta lines land in G5:G8 in turn; the last stays.
            EXPECT_EQ(cells["G5"], "Dua " + tag);
            EXPECT_EQ(cells["G8"], "02 Mar 2025");
            expectStyle(sheet, "G5", kCentred, "centred meta");
            EXPECT_FALSE(cells.contains("H5"));
            EXPECT_FALSE(cells.contains("G9"));
            EXPECT_FALSE(cells.contains("G10"));
            EXPECT_FALSE(sheet["widths"].contains("G"));
            // The labels in column F do not depend on the chosen columns, so they appear even when
            // no score column is left.
            EXPECT_EQ(cells["F5"], "Nama Ujian");
        } else {
            // The last used column is 6 + 2 * n - 1. With n = 3 that is 11, or L, and M must have
            // no width set.
            expectWidth(sheet, xlsx::columnName(5 + 2 * n), 14);
            EXPECT_FALSE(sheet["widths"].contains(xlsx::columnName(6 + 2 * n)));
        }
        if (n == 1) {
            for (int row = 5; row <= 8; ++row) expectStyle(sheet, ref(6, row), kCentred, "centred meta");
            EXPECT_EQ(cells["H5"], "Dua " + tag) << "each block's meta in its single column";
        }
    }
}

// Puts scores on both sides of the pass mark to show that 70 itself passes and that the stored
// value is compared without rounding. 69.999999 fails although it would round to 70.
TEST(LedgerExport, PassMarkColouring) {
    auto admin = kt::suite().admin();
    std::string tag = uniq("");
    int u = ujian(bank("Bank " + tag), "U " + tag);
    struct Case {
        double score;
        // Points at one of the shared style constants, so comparing addresses is enough to pick
        // the right word for the failure message.
        const Json* style;
    };
    const std::vector<Case> cases = {{70, &kPass}, {69.99, &kFail}, {100, &kPass}, {70.0001, &kPass},
                                     {0, &kFail},  {-5, &kFail},    {69.999999, &kFail}};
    std::vector<int> ids;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Names keep the students in case order.
        dfx::Siswa s = student({.nama = "S" + std::to_string(10 + i) + " " + tag});
        attempt(u, s.id, {.score = cases[i].score});
        ids.push_back(s.id);
    }
    Json sheet = exportSheet(admin, Json{{"siswa_ids", ids}, {"columns", {"nilai"}}});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Students start in row 10, and with a single chosen column their scores are all in G.
        const std::string c = ref(6, 10 + static_cast<int>(i));
        SCOPED_TRACE(c);
        expectNumber(sheet, c, cases[i].score);
        expectStyle(sheet, c, *cases[i].style, cases[i].style == &kPass ? "pass" : "fail");
    }
}

// A numeric cell cannot hold NaN or infinity, so the sheet has to show them as text. Colouring
// still follows the comparison with the pass mark: NaN is not at least 70 and fails, infinity
// passes.
TEST(LedgerExport, ScoreThatIsNotANumberStaysReadable) {
    auto admin = kt::suite().admin();
    std::string tag = uniq("");
    int u = ujian(bank("Bank " + tag), "U " + tag);
    dfx::Siswa s = student();
    int p = attempt(u, s.id);
    // The special values are written by SQL as float8 literals, after the ordinary fixture has
    // created the row.
    pool().query("UPDATE peserta_ujian SET score = 'NaN'::float8, score_bsk = 'Infinity'::float8 WHERE id = $1", p);
    Json sheet = exportSheet(admin, Json{{"siswa_ids", {s.id}}, {"columns", {"nilai", "nilai_bsk"}}});
    EXPECT_EQ(sheet["cells"]["G10"], "NaN");
    expectStyle(sheet, "G10", kFail, "fail");
    EXPECT_EQ(sheet["cells"]["H10"], "Infinity");
    expectStyle(sheet, "H10", kPass, "pass");
}

// Stores the same number in all three score columns, so each row shows directly that the IRT cell
// is rounded to two decimals while the other two keep the stored value.
TEST(LedgerExport, IrtRoundedHalvesAwayFromZeroOthersAsStored) {
    auto admin = kt::suite().admin();
    std::string tag = uniq("");
    int u = ujian(bank("Bank " + tag), "U " + tag);
    struct Case {
        double stored, shown;
    };
    // 1.005 and 2.675 have no exact binary form and are stored slightly below the half, yet 1.01
    // and 2.68 are expected. Rounding therefore has to follow the decimal digits. Negative halves
    // move away from zero, so -12.125 gives -12.13.
    const std::vector<Case> cases = {{12.125, 12.13}, {12.124, 12.12}, {1.005, 1.01},     {2.675, 2.68},
                                     {-12.125, -12.13}, {99.995, 100}, {12.1, 12.1},      {7, 7},
                                     {0.004, 0},        {-0.005, -0.01}, {9.999, 10},     {123.4567, 123.46}};
    std::vector<int> ids;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Starting at 10 gives each name two digits, S10 to S21. Counting from 0 would put S10
        // before S2 and break the match between case index and row.
        dfx::Siswa s = student({.nama = "S" + std::to_string(10 + i) + " " + tag});
        attempt(u, s.id, {.score = cases[i].stored, .irt = cases[i].stored, .bsk = cases[i].stored});
        ids.push_back(s.id);
    }
    Json sheet = exportSheet(admin, Json{{"siswa_ids", ids}});
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const int row = 10 + static_cast<int>(i);
        SCOPED_TRACE(cases[i].stored);
        expectNumber(sheet, ref(6, row), cases[i].stored);  // NILAI
        expectNumber(sheet, ref(7, row), cases[i].stored);  // BSK
        expectNumber(sheet, ref(8, row), cases[i].shown);   // IRT
    }
    // Case 5 is 99.995, found in row 15; its IRT cell shows 100 with the pass style.
    expectStyle(sheet, ref(8, 10 + 5), kPass, "99.995 rounds to a pass");
}

// Two exams with the same title in different banks have to end up in one block. Each student then
// has two attempts for one set of cells, and the later one in submission order wins, with
// unsubmitted attempts counted as last.
TEST(LedgerExport, ExamsOfOneTitleShareABlock) {
    auto admin = kt::suite().admin();
    std::string tag = uniq("");
    const std::string title = "Sama " + tag;
    int early = ujian(bank("Bank A " + tag), title);
    int late = ujian(bank("Bank B " + tag), title);
    dfx::Siswa first = student({.nama = "A " + tag});
    dfx::Siswa second = student({.nama = "B " + tag});
    // Inserted before the earlier attempt, so the order of row ids disagrees with the order of
    // submission. The expected 90 and the Bank A meta text can come only from sorting by
    // submission time.
    attempt(late, first.id, {.submitted = "2025-03-02 08:00:00", .score = 90});
    attempt(early, first.id, {.submitted = "2025-03-01 08:00:00", .score = 50});
    attempt(early, second.id, {.submitted = "2025-03-03 08:00:00", .score = 60});
    // This attempt has no score and sorts last, so its dash replaces the 60 from the submitted
    // attempt.
    attempt(late, second.id, {.status = "ongoing", .submitted = std::nullopt});

    Json sheet = exportSheet(admin, Json{{"siswa_ids", {first.id, second.id}}, {"columns", {"nilai", "benar"}}});
    Json& cells = sheet["cells"];
    EXPECT_EQ(cells["G9"], "BENAR\n" + title);
    EXPECT_EQ(cells["H9"], "NILAI\n" + title);
    EXPECT_FALSE(cells.contains("I9")) << "one block only";
    EXPECT_EQ(merges(sheet), (std::vector<std::string>{"G5:H5", "G6:H6", "G7:H7", "G8:H8"}));
    // Meta from the first row met: the earlier submission.
    EXPECT_EQ(cells["G6"], "Bank A " + tag);
    EXPECT_EQ(cells["G8"], "01 Mar 2025");
    expectNumber(sheet, "H10", 90);  // submitted later
    EXPECT_EQ(cells["H11"], "-");    // not submitted, so last
    // No answers were stored, and the count is then written as the number 0 instead of a dash.
    expectNumber(sheet, "G11", 0);
}

// Students are ordered by level, then group, then name, and a missing level or group comes after
// the present ones.
TEST(LedgerExport, StudentsOrderedByLevelGroupAndName) {
    auto admin = kt::suite().admin();
    std::string tag = uniq("");
    int la = level("A " + tag), lb = level("B " + tag);
    // The groups are crossed with the levels on purpose: group A belongs to level B and group B to
    // level A. Sorting by the level of the group instead of the student's own level would give a
    // different order.
    int ga = group("A " + tag, lb), gb = group("B " + tag, la);
    struct Row {
        std::string nama;
        std::optional<int> lv, gr;
    };
    // In the expected order.
    const std::vector<Row> rows = {
        {"Ani", la, ga}, {"Budi", la, ga}, {"Ann", la, gb}, {"Cici", la, std::nullopt},
        {"Zed", lb, ga}, {"Aaa", std::nullopt, gb}, {"Abe", std::nullopt, std::nullopt},
    };
    std::vector<std::string> nis;
    std::vector<int> ids;
    for (const auto& r : rows) {
        dfx::Siswa s = student({.nama = r.nama + " " + tag, .levelID = r.lv, .groupID = r.gr});
        nis.push_back(s.nis);
        ids.push_back(s.id);
    }
    // Sends the ids in exactly the opposite order, so neither the request order nor the order of
    // creation can produce the expected sheet.
    std::reverse(ids.begin(), ids.end());
    Json sheet = exportSheet(admin, Json{{"siswa_ids", ids}});
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const int row = 10 + static_cast<int>(i);
        expectNumber(sheet, ref(0, row), static_cast<double>(i + 1));
        EXPECT_EQ(sheet["cells"][ref(1, row)], nis[i]) << rows[i].nama;
        EXPECT_EQ(sheet["cells"][ref(2, row)], rows[i].nama + " " + tag);
    }
    // Row 15 is the sixth student, who has a group but no level; row 16 has neither. Seven
    // students fill rows 10 to 16, so row 17 has to be empty.
    EXPECT_EQ(sheet["cells"]["D15"], "-");
    EXPECT_EQ(sheet["cells"]["E15"], "B " + tag);
    EXPECT_EQ(sheet["cells"]["E16"], "-");
    EXPECT_FALSE(sheet["cells"].contains("A17"));
}

TEST(LedgerExport, TeacherGetsBlocksOfOwnAndSharedBanksOnly) {
    auto admin = kt::suite().admin();
    std::string tag = uniq("");
    Staff guru = staff("guru");
    Staff other = staff("guru");
    int shared = bank("Shared " + tag, other.id);
    addCollaborator(shared, guru.id);
    int eOwn = ujian(bank("Own " + tag, guru.id), "E1 " + tag);
    int eShared = ujian(shared, "E2 " + tag);
    int eForeign = ujian(bank("Foreign " + tag, other.id), "E3 " + tag);

    dfx::Siswa a = student({.nama = "A " + tag});
    dfx::Siswa b = student({.nama = "B " + tag});
    dfx::Siswa c = student({.nama = "C " + tag});
    // Submitted before the teacher's own exam, so for the admin the foreign exam is met first and
    // takes the first block.
    attempt(eForeign, a.id, {.submitted = "2025-03-01 08:00:00", .score = 10});
    attempt(eOwn, a.id, {.submitted = "2025-03-02 08:00:00", .score = 75});
    attempt(eForeign, b.id, {.score = 20});
    attempt(eShared, c.id, {.score = 30});
    const Json body = {{"siswa_ids", {a.id, b.id, c.id}}, {"columns", {"nilai"}}};

    Json sheet = exportSheet(guru.http, body);
    Json& cells = sheet["cells"];
    EXPECT_EQ(cells["G9"], "NILAI\nE1 " + tag);
    EXPECT_EQ(cells["H9"], "NILAI\nE2 " + tag);
    EXPECT_FALSE(cells.contains("I9"));
    // The teacher's access rule removes exams, not students. This row stays, with styled but empty
    // score cells.
    EXPECT_EQ(cells["C11"], "B " + tag) << "a student with only foreign exams is still listed";
    EXPECT_FALSE(cells.contains("G11"));
    EXPECT_FALSE(cells.contains("H11"));
    expectStyle(sheet, "G11", kCentred, "centred empty");
    expectNumber(sheet, "G10", 75);
    expectNumber(sheet, "H12", 30);

    // The admin gets three blocks in the order they are met while going through the students: E3
    // and E1 from the first, then E2 from the third. For the teacher, E3 vanishes and the other
    // two move one column to the left.
    Json full = exportSheet(admin, body);
    EXPECT_EQ(full["cells"]["G9"], "NILAI\nE3 " + tag);
    EXPECT_EQ(full["cells"]["H9"], "NILAI\nE1 " + tag);
    EXPECT_EQ(full["cells"]["I9"], "NILAI\nE2 " + tag);
}

// Checks two separate filters: the operator's groups remove whole students, while ujian_ids
// removes exams and keeps the students.
TEST(LedgerExport, OperatorGroupsAndExamListLimitTheSheet) {
    std::string tag = uniq("");
    int lv = level("Lv " + tag);
    int mine = group("Mine " + tag, lv);
    int theirs = group("Theirs " + tag, lv);
    Staff op = staff("operator");
    assignGroup(op.id, mine);
    int b = bank("Bank " + tag);
    int u1 = ujian(b, "U1 " + tag);
    int u2 = ujian(b, "U2 " + tag);
    dfx::Siswa inside = student({.nama = "A " + tag, .groupID = mine});
    dfx::Siswa outside = student({.nama = "B " + tag, .groupID = theirs});
    dfx::Siswa noGroup = student({.nama = "C " + tag});
    // All three students get identical attempts, so a difference between the sheets can come only
    // from the filters.
    for (int id : {inside.id, outside.id, noGroup.id}) {
        attempt(u1, id, {.submitted = "2025-03-01 08:00:00", .score = 50});
        attempt(u2, id, {.submitted = "2025-03-02 08:00:00", .score = 60});
    }
    const Json ids = {inside.id, outside.id, noGroup.id};

    Json limited = exportSheet(op.http, Json{{"siswa_ids", ids}, {"columns", {"nilai"}}});
    EXPECT_EQ(limited["cells"]["B10"], inside.nis);
    EXPECT_FALSE(limited["cells"].contains("A11")) << "students outside the operator's groups are dropped";

    // The admin asks for U2 alone, so its block moves up to column G and the U1 scores of 50 must
    // not appear anywhere. All three students remain, each with 60.
    Json one = exportSheet(kt::suite().admin(), Json{{"siswa_ids", ids}, {"columns", {"nilai"}}, {"ujian_ids", {u2}}});
    EXPECT_EQ(one["cells"]["G9"], "NILAI\nU2 " + tag);
    EXPECT_FALSE(one["cells"].contains("H9"));
    for (int row = 10; row <= 12; ++row) expectNumber(one, ref(6, row), 60);
}

}  // namespace
