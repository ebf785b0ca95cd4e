// The ZIP reader and writer: round trips with repeated names, the written
// layout, hostile archives against the caps, and the entry-name joins.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <zip.h>

#include "util/zip.h"
#include "xlsx_inspect.h"

namespace {

using util::zip::Limits;
using util::zip::Reader;
using util::zip::Status;
using util::zip::Writer;

// The three limits are the entry count, the bytes of one entry and the bytes of all reads
// together: here 100 entries, 1048576 bytes and 4194304 bytes. Tests that want a cap to bite pass
// their own Limits.
constexpr Limits kRoomy{100, 1 << 20, 4 << 20};

// Takes a vector of pairs, not a map, so entry order and repeated names reach the writer
// unchanged. The checks are EXPECT because gtest's ASSERT macros cannot be used in a function that
// returns a value; if finish fails, the caller gets an empty string.
std::string archiveOf(const std::vector<std::pair<std::string, std::string>>& entries) {
    Writer w;
    for (const auto& [name, data] : entries) EXPECT_TRUE(w.add(name, data)) << name;
    auto bytes = w.finish();
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or("");
}

// Each byte goes through unsigned char so that values from 0x80 up are not sign-extended, and is
// widened before the shift so that the top byte cannot overflow a signed int. Bytes 88 13 00 00
// give 0x1388, which is 5000. The caller must make sure that at + 3 lies inside the string.
std::uint32_t le32(const std::string& b, std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}
std::uint16_t le16(const std::string& b, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | static_cast<unsigned char>(b[at + 1]) << 8);
}

// Offsets of the central-directory headers, in order.
std::vector<std::size_t> centralHeaders(const std::string& b) {
    std::vector<std::size_t> at;
    // The search matches the signature in the raw bytes and resumes 4 bytes on, just past the
    // match. Callers compare the count with the number of entries they wrote before relying on the
    // offsets.
    for (std::size_t p = b.find("PK\x01\x02"); p != std::string::npos; p = b.find("PK\x01\x02", p + 4)) at.push_back(p);
    return at;
}

using kt::withDeclaredSize;

// The caller's unique_ptr owns the reader, so the returned reference lasts only as long as that
// pointer holds it. Several tests pass a temporary as bytes and read afterwards, so an opened
// Reader has to work without the caller's string. The throw ends the test, which EXPECT alone
// would not do.
Reader& opened(std::unique_ptr<Reader>& r, const std::string& bytes, const Limits& lim = kRoomy) {
    EXPECT_EQ(Reader::open(bytes, lim, r), Status::Ok);
    if (!r) throw std::runtime_error("archive did not open");
    return *r;
}

TEST(Zip, RoundTripKeepsOrderRepeatedNamesAndBytes) {
    std::string binary;
    // 7919 is odd, so the low byte runs through all 256 values, zero included, before repeating:
    // 0, 239, 222 and so on. The largest product, 69999 * 7919, still fits in an int.
    for (int i = 0; i < 70000; ++i) binary.push_back(static_cast<char>((i * 7919) & 0xff));
    // The two entries named media/a.png hold different data, so reading by index must tell them
    // apart where a lookup by name could not.
    const std::vector<std::pair<std::string, std::string>> in = {
        {"manifest.json", "{\"a\":1}"}, {"media/a.png", binary}, {"media/a.png", "second"},
        {"media/empty.txt", ""},        {"media/ü.png", "utf8"},
    };
    std::unique_ptr<Reader> r;
    auto& zr = opened(r, archiveOf(in));
    ASSERT_EQ(zr.entries().size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        EXPECT_EQ(zr.entries()[i].name, in[i].first);
        EXPECT_FALSE(zr.entries()[i].isDir);
        EXPECT_EQ(zr.entries()[i].size, in[i].second.size());
        std::string data;
        ASSERT_EQ(zr.read(i, data), Status::Ok) << i;
        EXPECT_EQ(data, in[i].second) << i;
    }
}

TEST(Zip, WrittenEntriesAreDeflatedWithoutTimes) {
    const std::string b = archiveOf({{"manifest.json", std::string(5000, 'x')}, {"media/a.png", "abc"}});
    auto cds = centralHeaders(b);
    ASSERT_EQ(cds.size(), 2u);
    for (std::size_t cd : cds) {
        // In a central header the method is at offset 10, the time at 12 and the date at 14.
        // Method 8 is deflate, expected even for the three bytes of "abc".
        EXPECT_EQ(le16(b, cd + 10), 8) << "method";
        EXPECT_EQ(le16(b, cd + 12), 0) << "time";
        EXPECT_EQ(le16(b, cd + 14), 0) << "date";
    }
    // The first local header is the manifest.
    ASSERT_EQ(b.compare(0, 4, "PK\x03\x04"), 0);
    // A local header has 30 fixed bytes, then the name, whose length is at offset 26. Comparing
    // that many bytes checks the length of the name as well as its text.
    EXPECT_EQ(b.compare(30, le16(b, 26), "manifest.json"), 0);
    EXPECT_LT(le32(b, centralHeaders(b)[0] + 20), 5000u) << "compressed";
}

