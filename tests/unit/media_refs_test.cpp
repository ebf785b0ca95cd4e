// Media URLs found in question HTML.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "util/media_refs.h"

namespace {

using V = std::vector<std::string>;

// URLs come back in document order with duplicates kept. Only quoted, non-empty values on media
// tags count, and data-src is read like src. A tag ends at its first '>', even inside a quoted
// value, so the src after alt=">" is not found. Bytes that are not valid UTF-8 pass through
// unchanged.
TEST(MediaRefs, ExtractTable) {
    struct Case {
        const char* html;
        V urls;
    };
    const Case cases[] = {
        {"", {}},
        {R"(<p>no media</p>)", {}},
        {R"(<img src="/storage/1/a.png">)", {"/storage/1/a.png"}},
        {R"(<IMG SRC='/storage/1/b.jpg' alt="x">)", {"/storage/1/b.jpg"}},
        {R"(<audio controls src="/storage/2/s.mp3"></audio><video src="/storage/2/v.mp4">)",
         {"/storage/2/s.mp3", "/storage/2/v.mp4"}},
        {R"(<video><source src="/storage/3/v.webm" type="video/webm"></video>)", {"/storage/3/v.webm"}},
        {R"(<img data-src="/storage/4/lazy.png">)", {"/storage/4/lazy.png"}},
        {R"(<img src="/a.png"><img src="/a.png">)", {"/a.png", "/a.png"}},
        {R"(<img src=/unquoted.png>)", {}},
        {R"(<img src="">)", {}},
        {R"(<div src="/storage/1/not-media.png">)", {}},
        {R"(<img alt=">" src="/after-gt.png">)", {}},
        {"<img\nclass=\"x\"\nsrc=\"/storage/5/multi line.png\">", {"/storage/5/multi line.png"}},
        {"<img src=\"/storage/6/caf\xC3\xA9.png\">", {"/storage/6/caf\xC3\xA9.png"}},
        {"<img src=\"/storage/6/\xFF\xFE.png\">", {"/storage/6/\xFF\xFE.png"}},
        {R"(<img src="http://host:8080/storage/7/x.gif">text<img src='/storage/7/y.gif'>)",
         {"http://host:8080/storage/7/x.gif", "/storage/7/y.gif"}},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.html);
        EXPECT_EQ(util::extractImageURLsFromHTML(tc.html), tc.urls);
    }
}

TEST(MediaRefs, LongHtmlDoesNotExhaustTheStack) {
    std::string html;
    // None of these 200000 openings has a '>', so they run together into one tag of about three
    // million characters that ends after the src. A matcher that recurses per character would run
    // out of stack here.
    for (int i = 0; i < 200000; ++i) html += "<img class=\"c\" ";
    html += "src=\"/storage/1/end.png\">";
    std::string filler(5'000'000, 'a');
    html += filler;
    EXPECT_EQ(util::extractImageURLsFromHTML(html), V{"/storage/1/end.png"});
}

TEST(MediaRefs, SoalMediaURLsOrderAndOptionShapes) {
    const std::string q = R"(<img src="/storage/1/q.png">)";
    const std::optional<std::string> p = R"(<img src="/storage/1/p.png">)";
    // Order is question, second argument, then options. The extra parentheses keep the commas
    // inside the braces from splitting the macro's arguments.
    EXPECT_EQ(util::soalMediaURLs(q, p, R"({"a": "<img src=\"/storage/1/a.png\">", "b": "plain"})"),
              (V{"/storage/1/q.png", "/storage/1/p.png", "/storage/1/a.png"}));
    // Options of other shapes, empty or NULL give nothing.
    EXPECT_EQ(util::soalMediaURLs(q, std::nullopt, R"({"pernyataan": ["<img src=\"/x.png\">"]})"),
              V{"/storage/1/q.png"});
    // Options count only if every value is a string; the number in b discards the picture in a as
    // well.
    EXPECT_EQ(util::soalMediaURLs(q, std::nullopt, R"({"a": "<img src=\"/x.png\">", "b": 1})"), V{"/storage/1/q.png"});
    // An empty string and the JSON text null are present values, unlike the nullopt below, yet all
    // three add nothing.
    EXPECT_EQ(util::soalMediaURLs(q, std::nullopt, std::string("")), V{"/storage/1/q.png"});
    EXPECT_EQ(util::soalMediaURLs(q, std::nullopt, std::string("null")), V{"/storage/1/q.png"});
    EXPECT_EQ(util::soalMediaURLs(q, std::nullopt, std::nullopt), V{"/storage/1/q.png"});
}

}  // namespace
