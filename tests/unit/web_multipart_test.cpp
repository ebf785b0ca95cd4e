// Multipart and url-encoded forms: the streaming parser on good, odd and
// broken input, spooling of large files, and the lazy form reads of Context.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "web/http.h"
#include "web/multipart.h"

namespace {

// Feeds hand-built request bodies to the multipart parser, the url-encoded parser and the form
// reads of Context. The small helpers join delimiter, headers and data into parts, and a
// well-formed body is a run of such parts followed by closing(). Parser tests go through
// parseMultipart() or drive a MultipartParser by hand with feed(), finish() and take(), while the
// WebForm tests mostly set up a request in a Context and ask it for values and files. Large file
// parts move to temporary files, whose lifetime is checked by leaving the scope of the owning form
// or parser.
const std::string kB = "XyZboundary42";

// The CRLF after the body belongs to the delimiter that follows, not to the data: field("a", "1")
// parses to the one-byte value "1".
std::string part(const std::string& headers, const std::string& body) {
    return "--" + kB + "\r\n" + headers + "\r\n\r\n" + body + "\r\n";
}
std::string field(const std::string& name, const std::string& value) {
    return part("Content-Disposition: form-data; name=\"" + name + "\"", value);
}
std::string filePart(const std::string& name, const std::string& fileName, const std::string& data,
                     const std::string& type = "application/octet-stream") {
    return part("Content-Disposition: form-data; name=\"" + name + "\"; filename=\"" + fileName +
                    "\"\r\nContent-Type: " + type,
                data);
}
// Must come last in a body: without this end marker finish() throws, as the malformed cases below
// show.
std::string closing() { return "--" + kB + "--\r\n"; }

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// The media type compares without regard to case, and quotes let a boundary contain blanks and
// colons. An absent or empty boundary gives no result, as does a type other than
// multipart/form-data.
TEST(WebMultipart, BoundaryFromContentType) {
    EXPECT_EQ(web::multipartBoundary("multipart/form-data; boundary=abc"), "abc");
    EXPECT_EQ(web::multipartBoundary("Multipart/Form-Data;boundary=\"a b:c\""), "a b:c");
    EXPECT_EQ(web::multipartBoundary("multipart/form-data; charset=utf-8; boundary=----WebKit12"), "----WebKit12");
    EXPECT_FALSE(web::multipartBoundary("multipart/form-data"));
    EXPECT_FALSE(web::multipartBoundary("multipart/form-data; boundary="));
    EXPECT_FALSE(web::multipartBoundary("multipart/form-data; boundary=\"\""));
    EXPECT_FALSE(web::multipartBoundary("application/json; boundary=abc"));
    EXPECT_FALSE(web::multipartBoundary(""));
}

TEST(WebMultipart, FieldsAndFiles) {
    // Binary data with a NUL inside and a CRLF plus two dashes, which is how a delimiter starts.
    // The length comes from sizeof less the terminating NUL, since strlen would stop early.
    static const char kRaw[] = "PK\x03\x04\r\n--not-a-boundary\0x";
    const std::string docx(kRaw, sizeof kRaw - 1);
    std::string body = "preamble is ignored\r\n" + field("nama", "Budi Santoso") + field("empty", "") +
                       filePart("file", "soal.docx", docx,
                                "application/vnd.openxmlformats-officedocument.wordprocessingml.document") +
                       filePart("photos", "a.jpg", "AAA", "image/jpeg") + filePart("photos", "b.jpg", "BB", "image/jpeg") +
                       field("nama", "second value") + closing() + "epilogue too";
    auto form = web::parseMultipart(body, kB);

    // Both "nama" fields are stored, which together with "empty" makes three; value() merely picks
    // the first. An empty value is a valid pointer to "", unlike a missing name, which gives
    // nullptr.
    ASSERT_EQ(form.values.size(), 3u);
    EXPECT_EQ(*form.value("nama"), "Budi Santoso");  // first value wins
    EXPECT_EQ(*form.value("empty"), "");
    EXPECT_EQ(form.value("missing"), nullptr);
    ASSERT_EQ(form.files.size(), 3u);
    const auto* f = form.file("file");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->fileName, "soal.docx");
    EXPECT_EQ(f->contentType, "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    EXPECT_EQ(f->bytes(), docx);
    EXPECT_EQ(f->size, docx.size());
    EXPECT_TRUE(f->inMemory());
    EXPECT_EQ(form.files[1]->fileName, "a.jpg");
    EXPECT_EQ(form.files[2]->bytes(), "BB");
}

TEST(WebMultipart, FeedingInPiecesGivesTheSameResult) {
    // The file data ends in CRLF, one dash and the boundary, one dash short of a real delimiter.
    // The parser has to give back as data whatever it held while it was undecided.
    std::string body = field("a", "1") + filePart("f", "x.bin", std::string(5000, 'z') + "\r\n-" + kB) +
                       field("b", "two") + closing();
    // A delimiter with its leading CRLF and dashes is 17 bytes here, so pieces of 1, 2 and 7
    // spread it over several feeds, and even 1000 splits the 5000 bytes of data.
    for (std::size_t piece : {1u, 2u, 7u, 64u, 1000u}) {
        web::MultipartParser p(kB);
        // substr() clamps at the end of the body, so the last piece may be shorter than the rest.
        for (std::size_t i = 0; i < body.size(); i += piece) p.feed(std::string_view(body).substr(i, piece));
        p.finish();
        auto form = p.take();
        ASSERT_EQ(form.values.size(), 2u) << piece;
        EXPECT_EQ(*form.value("b"), "two") << piece;
        ASSERT_EQ(form.files.size(), 1u) << piece;
        EXPECT_EQ(form.files[0]->bytes(), std::string(5000, 'z') + "\r\n-" + kB) << piece;
    }
}

TEST(WebMultipart, OddButAcceptedInput) {
    struct Case {
        const char* name;
        std::string body;
        std::size_t values, files;
    };
    // Expected counts of values and files. Parts without a usable form-data name are read past
    // without an error and counted nowhere, so the parts after them still arrive. An empty
    // filename makes the part a value, not a file.
    const Case cases[] = {
        {"only closing boundary", closing(), 0, 0},
        {"closing without CRLF", field("a", "1") + "--" + kB + "--", 1, 0},
        {"padding after boundary", "--" + kB + " \t\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n" + closing(), 1, 0},
        {"bare LF header lines", "--" + kB + "\r\nContent-Disposition: form-data; name=\"a\"\n\nv\r\n" + closing(), 1, 0},
        {"part without name is skipped", part("Content-Disposition: form-data", "x") + field("a", "1") + closing(), 1, 0},
        {"part without disposition is skipped", part("Content-Type: text/plain", "x") + closing(), 0, 0},
        {"attachment disposition is skipped", part("Content-Disposition: attachment; name=\"a\"", "x") + closing(), 0, 0},
        {"empty filename is a value", part("Content-Disposition: form-data; name=\"f\"; filename=\"\"", "") + closing(), 1, 0},
        {"no headers at all", "--" + kB + "\r\n\r\nbody\r\n" + closing(), 0, 0},
        {"unquoted params", part("Content-Disposition: form-data; name=a; filename=b.txt", "x") + closing(), 0, 1},
        {"lookalike boundary in preamble", "--" + kB + "junk\r\n" + field("a", "1") + closing(), 1, 0},
        {"lookalike boundary inside data", field("a", "x\r\n--" + kB + "X tail") + closing(), 1, 0},
    };
    for (const auto& tc : cases) {
        web::FormData form;
        ASSERT_NO_THROW(form = web::parseMultipart(tc.body, kB)) << tc.name;
        EXPECT_EQ(form.values.size(), tc.values) << tc.name;
        EXPECT_EQ(form.files.size(), tc.files) << tc.name;
    }
    // The counts above would not show data cut at the false delimiter, so this compares the value
    // itself.
    auto lookalike = web::parseMultipart(field("a", "x\r\n--" + kB + "X tail") + closing(), kB);
    EXPECT_EQ(*lookalike.value("a"), "x\r\n--" + kB + "X tail");
}

TEST(WebMultipart, FileNamesAreKeptAsSentAndDecoded) {
    struct Case {
        std::string disposition;
        std::string want;
    };
    // Directory parts stay in the name, so code that builds a path from fileName must deal with
    // separators itself. A backslash is dropped before a quote but kept in C:\Users, a semicolon
    // inside quotes does not end the parameter, and the percent-decoded filename* wins over
    // filename.
    const Case cases[] = {
        {R"(form-data; name="f"; filename="../../etc/passwd")", "../../etc/passwd"},
        {R"(form-data; name="f"; filename="C:\Users\me\soal.docx")", R"(C:\Users\me\soal.docx)"},
        {R"(form-data; name="f"; filename="say \"hi\".txt")", R"(say "hi".txt)"},
        {R"(form-data; name="f"; filename="plain.txt"; filename*=UTF-8''%E2%82%AC%20rates.txt)", "\xE2\x82\xAC rates.txt"},
        {R"(form-data; name="f"; filename="a;b.txt")", "a;b.txt"},
    };
    for (const auto& tc : cases) {
        auto form = web::parseMultipart(part("Content-Disposition: " + tc.disposition, "data") + closing(), kB);
        ASSERT_EQ(form.files.size(), 1u) << tc.disposition;
        EXPECT_EQ(form.files[0]->fileName, tc.want) << tc.disposition;
    }
}

TEST(WebMultipart, MalformedInputThrows) {
    // This header line and the 1001 parts below run against the default limits, as the loop passes
    // none of its own. Raising those limits past these sizes would make the two cases fail.
    std::string longLine = "--" + kB + "\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\nv\r\n" + closing();
    std::string manyParts;
    for (int i = 0; i < 1001; ++i) manyParts += field("f" + std::to_string(i), "v");
    manyParts += closing();
    struct Case {
        const char* name;
        std::string body;
    };
    // Apart from the two oversized cases, these are bodies that end too early or break the syntax.
    // The cut-off ones matter most: data that was received in part must raise an error instead of
    // passing as a shorter form.
    const Case cases[] = {
        {"empty body", ""},
        {"garbage", "this is not multipart at all"},
        {"other boundary", "--other\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n--other--\r\n"},
        {"missing final boundary", field("a", "1")},
        {"truncated in body", "--" + kB + "\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nhalf a val"},
        {"truncated in headers", "--" + kB + "\r\nContent-Disposition: form-da"},
        {"truncated after boundary", "--" + kB},
        {"junk after boundary padding", "--" + kB + "  junk\r\n" + closing()},
        {"CR without LF after boundary", "--" + kB + "\rX" + closing()},
        {"header without colon", part("this line has no colon", "x") + closing()},
        {"huge header line", longLine},
        {"too many parts", manyParts},
    };
    for (const auto& tc : cases) EXPECT_THROW(web::parseMultipart(tc.body, kB), web::MultipartError) << tc.name;
}

TEST(WebMultipart, HeaderLimitIsTheSameWholeOrInPieces) {
    web::MultipartLimits limits;
    limits.headerBytes = 100;
    // Builds a part whose header block, with the four bytes of CRLF CRLF that end it, is exactly
    // blockSize long. The fixed text takes 45 bytes, so a block of 100 gets 100 - 45 - 4 = 51
    // filler bytes. A blockSize below 49 would wrap the unsigned subtraction.
    auto bodyWithBlock = [&](std::size_t blockSize) {
        std::string headers = "Content-Disposition: form-data; name=\"a\"\r\nX: ";
        headers += std::string(blockSize - headers.size() - 4, 'p');
        return "--" + kB + "\r\n" + headers + "\r\n\r\nv\r\n" + closing();
    };
    // Piece 0 stands for the whole body in one feed. The limit is inclusive, and a block of 100
    // must pass and one of 101 must fail however the bytes arrive.
    for (std::size_t piece : {0u, 1u, 3u, 50u}) {
        for (auto [size, ok] : {std::pair{100u, true}, std::pair{101u, false}}) {
            std::string body = bodyWithBlock(size);
            auto parse = [&] {
                web::MultipartParser p(kB, limits);
                if (piece == 0) p.feed(body);
                else
                    for (std::size_t i = 0; i < body.size(); i += piece) p.feed(std::string_view(body).substr(i, piece));
                p.finish();
            };
            if (ok) {
                EXPECT_NO_THROW(parse()) << "block " << size << " piece " << piece;
            } else {
                EXPECT_THROW(parse(), web::MultipartError) << "block " << size << " piece " << piece;
            }
        }
    }
}

TEST(WebMultipart, ValueSizeIsLimited) {
    web::MultipartLimits limits;
    limits.valueBytes = 100;
    EXPECT_NO_THROW(web::parseMultipart(field("a", std::string(100, 'x')) + closing(), kB, limits));
    // Each value is within 100 bytes, but the budget is shared by the whole form: 60 + 60 = 120 is
    // too much.
    EXPECT_THROW(web::parseMultipart(field("a", std::string(60, 'x')) + field("b", std::string(60, 'x')) + closing(), kB,
                                     limits),
                 web::MultipartError);
    // File content does not count against the value budget.
    EXPECT_NO_THROW(web::parseMultipart(filePart("f", "big.bin", std::string(1000, 'x')) + closing(), kB, limits));
}

TEST(WebMultipart, LargeFilesAreSpooledPrivatelyAndRemoved) {
    web::MultipartLimits limits;
    // The 300000-byte file exceeds this and goes to disk, while the 4 bytes of "tiny" stay in
    // memory.
    limits.fileMemory = 1024;
    std::string big(300000, '\0');
    // The pattern repeats every 251 bytes, which does not line up with power-of-two buffers, so a
    // lost or swapped chunk changes the content.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 % 251);
    std::string path;
    {
        auto form = web::parseMultipart(filePart("file", "backup.kvapack", big) + filePart("small", "s.txt", "tiny") +
                                            closing(),
                                        kB, limits);
        const auto* f = form.file("file");
        ASSERT_NE(f, nullptr);
        EXPECT_FALSE(f->inMemory());
        EXPECT_EQ(f->size, big.size());
        // Copied out because the form, and the file with it, is gone once this block ends.
        path = f->path();
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0);
        // The mode must be read and write for the owner and nothing for others, since uploads lie
        // in a temporary file.
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(static_cast<std::size_t>(st.st_size), big.size());
        // bytes() works for a spooled part too and reads the content back from disk.
        EXPECT_EQ(f->bytes(), big);
        EXPECT_TRUE(form.file("small")->inMemory());
    }
    EXPECT_FALSE(exists(path)) << "spooled part outlived its form";
}