TEST(Zip, EmptyArchiveIsValid) {
    std::unique_ptr<Reader> r;
    EXPECT_TRUE(opened(r, archiveOf({})).entries().empty());
}

TEST(Zip, NotAnArchive) {
    const std::string good = archiveOf({{"a.txt", "hello"}});
    // The last two cases cut a good archive in half and drop its final 5 bytes. Both damage the
    // end record, which a ZIP reader needs to find the directory.
    for (const std::string& bytes : {std::string(), std::string("hello world"), std::string(4096, '\0'),
                                     good.substr(0, good.size() / 2), good.substr(0, good.size() - 5)}) {
        std::unique_ptr<Reader> r;
        EXPECT_EQ(Reader::open(bytes, kRoomy, r), Status::NotZip) << bytes.size();
        EXPECT_FALSE(r);
    }
}

TEST(Zip, DirectoryEntriesAreMarked) {
    // The slash at the end of the name is what marks a directory, not the lack of data: the empty
    // media/empty.txt in the round trip is not one.
    const std::string b = archiveOf({{"kelas10/", ""}, {"kelas10/1.jpg", "x"}});
    std::unique_ptr<Reader> r;
    auto& zr = opened(r, b);
    EXPECT_TRUE(zr.entries()[0].isDir);
    EXPECT_FALSE(zr.entries()[1].isDir);
}

TEST(Zip, EntryCountCap) {
    const std::string b = archiveOf({{"1", "a"}, {"2", "b"}, {"3", "c"}});
    std::unique_ptr<Reader> r;
    // Three entries exceed a cap of 2 and are refused at open, leaving r null; a cap of exactly 3
    // lets them in.
    EXPECT_EQ(Reader::open(b, Limits{2, 1 << 20, 1 << 20}, r), Status::TooManyEntries);
    EXPECT_FALSE(r);
    EXPECT_EQ(Reader::open(b, Limits{3, 1 << 20, 1 << 20}, r), Status::Ok);
}

TEST(Zip, DeclaredSizeOverTheCapIsRefusedUnread) {
    // The entry really holds 4 bytes, so only the declared 4294967280 can trip the 1048576 cap.
    // Opening still succeeds, as the size is judged when the entry is read.
    const std::string b = withDeclaredSize(archiveOf({{"big.bin", "tiny"}}), 0, 0xfffffff0u);
    std::unique_ptr<Reader> r;
    auto& zr = opened(r, b);
    // Starts non-empty to show that a refused read clears the output.
    std::string data = "stale";
    EXPECT_EQ(zr.read(0, data), Status::TooLarge);
    EXPECT_TRUE(data.empty());
}

TEST(Zip, SizeThatLiesIsCountedWhileReading) {
    // Declares 10 bytes but inflates to 100000: the counted bytes pass the cap.
    const std::string b = withDeclaredSize(archiveOf({{"bomb.bin", std::string(100000, '\0')}}), 0, 10);
    std::unique_ptr<Reader> r;
    auto& zr = opened(r, b, Limits{10, 1000, 1 << 20});
    std::string data;
    Status s = zr.read(0, data);
    EXPECT_NE(s, Status::Ok);
    // Either status will do; what matters is that the read fails and no more than 1000 bytes are
    // handed over.
    EXPECT_TRUE(s == Status::TooLarge || s == Status::ReadFailed);
    EXPECT_LE(data.size(), 1000u);
}

TEST(Zip, EntryCapIsInclusive) {
    const std::string b = archiveOf({{"exact", std::string(1000, 'a')}, {"over", std::string(1001, 'a')}});
    std::unique_ptr<Reader> r;
    auto& zr = opened(r, b, Limits{10, 1000, 1 << 20});
    std::string data;
    EXPECT_EQ(zr.read(0, data), Status::Ok);
    EXPECT_EQ(data.size(), 1000u);
    EXPECT_EQ(zr.read(1, data), Status::TooLarge);
}

TEST(Zip, TotalCapCoversEveryRead) {
    const std::string b = archiveOf({{"1", std::string(600, 'a')}, {"2", std::string(600, 'b')}});
    std::unique_ptr<Reader> r;
    // Each entry fits the 1000-byte entry cap, but 600 + 600 passes the total of 1000. The reader
    // keeps the running total between calls, so a repeated read is charged again.
    auto& zr = opened(r, b, Limits{10, 1000, 1000});
    std::string data;
    EXPECT_EQ(zr.read(0, data), Status::Ok);
    EXPECT_EQ(zr.read(1, data), Status::TooLarge);
    // Reading the first again does not find fresh room either.
    EXPECT_EQ(zr.read(0, data), Status::TooLarge);
}

