// The backup document: column values as JSON, the gzip writer's header, and
// the streaming reader's shapes, row files and caps.
#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "backup/backup_document.h"

namespace {

namespace fs = std::filesystem;
using backup::ReadStatus;

// A directory that lives as long as the object. Process id and object address together keep
// parallel runs and objects alive at the same time apart. Row files written into it are gone once
// it leaves scope, so they must be read before that.
struct TempDir {
    fs::path path;
    TempDir() {
        path = fs::temp_directory_path() / ("kelvara_backup_doc_" + std::to_string(::getpid()) + "_" +
                                            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        fs::create_directories(path);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Reads in binary mode, so compressed bytes arrive unchanged on platforms that translate line
// ends.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The stream is closed on return, so the caller can read the file straight away. Empty data still
// creates a file.
void spit(const fs::path& p, const std::string& data) {
    std::ofstream out(p, std::ios::binary);
    out << data;
}

std::string gzipText(const fs::path& p, const std::string& text) {
    backup::GzipWriter gz(p.string());
    EXPECT_TRUE(gz.ok());
    gz.write(text);
    // Closing comes before the bytes are read back: a gzip member ends with a checksum and a
    // length that are known only after the last write.
    EXPECT_TRUE(gz.close());
    return slurp(p);
}

std::string gunzip(const std::string& bytes) {
    z_stream z{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer instead of its own.
    inflateInit2(&z, 16 + MAX_WBITS);
    // Inflation is done in one call, so the buffer must hold the whole text: 50 times the input
    // plus 1 KB. Text that shrinks further than this fails the Z_STREAM_END check below.
    std::string out(bytes.size() * 50 + 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

// Numbers keep the digits they came with: "1.00" does not become 1, and 9007199254740993, which is
// 2^53 + 1, would be rounded if it passed through a double. Objects come out with sorted keys and
// with <, > and & escaped. A time without a zone is written as UTC, and a date as midnight UTC.
TEST(BackupDocument, ColumnValuesAsJson) {
    struct Case {
        const char* type;
        std::string text;
        // Empty where JSON has no way to write the value, such as NaN or infinity.
        std::optional<std::string> want;
    };
    const std::vector<Case> cases = {
        {"integer", "-57", "-57"},
        {"bigint", "9007199254740993", "9007199254740993"},
        {"numeric", "1.00", "1.00"},
        {"numeric", "2.50", "2.50"},
        {"numeric", "NaN", std::nullopt},
        {"double precision", "2.5", "2.5"},
        {"double precision", "87.33333333333333", "87.33333333333333"},
        {"double precision", "100", "100"},
        {"double precision", "1e-07", "1e-7"},
        {"double precision", "NaN", std::nullopt},
        {"double precision", "Infinity", std::nullopt},
        {"boolean", "t", "true"},
        {"boolean", "f", "false"},
        {"jsonb", R"({"b": [1, 2.5], "a": "<&>"})", R"({"a":"\u003c\u0026\u003e","b":[1,2.5]})"},
        {"json", R"("x")", R"("x")"},
        {"timestamp without time zone", "2025-01-02 03:04:05", R"("2025-01-02T03:04:05Z")"},
        {"timestamp without time zone", "2025-01-02 03:04:05.25", R"("2025-01-02T03:04:05.25Z")"},
        {"timestamp without time zone", "infinity", std::nullopt},
        {"timestamp with time zone", "2025-01-02 03:04:05.5+07", R"("2025-01-02T03:04:05.5+07:00")"},
        {"timestamp with time zone", "2025-01-02 03:04:05+05:30", R"("2025-01-02T03:04:05+05:30")"},
        {"date", "2025-01-02", R"("2025-01-02T00:00:00Z")"},
        {"text", "a<b>&c \"q\" é", R"("a\u003cb\u003e\u0026c \"q\" é")"},
        {"character varying", "", R"("")"},
    };
    for (const auto& c : cases) EXPECT_EQ(backup::valueJson(c.type, c.text), c.want) << c.type << " " << c.text;
}

TEST(BackupDocument, GzipHasNoNameNorTimeAndIsOneMember) {
    TempDir dir;
    const std::string text = R"({"version":"1.0"})";
    const std::string bytes = gzipText(dir.path / "d.gz", text);
    // A gzip header of 10 bytes and a trailer of 8 are the least a member can have, and the header
    // bytes are indexed below.
    ASSERT_GE(bytes.size(), 18u);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0x1f);
    EXPECT_EQ(static_cast<unsigned char>(bytes[1]), 0x8b);
    EXPECT_EQ(bytes[2], 8) << "deflate";
    EXPECT_EQ(bytes[3], 0) << "no name, comment or extra field";
    // Bytes 4 to 7 hold the modification time, and zero means that none is given.
    EXPECT_EQ(bytes.substr(4, 4), std::string(4, '\0')) << "no time";
    // Inflation stops at the end of the first member, so getting the whole text back shows that
    // there is just one.
    EXPECT_EQ(gunzip(bytes), text);
}

// Pairs the reader's result with the rows it wrote to disk, already parsed, so a test can look at
// both by table name.
struct Read {
    backup::ReadResult result;
    std::map<std::string, std::vector<nlohmann::json>> lines;
};

// Compresses the document, reads it back with three wanted tables, then loads each row file, which
// holds one JSON object per line. The row files go into the same directory as the document, so the
// caller's directory must still exist here.
Read readText(const TempDir& dir, const std::string& doc, const backup::ReadLimits& limits = {}) {
    gzipText(dir.path / "doc.kva", doc);
    Read r;
    r.result = backup::readDocument((dir.path / "doc.kva").string(), {"soal", "users", "siswa"}, dir.path.string(),
                                    limits);
    for (const auto& [table, rows] : r.result.tables) {
        std::ifstream in(rows.file);
        std::string line;
        while (std::getline(in, line)) r.lines[table].push_back(nlohmann::json::parse(line));
    }
    return r;
}

TEST(BackupDocument, RowsBecomeParameterTexts) {
    TempDir dir;
    const auto r = readText(dir, R"({"version":"1.0","created_at":"x","data":{
        "soal":[{"id":7,"bobot":1.00,"w":2.5,"opsi":{"b":[1,{"c":null}],"a":"<"},"kunci":["a"],"t":"x\u003cy",
                 "on":true,"off":false,"n":null,"big":12345678901234567890},
                5, [1,2], {"id":8,"id":9}],
        "privilege":[{"id":1}],
        "users":[]}})");
    ASSERT_EQ(r.result.status, ReadStatus::Ok);
    EXPECT_TRUE(r.result.hasUsers);
    ASSERT_EQ(r.result.tables.count("privilege"), 0u) << "not a wanted table";
    const auto& soal = r.result.tables.at("soal");
    // Elements counts each entry of the list, here two objects, a number and a nested list. Rows
    // counts the objects alone, as the others cannot become table rows.
    EXPECT_EQ(soal.elements, 4);
    EXPECT_EQ(soal.rows, 2);
    ASSERT_EQ(r.lines.at("soal").size(), 2u);
    const auto& row = r.lines.at("soal")[0];
    // Values are handed on as text, numbers included, so the expected id is "7" and not 7.
    EXPECT_EQ(row["id"], "7");
    EXPECT_EQ(row["bobot"], "1.00") << "numbers keep their digits";
    EXPECT_EQ(row["w"], "2.5");
    // This number is above the signed 64-bit maximum and more than a double can hold exactly, so
    // it shows that the digits are passed through as text.
    EXPECT_EQ(row["big"], "12345678901234567890");
    // Both sides are parsed first, so neither key order nor escaping inside the text decides the
    // result.
    EXPECT_EQ(nlohmann::json::parse(row["opsi"].get<std::string>()),
              nlohmann::json::parse(R"({"a":"<","b":[1,{"c":null}]})"));
    EXPECT_EQ(row["kunci"], R"(["a"])");
    EXPECT_EQ(row["t"], "x<y");
    EXPECT_EQ(row["on"], "true");
    EXPECT_EQ(row["off"], "false");
    // A null stays a JSON null and does not turn into the text "null", which a text column would
    // take as a value.
    EXPECT_TRUE(row["n"].is_null());
    EXPECT_EQ(r.lines.at("soal")[1]["id"], "9") << "a repeated key: the later value";
    // An empty list still makes an entry with a count of zero, unlike a table that is not wanted,
    // which has no entry.
    EXPECT_EQ(r.result.tables.at("users").elements, 0);
}

// Data that is missing or null makes a valid document with no tables, and a table may be null as
// well. Otherwise data has to be an object and a table a list. Text after the closing brace is
// ignored, but a document that stops early is refused.
TEST(BackupDocument, DocumentShapes) {
    struct Case {
        const char* name;
        std::string doc;
        ReadStatus want;
        // True as soon as the key "users" occurs, even with null or an empty list. Cases without
        // that key rely on the default.
        bool hasUsers = false;
    };
    const std::vector<Case> cases = {
        {"no data", R"({"version":"1.0"})", ReadStatus::Ok},
        {"null data", R"({"data":null})", ReadStatus::Ok},
        {"null table", R"({"data":{"users":null}})", ReadStatus::Ok, true},
        {"trailing text", R"({"data":{}} garbage)", ReadStatus::Ok},
        {"any key order", R"({"data":{"users":[]},"version":2})", ReadStatus::Ok, true},
        {"data a list", R"({"data":[]})", ReadStatus::BadDocument},
        {"data a text", R"({"data":"x"})", ReadStatus::BadDocument},
        {"table an object", R"({"data":{"soal":{}}})", ReadStatus::BadDocument},
        {"table a number", R"({"data":{"soal":1}})", ReadStatus::BadDocument},
        {"a list", R"([])", ReadStatus::BadDocument},
        {"cut short", R"({"data":{"soal":[{"id":1})", ReadStatus::BadDocument},
        {"empty", "", ReadStatus::BadDocument},
    };
    for (const auto& c : cases) {
        // Each case gets a new directory, so row files left by one document cannot show up in the
        // next.
        TempDir dir;
        const auto r = readText(dir, c.doc);
        EXPECT_EQ(r.result.status, c.want) << c.name;
        EXPECT_EQ(r.result.hasUsers, c.hasUsers) << c.name;
    }
}

TEST(BackupDocument, RepeatedTableKeyReplacesTheEarlierList) {
    TempDir dir;
    const auto r = readText(dir, R"({"data":{"soal":[{"id":1},{"id":2}],"soal":[{"id":3}]}})");
    ASSERT_EQ(r.result.status, ReadStatus::Ok);
    ASSERT_EQ(r.lines.at("soal").size(), 1u);
    EXPECT_EQ(r.lines.at("soal")[0]["id"], "3");
    // The count starts over with the second list: it is 1 and not 3, in step with the row file.
    EXPECT_EQ(r.result.tables.at("soal").elements, 1);
}

TEST(BackupDocument, NotGzip) {
    TempDir dir;
    // Plain JSON, an empty file and a lone first byte of the gzip signature all fail before any
    // JSON is looked at. A file that does not exist gives the same status below.
    for (const std::string& bytes : {std::string(R"({"data":{}})"), std::string(), std::string("\x1f")}) {
        spit(dir.path / "plain.kva", bytes);
        EXPECT_EQ(backup::readDocument((dir.path / "plain.kva").string(), {}, dir.path.string()).status,
                  ReadStatus::NotGzip);
    }
    EXPECT_EQ(backup::readDocument((dir.path / "missing.kva").string(), {}, dir.path.string()).status,
              ReadStatus::NotGzip);
}

TEST(BackupDocument, DamagedOrCutGzipIsNoDocument) {
    TempDir dir;
    std::string bytes = gzipText(dir.path / "d.kva", R"({"data":{"soal":[{"id":1,"t":")" + std::string(5000, 'x') +
                                                         R"("}]}})");
    // The first half still has the gzip signature, so the file is accepted as gzip and fails
    // later, as a document that ends too soon.
    spit(dir.path / "cut.kva", bytes.substr(0, bytes.size() / 2));
    EXPECT_EQ(backup::readDocument((dir.path / "cut.kva").string(), {"soal"}, dir.path.string()).status,
              ReadStatus::BadDocument);
    // The header written here takes 10 bytes, so 12 and 13 fall inside the compressed data and the
    // signature stays whole. XOR with a nonzero value is certain to change both bytes.
    bytes[12] = static_cast<char>(bytes[12] ^ 0x55);
    bytes[13] = static_cast<char>(bytes[13] ^ 0x55);
    spit(dir.path / "bad.kva", bytes);
    EXPECT_EQ(backup::readDocument((dir.path / "bad.kva").string(), {"soal"}, dir.path.string()).status,
              ReadStatus::BadDocument);
}

