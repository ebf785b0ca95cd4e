// Small shared helpers: decoding, reason phrases, MIME types, downloads,
// headers and query strings.
#include <utility>

#include <gtest/gtest.h>

#include "web/http.h"

namespace {

// A plus sign becomes a space only when the second argument asks for it, since that meaning
// belongs to query strings and not to paths. Broken escapes stay as they were written.
TEST(WebHelpers, PercentDecode) {
    EXPECT_EQ(web::percentDecode("a%20b"), "a b");
    EXPECT_EQ(web::percentDecode("a+b"), "a+b");
    EXPECT_EQ(web::percentDecode("a+b", true), "a b");
    EXPECT_EQ(web::percentDecode("%E2%82%ac"), "\xE2\x82\xAC");
    EXPECT_EQ(web::percentDecode("100%"), "100%");
    EXPECT_EQ(web::percentDecode("%4"), "%4");
    EXPECT_EQ(web::percentDecode("%zz"), "%zz");
    // Built by length because a "\0" literal would be read as an empty string.
    EXPECT_EQ(web::percentDecode("%00"), std::string(1, '\0'));
    // A second pass would turn this into a dot, so a path checked after decoding could still
    // change its meaning.
    EXPECT_EQ(web::percentDecode("%252e"), "%2e");  // once only
}

// An unknown code gives an empty phrase, as 999 shows.
TEST(WebHelpers, ReasonPhrases) {
    const std::pair<int, const char*> cases[] = {
        {200, "OK"},           {201, "Created"},         {204, "No Content"},
        {304, "Not Modified"}, {400, "Bad Request"},     {401, "Unauthorized"},
        {403, "Forbidden"},    {404, "Not Found"},       {409, "Conflict"},
        {413, "Request Entity Too Large"},               {422, "Unprocessable Entity"},
        {431, "Request Header Fields Too Large"},        {500, "Internal Server Error"},
        {402, "Payment Required"},                       {999, ""},
    };
    for (auto [code, phrase] : cases) EXPECT_EQ(web::reasonPhrase(code), phrase) << code;
}

// The text after the last dot decides, in any case: app.js.map counts as map and not as js. A dot
// in a directory name does not count, so dir.d/noext has no extension. Whatever is not recognised
// is served as application/octet-stream.
TEST(WebHelpers, MimeTypes) {
    const std::pair<const char*, const char*> cases[] = {
        {"index.html", "text/html; charset=utf-8"},
        {"/assets/app.js", "text/javascript; charset=utf-8"},
        {"m.mjs", "text/javascript; charset=utf-8"},
        {"s.css", "text/css; charset=utf-8"},
        {"d.json", "application/json"},
        {"a.PNG", "image/png"},
        {"a.jpg", "image/jpeg"},
        {"a.jpeg", "image/jpeg"},
        {"a.gif", "image/gif"},
        {"a.svg", "image/svg+xml"},
        {"a.webp", "image/webp"},
        {"a.avif", "image/avif"},
        {"favicon.ico", "image/x-icon"},
        {"f.woff", "font/woff"},
        {"f.woff2", "font/woff2"},
        {"Traditional_Arabic.ttf", "font/ttf"},
        {"f.otf", "font/otf"},
        {"f.eot", "application/vnd.ms-fontobject"},
        {"buzz.mp3", "audio/mpeg"},
        {"v.mp4", "video/mp4"},
        {"s.wav", "audio/wav"},
        {"s.ogg", "audio/ogg"},
        {"r.pdf", "application/pdf"},
        {"robots.txt", "text/plain; charset=utf-8"},
        {"x.xml", "application/xml"},
        {"t.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {"template_soal.docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"b.zip", "application/zip"},
        {"m.wasm", "application/wasm"},
        {"app.js.map", "application/json"},
        {"backup.kvapack", "application/octet-stream"},
        {"noext", "application/octet-stream"},
        {"dir.d/noext", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (auto [path, type] : cases) EXPECT_EQ(web::mimeType(path), type) << path;
}

TEST(WebHelpers, ContentDispositionCannotBeSplit) {
    EXPECT_EQ(web::contentDisposition("Nilai Ujian.xlsx"), "attachment; filename=\"Nilai Ujian.xlsx\"");
    // Without the CR and LF the rest cannot start a header of its own; it just stays in the file
    // name. Quotes and backslashes go too, as they could end or alter the quoted value.
    EXPECT_EQ(web::contentDisposition("a\"b\\c\r\nSet-Cookie: x\t.xlsx"), "attachment; filename=\"abcSet-Cookie: x.xlsx\"");
    // The literal is split because \x7f would otherwise take the c as another hex digit. The
    // length of 5 keeps the zero byte and what follows it.
    EXPECT_EQ(web::contentDisposition(std::string("a\0b\x7f" "c", 5)), "attachment; filename=\"abc\"");
}

// A name beyond ASCII never travels as raw bytes: the plain parameter holds
// an ASCII stand-in, filename* the UTF-8 name percent-encoded.
TEST(WebHelpers, ContentDispositionOfNamesBeyondAscii) {
    // Each character beyond ASCII becomes one underscore, however many bytes it takes: the three
    // bytes of the dash give one, and the six Arabic letters give six.
    const std::pair<const char*, const char*> cases[] = {
        {"Ujian \xC3\xA9.xlsx", "attachment; filename=\"Ujian _.xlsx\"; filename*=UTF-8''Ujian%20%C3%A9.xlsx"},
        {"Ujian Akhir \xE2\x80\x94 \xD9\x83\xD9\x8A\xD9\x85\xD9\x8A\xD8\xA7\xD8\xA1.xlsx",
         "attachment; filename=\"Ujian Akhir _ ______.xlsx\"; "
         "filename*=UTF-8''Ujian%20Akhir%20%E2%80%94%20%D9%83%D9%8A%D9%85%D9%8A%D8%A7%D8%A1.xlsx"},
        {"\xE8\x80\x83\xE8\xAF\x95-1.zip", "attachment; filename=\"__-1.zip\"; filename*=UTF-8''%E8%80%83%E8%AF%95-1.zip"},
        // characters that mean something in the header are encoded too
        {"a;b=c'd%\xC3\xA9", "attachment; filename=\"a;b=c'd%_\"; filename*=UTF-8''a%3Bb%3Dc%27d%25%C3%A9"},
        // quotes and line breaks go first, in either form
        {"\"\xC3\xA9\"\r\nX: y", "attachment; filename=\"_X: y\"; filename*=UTF-8''%C3%A9X%3A%20y"},
    };
    for (auto [name, header] : cases) {
        EXPECT_EQ(web::contentDisposition(name), header) << name;
        // Such names are quoted in both modes, so asking for quotes only when needed changes
        // nothing here.
        EXPECT_EQ(web::contentDisposition(name, web::NameQuotes::WhenNeeded), header) << name;
    }
}

// A bare value has to be a single token. A space or a semicolon would end it early, and an empty
// name is no token at all, so these three keep their quotes.
TEST(WebHelpers, ContentDispositionBareOnlyForOneToken) {
    EXPECT_EQ(web::contentDisposition("export_siswa.xlsx", web::NameQuotes::WhenNeeded),
              "attachment; filename=export_siswa.xlsx");
    EXPECT_EQ(web::contentDisposition("Nilai Ujian.xlsx", web::NameQuotes::WhenNeeded),
              "attachment; filename=\"Nilai Ujian.xlsx\"");
    EXPECT_EQ(web::contentDisposition("a;b.xlsx", web::NameQuotes::WhenNeeded), "attachment; filename=\"a;b.xlsx\"");
    EXPECT_EQ(web::contentDisposition("", web::NameQuotes::WhenNeeded), "attachment; filename=\"\"");
}

// add keeps several values under one name, and get returns the first of them. set replaces them
// all whatever their case, so the three entries become two once both cookies give way to one.
TEST(WebHelpers, HeadersAreCaseInsensitiveAndOrdered) {
    web::Headers h;
    h.add("Set-Cookie", "a=1");
    h.add("set-cookie", "b=2");
    h.set("Content-Type", "text/plain");
    EXPECT_EQ(h.get("SET-COOKIE"), "a=1");
    EXPECT_TRUE(h.has("content-type"));
    EXPECT_EQ(h.all().size(), 3u);
    h.set("SET-cookie", "c=3");
    EXPECT_EQ(h.all().size(), 2u);
    EXPECT_EQ(h.get("Set-Cookie"), "c=3");
    h.remove("CONTENT-TYPE");
    EXPECT_FALSE(h.has("Content-Type"));
    EXPECT_EQ(h.get("missing"), "");
}

// The query is split before it is decoded, so %26 in a value becomes an ampersand without starting
// a new parameter. The path keeps its raw form next to the decoded one.
TEST(WebHelpers, RequestTargetAndQuery) {
    web::Request r;
    r.setTarget("/api/admin/siswa%20x/?search=Budi+S&group_id=3&group_id=4&flag&e=%26");
    EXPECT_EQ(r.rawPath, "/api/admin/siswa%20x/");
    EXPECT_EQ(r.path, "/api/admin/siswa x/");
    EXPECT_EQ(r.rawQuery, "search=Budi+S&group_id=3&group_id=4&flag&e=%26");
    EXPECT_EQ(r.query("search"), "Budi S");
    EXPECT_EQ(r.query("group_id"), "3");
    // The parentheses keep the macro from taking the comma inside the braces as the start of
    // another argument.
    EXPECT_EQ(r.queryAll("group_id"), (std::vector<std::string>{"3", "4"}));
    EXPECT_TRUE(r.hasQuery("flag"));
    // A name without an equals sign is present with an empty value, so the default is not used.
    EXPECT_EQ(r.query("flag", "def"), "");
    EXPECT_EQ(r.query("missing", "def"), "def");
    EXPECT_FALSE(r.hasQuery("missing"));
    EXPECT_EQ(r.query("e"), "&");

    // In the absolute form the scheme, host and port are dropped and only the path and query
    // remain.
    r.setTarget("http://example.com:8080/x/y?z=1");
    EXPECT_EQ(r.path, "/x/y");
    EXPECT_EQ(r.query("z"), "1");
    // The same Request is used again, so the query of the previous target has to be cleared.
    r.setTarget("/plain");
    EXPECT_EQ(r.rawQuery, "");
}

}  // namespace