TEST(Zip, DamagedDataFailsTheRead) {
    std::string b = archiveOf({{"a.txt", std::string(20000, 'q') + "end"}});
    // The data starts after the 30 fixed bytes, the name and the extra field, whose lengths are at
    // 26 and 28. Flipping bits there leaves the headers intact, so the archive opens and only the
    // read fails.
    const std::size_t data = 30 + le16(b, 26) + le16(b, 28);
    b[data + 3] ^= 0x55;
    b[data + 4] ^= 0x55;
    std::unique_ptr<Reader> r;
    auto& zr = opened(r, b);
    std::string out;
    EXPECT_EQ(zr.read(0, out), Status::ReadFailed);
    EXPECT_TRUE(out.empty());
}

TEST(Zip, FindsEntriesByName) {
    std::unique_ptr<Reader> r;
    Reader& z = opened(r, archiveOf({{"xl/workbook.xml", "a"}, {"XL/Styles.xml", "b"}, {"xl/styles.xml", "c"}}));
    EXPECT_EQ(z.find("xl/workbook.xml"), 0u);
    EXPECT_EQ(z.find("XL/WORKBOOK.XML"), std::nullopt) << "exact unless asked";
    EXPECT_EQ(z.find("XL/WORKBOOK.XML", true), 0u);
    EXPECT_EQ(z.find("xl/styles.xml"), 2u);
    EXPECT_EQ(z.find("xl/styles.xml", true), 1u) << "the first of names equal but for case";
    EXPECT_EQ(z.find("xl/workbook.xm", true), std::nullopt);
    EXPECT_EQ(z.find("", true), std::nullopt);
}

TEST(Zip, IndexOutOfRange) {
    std::unique_ptr<Reader> r;
    auto& zr = opened(r, archiveOf({{"a", "b"}}));
    std::string out;
    // With one entry, index 1 is the first one out of range; it yields a status, not an exception.
    EXPECT_EQ(zr.read(1, out), Status::OpenFailed);
}

TEST(Zip, OpensFromFile) {
    const auto path = std::filesystem::temp_directory_path() / ("kelvara_zip_test_" + std::to_string(::getpid()));
    {
        // The inner scope closes the stream, so the bytes are on disk before openFile looks at
        // them.
        std::ofstream f(path, std::ios::binary);
        f << archiveOf({{"x/1.jpg", "one"}});
    }
    std::unique_ptr<Reader> r;
    ASSERT_EQ(Reader::openFile(path.string(), kRoomy, r), Status::Ok);
    std::string out;
    EXPECT_EQ(r->read(0, out), Status::Ok);
    EXPECT_EQ(out, "one");
    { std::ofstream truncate(path, std::ios::binary | std::ios::trunc); }
    EXPECT_EQ(Reader::openFile(path.string(), kRoomy, r), Status::NotZip) << "empty file";
    std::filesystem::remove(path);
    EXPECT_EQ(Reader::openFile(path.string(), kRoomy, r), Status::NotZip) << "missing file";
}