TEST(WebMultipart, FailedParseLeavesNoTempFiles) {
    web::MultipartLimits limits;
    // Both parts below carry 100 bytes, well over this, so both are spooled.
    limits.fileMemory = 16;
    std::string spooled;
    {
        web::MultipartParser p(kB, limits);
        p.feed(filePart("a", "a.bin", std::string(100, 'a')));  // complete part, spooled
        p.feed("--" + kB + "\r\nContent-Disposition: form-data; name=\"b\"; filename=\"b.bin\"\r\n\r\n" +
               std::string(100, 'b'));  // open part, spooled, never closed
        // form() gives access to the finished parts while parsing still goes on. Index 0 is part
        // "a"; part "b" is still open here.
        spooled = p.form().files.at(0)->path();
        EXPECT_TRUE(exists(spooled));
        // The missing end marker makes finish() throw. The parser still owns the finished file,
        // which goes when the parser leaves this block.
        EXPECT_THROW(p.finish(), web::MultipartError);
    }
    EXPECT_FALSE(exists(spooled));
}

TEST(WebMultipart, InMemoryPartCanBeSpooledOnDemand) {
    std::string path;
    {
        auto form = web::parseMultipart(filePart("f", "x.xlsx", "PKdata") + closing(), kB);
        const auto* f = form.file("f");
        // Asking for the path of a part held in memory writes it to a file at that moment. The
        // part keeps its content, so bytes() still answers below, and the file is removed with the
        // form.
        path = f->path();
        std::ifstream in(path, std::ios::binary);
        std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(got, "PKdata");
        EXPECT_EQ(f->bytes(), "PKdata");
        web::UploadedFile copy = *f;  // a copy never removes the original's file
        EXPECT_EQ(copy.path(), path);
    }
    EXPECT_FALSE(exists(path));
}