TEST(BackupDocument, MembersFollowingEachOtherAreOneDocument) {
    TempDir dir;
    // The split falls inside the list, so neither half is valid JSON alone. The read succeeds only
    // if the output of both members is joined before parsing.
    const std::string a = gzipText(dir.path / "a.gz", R"({"data":{"soal":[{"id":1},)");
    const std::string b = gzipText(dir.path / "b.gz", R"({"id":2}]}})");
    spit(dir.path / "two.kva", a + b);
    const auto r = backup::readDocument((dir.path / "two.kva").string(), {"soal"}, dir.path.string());
    ASSERT_EQ(r.status, ReadStatus::Ok);
    EXPECT_EQ(r.tables.at("soal").rows, 2);
}

TEST(BackupDocument, Caps) {
    // Spaces inside an empty list are valid JSON, so the document grows by 300,000 bytes without a
    // single row and compresses to very little.
    const std::string filler(300000, ' ');
    // One row of a little over 200,000 bytes, between the two row caps of 100,000 and 300,000
    // tried below.
    const std::string wide = R"({"data":{"soal":[{"id":1,"t":")" + std::string(200000, 'x') + R"("}]}})";
    struct Case {
        const char* name;
        std::string doc;
        // In order: the cap on the document, the cap on one row, the unpacked size below which the
        // ratio is not judged, and the highest ratio allowed. The 300,000 spaces pass a floor of
        // 100,000 and exceed the ratio of 50, but stay under a floor of 1 << 20. A floor of 1ull
        // << 40 keeps the ratio out of the other cases.
        backup::ReadLimits limits;
        ReadStatus want;
    };
    const std::vector<Case> cases = {
        {"document over the cap", R"({"data":{"soal":[)" + filler + "]}}", {100000, 1 << 20, 1ull << 40, 500},
         ReadStatus::TooLarge},
        {"document within the cap", R"({"data":{"soal":[)" + filler + "]}}", {1 << 20, 1 << 20, 1ull << 40, 500},
         ReadStatus::Ok},
        {"row over the cap", wide, {1 << 20, 100000, 1ull << 40, 500}, ReadStatus::TooLarge},
        {"row within the cap", wide, {1 << 20, 300000, 1ull << 40, 500}, ReadStatus::Ok},
        {"rows of a table read past are not held", R"({"data":{"token":[{"t":")" + std::string(200000, 'x') + R"("}]}})",
         {1 << 20, 100000, 1ull << 40, 500}, ReadStatus::Ok},
        {"bomb ratio", R"({"data":{"soal":[)" + filler + "]}}", {1 << 20, 1 << 20, 100000, 50}, ReadStatus::TooLarge},
        {"ratio below the floor", R"({"data":{"soal":[)" + filler + "]}}", {1 << 20, 1 << 20, 1 << 20, 50},
         ReadStatus::Ok},
    };
    for (const auto& c : cases) {
        TempDir dir;
        EXPECT_EQ(readText(dir, c.doc, c.limits).result.status, c.want) << c.name;
    }
}

