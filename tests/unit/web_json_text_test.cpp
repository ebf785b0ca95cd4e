// JsonText against the Json writer: the same values give the same bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "web/http.h"
#include "web/json_text.h"

namespace {

using web::Json;
using web::JsonText;

// Checks that JsonText, which builds JSON text through a run of calls, gives byte for byte what
// dumping a Json tree of equal values gives. The tests feed a JsonText in document order, take its
// text and compare it with dumped(). That reference output is compact, leaves non-ASCII characters
// unescaped and replaces invalid UTF-8 instead of throwing, so broken byte strings can be compared
// as well.
std::string dumped(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(JsonText, ScalarsAsTheJsonWriterWritesThem) {
    // The explicit length 5 keeps the embedded NUL and the x after it; a plain literal would stop
    // at "nul". The last rows hold bytes that are not UTF-8 and a sequence cut after two of its
    // three bytes.
    const std::string texts[] = {
        "",           "plain text 123",  "say \"hi\"", "back\\slash", "tab\tnew\nline\r", std::string("nul\0x", 5),
        "\x01\x1f",   "del \x7f",        "caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80",  "bad \xff\xfe bytes",
        "cut \xe2\x82", "</script>",
    };
    for (const auto& t : texts) {
        JsonText out;
        out.value(std::string_view(t));
        EXPECT_EQ(out.take(), dumped(Json(t))) << t;
    }
    // NaN and infinity have no JSON number form and the Json writer prints null for them, so
    // JsonText has to do the same.
    const double doubles[] = {0.0, -0.0, 1.0, 1.5, 0.1, 100.0, 1e-7, 1e21, 123456789012345678.0, -2.5e-300,
                              std::numeric_limits<double>::max(), std::nan(""), INFINITY};
    for (double d : doubles) {
        JsonText out;
        out.value(d);
        EXPECT_EQ(out.take(), dumped(Json(d))) << d;
    }
    // The smallest long long has no positive counterpart, so a writer that negates before printing
    // digits would overflow on it.
    const long long ints[] = {0, -1, 42, std::numeric_limits<long long>::min(), std::numeric_limits<long long>::max()};
    for (long long n : ints) {
        JsonText out;
        out.value(n);
        EXPECT_EQ(out.take(), dumped(Json(n))) << n;
    }
}

TEST(JsonText, NestedDocumentMatchesTheTree) {
    const Json opsi{{"a", "A \"1\""}, {"b", Json::array({1, 2.5, nullptr})}};
    // Json keeps insertion order, so the keys must stand here in the order in which the calls
    // below write them.
    const Json tree{{"data", Json::array({Json{{"id", 1},
                                               {"text", nullptr},
                                               {"ok", true},
                                               {"tipe", "pg"},
                                               {"opsi", opsi},
                                               {"nama", "Ani"}},
                                          Json{{"id", 2},
                                               {"text", "\"b\""},
                                               {"ok", false},
                                               {"tipe", "pg"},
                                               {"opsi", opsi},
                                               {"nama", "Budi"}},
                                          Json::object(),
                                          Json::array()})},
                    {"mode", "list"}};

    // Text of the two members that both rows share, made once and spliced into each. It lands
    // between "ok" and "nama", so the commas on both sides of it are tested.
    const std::string shared = web::jsonMembers(Json{{"tipe", "pg"}, {"opsi", opsi}});
    JsonText out;
    out.beginObject();
    out.key("data");
    out.beginArray();
    for (int id : {1, 2}) {
        out.beginObject();
        out.field("id", id);
        // An empty optional has to come out as null, as in the first row of the tree.
        out.field("text", id == 1 ? std::nullopt : std::optional<std::string_view>("\"b\""));
        out.field("ok", id == 1);
        out.members(shared);
        out.field("nama", id == 1 ? "Ani" : "Budi");
        out.endObject();
    }
    out.beginObject();
    // Splicing the members of an empty object must add nothing, not even a comma, so the result is
    // {}.
    out.members(web::jsonMembers(Json::object()));
    out.endObject();
    out.beginArray();
    out.endArray();
    out.endArray();
    out.field("mode", "list");
    out.endObject();
    EXPECT_EQ(out.take(), dumped(tree));
}

TEST(JsonText, ObjectBegunFromMembersTakesMore) {
    const Json row{{"id", 7}, {"text", "\"q\" caf\xc3\xa9 \xff"}, {"opsi", {{"a", Json::array({1, nullptr})}}}};
    // Null members count as an empty object, which is why the expected side swaps a non-object for
    // {}.
    for (const Json& members : {row, Json::object(), Json(nullptr)}) {
        JsonText out;
        out.beginArray();
        out.value(1);
        out.beginObject(members);
        out.field("extra", true);
        out.endObject();
        // The same members without a further field: the object must close without a trailing
        // comma.
        out.beginObject(members);
        out.endObject();
        out.endArray();
        Json extended = members.is_object() ? members : Json::object();
        extended["extra"] = true;
        EXPECT_EQ(out.take(), dumped(Json::array({1, extended, members.is_object() ? members : Json::object()})))
            << members;
    }
}

}  // namespace