TEST(WebForm, UrlEncodedParsing) {
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(web::parseUrlEncoded("a=1&b=two+words&c=%E2%82%AC&a=again"),
              (Pairs{{"a", "1"}, {"b", "two words"}, {"c", "\xE2\x82\xAC"}, {"a", "again"}}));
    // A name without '=' gets an empty value, as does "x=". The pair with an empty name and the
    // empty piece between && are dropped. The first '=' alone splits, so y becomes "1=2".
    EXPECT_EQ(web::parseUrlEncoded("flag&x=&=nokey&&y=1=2"), (Pairs{{"flag", ""}, {"x", ""}, {"y", "1=2"}}));
    // Percent signs without two hex digits after them stay as they were sent instead of failing
    // the whole form.
    EXPECT_EQ(web::parseUrlEncoded("bad=%zz%4"), (Pairs{{"bad", "%zz%4"}}));
    EXPECT_EQ(web::parseUrlEncoded(""), Pairs{});
}

TEST(WebForm, ContextReadsMultipartLazily) {
    web::Context c;
    c.req.method = "POST";
    c.req.headers.set("Content-Type", "multipart/form-data; boundary=" + kB);
    c.req.body = field("bank_id", "7") + filePart("file", "a.png", "PNG", "image/png") +
                 filePart("file", "b.png", "PNG2", "image/png") + closing();
    // Nothing has parsed the body before this call; asking for a value is what starts it.
    EXPECT_EQ(c.formValue("bank_id"), "7");
    EXPECT_FALSE(c.formValue("nope"));
    ASSERT_NE(c.formFile("file"), nullptr);
    EXPECT_EQ(c.formFile("file")->fileName, "a.png");
    // Two files share the name: formFile() gives the first, formFiles() both. A plain value is not
    // found as a file, hence the nullptr for "bank_id".
    EXPECT_EQ(c.formFiles("file").size(), 2u);
    EXPECT_EQ(c.formFile("bank_id"), nullptr);
}

