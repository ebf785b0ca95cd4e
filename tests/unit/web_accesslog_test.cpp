// Access log: the skip filter and the line written to standard output.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "web/http.h"

namespace {

// The rows come in pairs that sit on either side of a rule's edge. At 404, /photo.png is logged
// because the extension rule stops at 400, while /logo.png is skipped because it is a listed path
// and its status is ignored. /storage and /storagex/a are logged because the storage prefix
// includes its closing slash.
TEST(WebAccessLog, DefaultSkipTable) {
    struct Case {
        const char* path;
        int status;
        bool skip;
    };
    const Case cases[] = {
        // Rule 1: storage and assets below 400.
        {"/storage/5/a.png", 200, true},
        {"/storage/5/readme", 304, true},
        {"/storage/5/a.png", 404, false},
        {"/storage/5/doc", 404, false},
        {"/assets/index-3f2a.js", 200, true},
        {"/assets/index-3f2a.js", 500, false},
        {"/storagex/a", 200, false},
        {"/storage", 200, false},
        // Rule 2: media extensions below 400, case ignored.
        {"/img/photo.JPG", 200, true},
        {"/x.woff2", 200, true},
        {"/sounds/buzz.MP3", 206, true},
        {"/report.pdf", 200, true},
        {"/photo.png", 404, false},
        {"/api/admin/siswa/photo.jpeg", 200, true},
        {"/api/data.json", 200, false},
        {"/file.pngx", 200, false},
        // Rule 3: well-known files whatever the status.
        {"/robots.txt", 200, true},
        {"/robots.txt", 404, true},
        {"/favicon.ico", 500, true},
        {"/manifest.json", 404, true},
        {"/site.webmanifest", 200, true},
        {"/apple-touch-icon.png", 404, true},
        {"/logo.png", 404, true},
        {"/buzz.mp3", 404, true},
        {"/favicon.png", 404, true},
        {"/robots.txt/", 404, false},
        {"/sub/robots.txt", 200, false},
        // Rule 4: the editor's files below 400.
        {"/tinymce/tinymce.min.js", 200, true},
        {"/tinymce/skins/ui.css", 404, false},
        // Everything else is logged.
        {"/", 200, false},
        {"/admin/jadwal", 200, false},
        {"/api/admin/users", 200, false},
        {"/api/admin/users", 401, false},
        // A missing status counts as 200.
        {"/assets/app.css", 0, true},
    };
    for (const auto& tc : cases)
        EXPECT_EQ(web::defaultLogSkip(tc.path, tc.status), tc.skip) << tc.path << " " << tc.status;
}

TEST(WebAccessLog, LineFormatAndSkip) {
    web::App app;
    app.enableAccessLog(web::defaultLogSkip);
    // Written raw, the newline in this message would end the log line early and let the rest pass
    // for a second entry.
    app.get("/api/fail", [](web::Context&) { throw web::HttpError(418, "teapot\nforged line"); });
    app.get("/assets/a.js", [](web::Context& c) { c.text(200, "x"); });

    // Capturing has to start before the first handle call, and GetCapturedStdout ends it, so both
    // requests run in between.
    testing::internal::CaptureStdout();
    {
        web::Context c;
        c.req.method = "GET";
        // The query is here to be dropped: the path field below is expected to be /api/fail alone.
        c.req.setTarget("/api/fail?q=1");
        c.req.remoteAddr = "192.168.1.7";
        app.handle(c);
        web::Context quiet;
        quiet.req.method = "GET";
        quiet.req.setTarget("/assets/a.js");
        app.handle(quiet);
    }
    std::string out = testing::internal::GetCapturedStdout();
    // One line only: the asset is skipped and the error text cannot break the line.
    ASSERT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    // hh:mm:ss | status | latency | ip | method | path | error
    std::vector<std::string> fields;
    // Drops the closing newline. The check above proved there is one, so size() - 1 cannot wrap
    // below zero.
    std::string_view rest(out.data(), out.size() - 1);
    // The text after the last bar is stored before the loop breaks, so six separators give seven
    // fields.
    for (;;) {
        auto bar = rest.find(" | ");
        fields.emplace_back(rest.substr(0, bar));
        if (bar == std::string_view::npos) break;
        rest.remove_prefix(bar + 3);
    }
    // ASSERT rather than EXPECT, because the lines below index up to fields[6].
    ASSERT_EQ(fields.size(), 7u) << out;
    // Some columns may be padded with spaces. A field of spaces only becomes empty: the first
    // erase clears it, and npos + 1 is 0 in the second.
    auto trimmed = [](std::string s) {
        s.erase(0, s.find_first_not_of(' '));
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    };
    // The time differs on each run, so only its hh:mm:ss shape is checked.
    EXPECT_EQ(fields[0].size(), 8u);
    EXPECT_EQ(fields[0][2], ':');
    EXPECT_EQ(fields[0][5], ':');
    EXPECT_EQ(trimmed(fields[1]), "418");
    EXPECT_TRUE(fields[2].ends_with("s")) << fields[2];
    EXPECT_EQ(trimmed(fields[3]), "192.168.1.7");
    EXPECT_EQ(trimmed(fields[4]), "GET");
    EXPECT_EQ(fields[5], "/api/fail");
    // The newline shows up as four plain characters: backslash, x, 0 and a.
    EXPECT_EQ(fields[6], "teapot\\x0aforged line");
}

}  // namespace