TEST(BackupDocument, NestingPastTheJsonDepthCapIsRefused) {
    TempDir dir;
    // The brackets are balanced, so depth is the only reason for refusal. Together with the 50
    // levels accepted below, this places the cap between 50 and 2000 without fixing its value.
    const std::string deep = std::string(2000, '[') + std::string(2000, ']');
    EXPECT_EQ(readText(dir, R"({"data":{"soal":[{"opsi":)" + deep + "}]}}").result.status, ReadStatus::BadDocument);
    const std::string fine = std::string(50, '[') + std::string(50, ']');
    EXPECT_EQ(readText(dir, R"({"data":{"soal":[{"opsi":)" + fine + "}]}}").result.status, ReadStatus::Ok);
}

TEST(BackupDocument, Sections) {
    EXPECT_EQ(backup::sectionTables("hasil"),
              (std::vector<std::string>{"peserta_ujian", "jawaban_ujian", "violation_log"}));
    // A section that is not known gives an empty list, and a table that belongs to no section
    // gives an empty name.
    EXPECT_TRUE(backup::sectionTables("unknown").empty());
    EXPECT_EQ(backup::sectionOf("soal_anulir"), "ujian");
    EXPECT_EQ(backup::sectionOf("vostrel_sessions"), "");
    // Every table of a section is restored, each after the tables it refers to.
    for (const char* s : {"log", "hasil", "ujian", "master", "pengguna", "bank_soal"})
        for (const auto& t : backup::sectionTables(s))
            EXPECT_EQ(std::count(backup::restoreOrder().begin(), backup::restoreOrder().end(), t), 1) << t;
    // Adding a table to the restore order or taking one out changes this number, so it has to be
    // updated together with the list.
    EXPECT_EQ(backup::restoreOrder().size(), 22u);
    // Whether a column is written depends on the table as well as the name. Both password columns
    // are carried over, while the update time and the session token are left out.
    EXPECT_TRUE(backup::columnWritten("users", "password_hash"));
    EXPECT_FALSE(backup::columnWritten("users", "updated_at"));
    EXPECT_FALSE(backup::columnWritten("siswa", "session_token"));
    EXPECT_TRUE(backup::columnWritten("siswa", "password_plain"));
}

}  // namespace