TEST(WebForm, ContextReadsSpooledMultipartBody) {
    // Must be a writable array, as mkstemp puts the real name in place of the X characters. The
    // test uses that name for the request and again to delete the file.
    char tmpl[] = "/tmp/kelvara-test-body-XXXXXX";
    int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    std::string body = field("a", "1") + filePart("f", "x.bin", std::string(200000, 'q')) + closing();
    ASSERT_EQ(::write(fd, body.data(), body.size()), static_cast<ssize_t>(body.size()));
    ::close(fd);
    {
        web::Context c;
        c.req.headers.set("Content-Type", "multipart/form-data; boundary=\"" + kB + "\"");
        // The body is left empty and the request names a file and its size instead, so the form
        // has to be read from disk. The Context is closed off in its own block and ends before the
        // file is unlinked.
        c.req.bodyFile = tmpl;
        c.req.bodySize = body.size();
        EXPECT_EQ(c.formValue("a"), "1");
        ASSERT_NE(c.formFile("f"), nullptr);
        EXPECT_EQ(c.formFile("f")->size, 200000u);
    }
    ::unlink(tmpl);
}

TEST(WebForm, ContextReadsUrlEncoded) {
    web::Context c;
    // The charset parameter must not keep the type from being recognised. Both '+' and %20 decode
    // to a blank in the values.
    c.req.headers.set("Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
    c.req.body = "nama=Siti+Aminah&kelas=XII%20IPA";
    EXPECT_EQ(c.formValue("nama"), "Siti Aminah");
    EXPECT_EQ(c.formValue("kelas"), "XII IPA");
    EXPECT_EQ(c.formFile("nama"), nullptr);
}

// A body of another type is not an error for the form reads: they report nothing found.
TEST(WebForm, NonFormBodyHasNoValues) {
    web::Context c;
    c.req.headers.set("Content-Type", "application/json");
    c.req.body = R"({"a":1})";
    EXPECT_FALSE(c.formValue("a"));
    EXPECT_EQ(c.formFile("a"), nullptr);
}

TEST(WebForm, MalformedMultipartIs400EveryTime) {
    // Two ways to be malformed: a boundary with a body that lacks its end marker, and a multipart
    // type without a boundary.
    for (std::string ct : {"multipart/form-data; boundary=" + kB, std::string("multipart/form-data")}) {
        web::Context c;
        c.req.headers.set("Content-Type", ct);
        c.req.body = field("a", "1");  // never closed
        // The second round shows that a failed parse is not remembered as an empty form, which
        // would turn the error into a missing value.
        for (int i = 0; i < 2; ++i) {
            try {
                c.formValue("a");
                ADD_FAILURE() << "no error for " << ct;
            } catch (const web::HttpError& e) {
                EXPECT_EQ(e.status, 400);
            }
        }
        EXPECT_THROW(c.formFile("a"), web::HttpError);
    }
}

}  // namespace
