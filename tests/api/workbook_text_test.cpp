// Every workbook the server generates opens in an independent reader even
// when stored names hold characters XML cannot carry (U+FFFE, U+FFFF).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "delivery_fixtures.h"
#include "kt.h"
#include "xlsx/xlsx.h"
#include "xlsx_inspect.h"

namespace {

using kt::Json;
using dfx::pool;

// U+FFFE and U+FFFF between ordinary letters.
const std::string kName = "Ani \xef\xbf\xbe Budi \xef\xbf\xbf";
// The same text as openpyxl gives it: it keeps the escapes of the two.
const std::string kNameStored = "Ani _xFFFE_ Budi _xFFFF_";

// One download to check. fetch is called only later, in the test's loop, so whatever its lambda
// captures by reference must still be alive then.
struct Book {
    std::string name;
    std::function<kt::HttpResponse(kt::HttpClient&)> fetch;
    // When false, the test checks only the status and that the workbook opens, and does not search
    // for the name.
    bool holdsName = true;
};

// Matches substrings, so a cell holding the name within a longer text counts. Non-string cells are
// skipped first, because get<std::string>() throws on them.
bool anyCellIs(const Json& book, const std::string& text) {
    for (const auto& sheet : book["sheets"])
        for (const auto& [ref, value] : sheet["cells"].items())
            if (value.is_string() && value.get<std::string>().find(text) != std::string::npos) return true;
    return false;
}

// Returns false both when the archive does not open and when no cell holds the text. A sheet that
// cannot be read is passed over and the search goes on with the next.
bool ourReaderFinds(const std::string& bytes, const std::string& text) {
    auto reader = xlsx::Reader::open(bytes);
    if (!reader) return false;
    for (std::size_t i = 0; i < reader->sheetNames().size(); ++i)
        if (auto rows = reader->sheet(i))
            for (const auto& row : *rows)
                for (const auto& cell : row)
                    if (cell.find(text) != std::string::npos) return true;
    return false;
}

TEST(WorkbookText, EveryWorkbookOpensWithNamesXmlCannotCarry) {
    // A group, a student, an exam and a violation, all named with the two.
    int level = pool().query("INSERT INTO levels (code, nama) VALUES ($1, $2) RETURNING id", dfx::uniq("L"),
                             kName)[0][0]
                    .asInt();
    int group = pool()
                    .query("INSERT INTO groups (level_id, code, nama) VALUES ($1, $2, $3) RETURNING id", level,
                           dfx::uniq("G"), kName)[0][0]
                    .asInt();
    dfx::Siswa s = dfx::siswa(dfx::SiswaSpec{.groupID = group});
    // The fixture was given only a group, so the name and level are written over its row here,
    // before any export reads it.
    pool().query("UPDATE siswa SET nama = $2, level_id = $3 WHERE id = $1", s.id, kName, level);
    int ujian = dfx::ujian(dfx::bank(), dfx::UjianDef{.title = kName});
    int peserta = dfx::peserta(ujian, s.id, "completed", "");
    pool().query("UPDATE peserta_ujian SET started_at = NOW(), submitted_at = NOW(), score = 80 WHERE id = $1", peserta);
    pool().query("INSERT INTO violation_log (ujian_id, siswa_id, type, detail, source) VALUES ($1, $2, 'tab_switch', "
                 "$3, 'browser')",
                 ujian, s.id, kName);

    // The student template request names no record, yet holdsName stays true: the name must reach
    // it from the rows stored above.
    const std::vector<Book> books = {
        {"student template", [](kt::HttpClient& c) { return c.get("/api/admin/siswa/template"); }},
        {"student export",
         [&](kt::HttpClient& c) { return c.post("/api/admin/siswa/export", Json{{"siswa_ids", {s.id}}}); }},
        {"ledger",
         [&](kt::HttpClient& c) {
             // The label brings the two characters in through the request as well as through the
             // database.
             return c.post("/api/admin/siswa/ledger-export", Json{{"siswa_ids", {s.id}}, {"label", kName}});
         }},
        {"violation export",
         [&](kt::HttpClient& c) { return c.get("/api/admin/pelanggaran/export?ujian_id=" + std::to_string(ujian)); }},
        {"user template", [](kt::HttpClient& c) { return c.get("/api/admin/users/template"); }, false},
    };
    auto admin = kt::suite().admin();
    for (const Book& b : books) {
        SCOPED_TRACE(b.name);
        auto r = b.fetch(admin);
        // A failed ASSERT leaves the whole test, so the workbooks after this one are not tried.
        ASSERT_EQ(r.status, 200) << r.body;
        Json book;
        ASSERT_NO_THROW(book = kt::inspectXlsx(r.body));
        if (b.holdsName) {
            // The two readers need different expected texts: the inspector leaves U+FFFE as the
            // seven characters _xFFFE_, while the server's own reader must turn that back into the
            // original character.
            EXPECT_TRUE(anyCellIs(book, kNameStored));
            EXPECT_TRUE(ourReaderFinds(r.body, kName));
        }
    }
}

}  // namespace