TEST(Zip, FileWriterWritesWhatTheMemoryWriterDoes) {
    const auto dir = std::filesystem::temp_directory_path() / ("kelvara_zip_fw_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string content(300000, 'q');
    {
        std::ofstream f(dir / "src.bin", std::ios::binary);
        f << content;
    }
    Writer toFile((dir / "out.zip").string());
    EXPECT_TRUE(toFile.add("a.txt", "alpha"));
    EXPECT_TRUE(toFile.addFile("big/src.bin", (dir / "src.bin").string()));
    // A source that cannot be added returns false without spoiling the archive: the comparison
    // below expects just the other two entries.
    EXPECT_FALSE(toFile.addFile("missing", (dir / "nope").string()));
    auto done = toFile.finish();
    ASSERT_TRUE(done.has_value());
    // The bytes went to the file, so success is an empty string, while no value at all would mean
    // failure.
    EXPECT_TRUE(done->empty());
    std::ifstream in(dir / "out.zip", std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Byte equality holds only because entries carry no times; a clock value in the headers could
    // make the two archives differ.
    EXPECT_EQ(written, archiveOf({{"a.txt", "alpha"}, {"big/src.bin", content}}));
    std::filesystem::remove_all(dir);
}

TEST(Zip, ChunkedReadKeepsTheCapsAndStopsWhenTheSinkDoes) {
    const std::string big(200000, 'z');
    std::unique_ptr<Reader> r;
    auto& zr = opened(r, archiveOf({{"big", big}, {"small", "abc"}}));
    std::string got;
    std::size_t pieces = 0;
    EXPECT_EQ(zr.readTo(0, [&](std::string_view p) { got.append(p); ++pieces; return true; }), Status::Ok);
    EXPECT_EQ(got, big);
    EXPECT_GT(pieces, 1u);
    // A sink returns true to go on and false to stop, which is reported apart from read errors.
    EXPECT_EQ(zr.readTo(1, [](std::string_view) { return false; }), Status::SinkFailed);

    std::unique_ptr<Reader> lying;
    ASSERT_EQ(Reader::open(kt::withDeclaredSize(archiveOf({{"big", big}}), 0, 10), {10, 1000, 1 << 20}, lying),
              Status::Ok);
    std::size_t seen = 0;
    EXPECT_EQ(lying->readTo(0, [&](std::string_view p) { seen += p.size(); return true; }), Status::TooLarge);
    // Pieces already handed to a sink cannot be taken back, so the bound allows one 65536-byte
    // piece beyond the cap: 66536 at most, far below the real 200000.
    EXPECT_LE(seen, 1000u + 65536u);
}

TEST(Zip, SymbolicLinkEntriesAreMarked) {
    const auto path = std::filesystem::temp_directory_path() / ("kelvara_zip_ln_" + std::to_string(::getpid()) + ".zip");
    int err = 0;
    zip_t* za = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr);
    // zip_source_buffer keeps a pointer to the data, which must stay valid until zip_close writes
    // the archive. The final 0 in those calls tells libzip not to free it, and sizeof - 1 leaves
    // out the terminating NUL.
    static const char target[] = "/etc/passwd";
    static const char plain[] = "data";
    const auto link = zip_file_add(za, "storage/uploads/ln", zip_source_buffer(za, target, sizeof target - 1, 0), 0);
    const auto file = zip_file_add(za, "storage/uploads/f", zip_source_buffer(za, plain, sizeof plain - 1, 0), 0);
    ASSERT_GE(link, 0);
    ASSERT_GE(file, 0);
    // The Unix mode sits in the upper 16 bits of the external attributes: 0120777 has the symbolic
    // link type, 0100644 that of a regular file.
    ASSERT_EQ(zip_file_set_external_attributes(za, link, 0, ZIP_OPSYS_UNIX, 0120777u << 16), 0);
    ASSERT_EQ(zip_file_set_external_attributes(za, file, 0, ZIP_OPSYS_UNIX, 0100644u << 16), 0);
    ASSERT_EQ(zip_close(za), 0);
    std::unique_ptr<Reader> r;
    ASSERT_EQ(Reader::openFile(path.string(), kRoomy, r), Status::Ok);
    ASSERT_EQ(r->entries().size(), 2u);
    EXPECT_TRUE(r->entries()[0].isSymlink);
    EXPECT_FALSE(r->entries()[1].isSymlink);
    std::filesystem::remove(path);
}

TEST(Zip, BaseName) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.png", "a.png"}, {"media/a.png", "a.png"}, {"a/b/c.jpg", "c.jpg"}, {"media/", ""}, {"", ""},
        {"../../x.jpg", "x.jpg"}, {"a\\b.jpg", "a\\b.jpg"},
    };
    // Only a forward slash separates, so a\b.jpg stays whole, and a name ending in a slash gives
    // an empty result.
    for (const auto& [in, want] : cases) EXPECT_EQ(util::zip::baseName(in), want) << in;
}

TEST(Zip, PathInside) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"a.png", "/up/a.png"},
        {"12/a.png", "/up/12/a.png"},
        {"..a.png", "/up/..a.png"},
        {"a..", "/up/a.."},
        {"", std::nullopt},
        {"..", std::nullopt},
        {".", std::nullopt},
        {"../a.png", std::nullopt},
        {"a/../../b", std::nullopt},
        {"a/./b", std::nullopt},
        {"/etc/passwd", std::nullopt},
        {"a//b", std::nullopt},
        {"a/", std::nullopt},
        {std::string("a\0b", 3), std::nullopt},
    };
    // Segments are judged whole: "..a.png" is an ordinary name, while an empty, "." or ".."
    // segment refuses the path, even where it would resolve inside the base. The NUL case needs
    // its explicit length of 3, or the string would end at "a".
    for (const auto& [in, want] : cases) EXPECT_EQ(util::zip::pathInside("/up", in), want) << in;
    // A slash already at the end of the base is not doubled.
    EXPECT_EQ(util::zip::pathInside("/up/", "a"), "/up/a");
}

}  // namespace
