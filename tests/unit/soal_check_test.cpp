// The checks of a new question and the reading of its weight.
#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

#include "models/soal.h"
#include "web/bind.h"

namespace {

using web::Json;

// The message is compared as a whole text, so a changed wording fails as well as a wrong verdict.
struct CheckCase {
    const char* name;
    const char* body;
    std::optional<std::string> message;  // nullopt: accepted
};

// A JSON null counts as present but empty: a pg question with a null key fails on the number of
// answers and not as a missing field, and null options fail because the key names no option.
// Labels are matched by case and may repeat, so ["a", "a"] passes for pgk. Types other than pg and
// pgk pass with odd or absent options and keys.
const CheckCase kCheckCases[] = {
    {"no type", R"({"pertanyaan": "Q"})", "Tipe soal dan pertanyaan wajib diisi"},
    {"empty question", R"({"tipe_soal": "pg", "pertanyaan": ""})", "Tipe soal dan pertanyaan wajib diisi"},
    {"null question", R"({"tipe_soal": "essay", "pertanyaan": null})", "Tipe soal dan pertanyaan wajib diisi"},
    {"true/false refused", R"({"tipe_soal": "benar", "pertanyaan": "Q", "kunci_jawaban": "benar"})",
     "Tipe soal tidak valid"},
    {"unknown type", R"({"tipe_soal": "PG", "pertanyaan": "Q"})", "Tipe soal tidak valid"},
    {"pg without options", R"({"tipe_soal": "pg", "pertanyaan": "Q", "kunci_jawaban": ["a"]})",
     "Opsi dan kunci jawaban wajib diisi untuk soal PG/PGK"},
    {"pgk without key", R"({"tipe_soal": "pgk", "pertanyaan": "Q", "opsi": {"a": "1"}})",
     "Opsi dan kunci jawaban wajib diisi untuk soal PG/PGK"},
    {"numeric option", R"({"tipe_soal": "pg", "pertanyaan": "Q", "opsi": {"a": 1}, "kunci_jawaban": ["a"]})",
     "Format opsi tidak valid"},
    {"options as list", R"({"tipe_soal": "pg", "pertanyaan": "Q", "opsi": ["x"], "kunci_jawaban": ["a"]})",
     "Format opsi tidak valid"},
    {"null option value", R"({"tipe_soal": "pg", "pertanyaan": "Q", "opsi": {"a": null}, "kunci_jawaban": ["a"]})",
     "Format opsi tidak valid"},
    {"numeric key", R"({"tipe_soal": "pg", "pertanyaan": "Q", "opsi": {"a": "1"}, "kunci_jawaban": [1]})",
     "Format kunci jawaban tidak valid (harus array)"},
    {"key as string", R"({"tipe_soal": "pg", "pertanyaan": "Q", "opsi": {"a": "1"}, "kunci_jawaban": "a"})",
     "Format kunci jawaban tidak valid (harus array)"},
    {"pg two keys",
     R"({"tipe_soal": "pg", "pertanyaan": "Q", "opsi": {"a": "1", "b": "2"}, "kunci_jawaban": ["a", "b"]})",
     "Soal PG harus memiliki 1 jawaban benar"},
    {"pg null key", R"({"tipe_soal": "pg", "pertanyaan": "Q", "opsi": {"a": "1"}, "kunci_jawaban": null})",
     "Soal PG harus memiliki 1 jawaban benar"},
    {"pgk empty key", R"({"tipe_soal": "pgk", "pertanyaan": "Q", "opsi": {"a": "1"}, "kunci_jawaban": []})",
     "Soal PGK harus memiliki minimal 1 jawaban benar"},
    {"key not an option", R"({"tipe_soal": "pg", "pertanyaan": "Q", "opsi": {"a": "1"}, "kunci_jawaban": ["c"]})",
     "Kunci jawaban 'c' tidak ada di opsi"},
    {"null options, key a", R"({"tipe_soal": "pg", "pertanyaan": "Q", "opsi": null, "kunci_jawaban": ["a"]})",
     "Kunci jawaban 'a' tidak ada di opsi"},
    {"first missing label named",
     R"({"tipe_soal": "pgk", "pertanyaan": "Q", "opsi": {"a": "1"}, "kunci_jawaban": ["a", "x", "y"]})",
     "Kunci jawaban 'x' tidak ada di opsi"},
    {"label case matters", R"({"tipe_soal": "pg", "pertanyaan": "Q", "opsi": {"A": "1"}, "kunci_jawaban": ["a"]})",
     "Kunci jawaban 'a' tidak ada di opsi"},
    {"pg valid", R"({"tipe_soal": "pg", "pertanyaan": "Q", "opsi": {"a": "1", "b": "2"}, "kunci_jawaban": ["b"]})",
     std::nullopt},
    {"pgk repeated label",
     R"({"tipe_soal": "pgk", "pertanyaan": "Q", "opsi": {"a": "1", "b": "2"}, "kunci_jawaban": ["a", "a"]})",
     std::nullopt},
    {"eleven labels",
     R"({"tipe_soal": "pg", "pertanyaan": "Q", "opsi": {"a":"1","b":"1","c":"1","d":"1","e":"1","f":"1","g":"1",
        "h":"1","i":"1","j":"1","k":"1"}, "kunci_jawaban": ["k"]})",
     std::nullopt},
    {"non-letter labels", R"({"tipe_soal": "pg", "pertanyaan": "Q", "opsi": {"10": "x"}, "kunci_jawaban": ["10"]})",
     std::nullopt},
    {"isian bare", R"({"tipe_soal": "isian", "pertanyaan": "Q"})", std::nullopt},
    {"essay bare", R"({"tipe_soal": "essay", "pertanyaan": "Q"})", std::nullopt},
    {"matriks bare", R"({"tipe_soal": "matriks", "pertanyaan": "Q"})", std::nullopt},
    {"menjodohkan odd shapes", R"({"tipe_soal": "menjodohkan", "pertanyaan": "Q", "opsi": 5, "kunci_jawaban": {}})",
     std::nullopt},
};

TEST(SoalCreateCheck, Table) {
    for (const auto& tc : kCheckCases) {
        SCOPED_TRACE(tc.name);
        // Each body goes through the real request reader first, so the cases also cover how absent
        // and null fields arrive at the check.
        auto req = models::soalRequestFromJson(Json::parse(tc.body));
        EXPECT_EQ(models::checkNewSoal(req), tc.message);
    }
}

TEST(SoalCreateCheck, UpdateAsksOnlyForTypeAndText) {
    auto benar = models::soalRequestFromJson(Json::parse(R"({"tipe_soal": "benar", "pertanyaan": "Q"})"));
    // An update accepts what a new question may not have: the type benar, and a pg question
    // without options or key. Empty type or text is refused in both.
    EXPECT_EQ(models::checkSoalUpdate(benar), std::nullopt);
    auto pgNoKey = models::soalRequestFromJson(Json::parse(R"({"tipe_soal": "pg", "pertanyaan": "Q"})"));
    EXPECT_EQ(models::checkSoalUpdate(pgNoKey), std::nullopt);
    auto empty = models::soalRequestFromJson(Json::parse(R"({"tipe_soal": "", "pertanyaan": "Q"})"));
    EXPECT_EQ(models::checkSoalUpdate(empty), "Tipe soal dan pertanyaan wajib diisi");
}

TEST(SoalRequest, KeepsJsonNullApartFromAbsent) {
    auto r = models::soalRequestFromJson(Json::parse(R"({"tipe_soal": "essay", "pertanyaan": "Q", "opsi": null})"));
    // The optional tells whether the key was in the body, and the value inside may still be null.
    // The check of a new question depends on this: an absent key and a null key get different
    // messages.
    ASSERT_TRUE(r.opsi.has_value());
    EXPECT_TRUE(r.opsi->is_null());
    EXPECT_FALSE(r.kunciJawaban.has_value());
    // An absent flag reads as false, while an absent text stays without a value.
    EXPECT_FALSE(r.parsial);
    EXPECT_FALSE(r.pembahasan.has_value());
}

TEST(SoalRequest, UnreadableBodies) {
    for (const char* body : {R"([])", R"({"tipe_soal": 1, "pertanyaan": "Q"})", R"({"pertanyaan": ["Q"]})",
                             R"({"tipe_soal": "pg", "parsial": "yes"})", R"({"pembahasan": 3})",
                             R"({"bobot": "1.5"})"}) {
        SCOPED_TRACE(body);
        // A field of the wrong JSON type throws instead of returning a message. The weight is read
        // here too, so "1.5" as a string already fails. Only BindError counts, so a body that is
        // not valid JSON would fail the test.
        EXPECT_THROW(models::soalRequestFromJson(Json::parse(body)), web::BindError);
    }
}

// The weight is expected as decimal text, and nullopt stands for a body that sets none.
struct BobotCase {
    const char* body;
    std::optional<std::string> text;
};

TEST(Bobot, AcceptedForms) {
    const BobotCase cases[] = {
        {R"({})", std::nullopt},
        {R"({"bobot": null})", std::nullopt},
        {R"({"bobot": 1.5})", "1.5"},
        {R"({"bobot": 2})", "2"},
        {R"({"bobot": -3})", "-3"},
        {R"({"bobot": 2.345})", "2.345"},  // the column rounds it to 2.35
        {R"({"bobot": 1e2})", "100"},
        {R"({"bobot": 1e-7})", "0.0000001"},
        {R"({"bobot": 10000})", "10000"},  // refused by the column, not here
        {R"({"bobot": 1.5e20})", "150000000000000000000"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.body);
        // Absent and null give the same result here, unlike for options and key. Numbers come out
        // in plain digits without an exponent, so 1e2 becomes "100" and 1e-7 becomes "0.0000001".
        // Sign, size and extra decimals pass through unchanged: -3, 10000 and 2.345 are all
        // accepted.
        EXPECT_EQ(models::parseBobot(Json::parse(tc.body)), tc.text);
    }
}

TEST(Bobot, RefusedForms) {
    // A string is refused even when it holds a readable number, and so are booleans, lists and
    // objects; nothing is converted.
    for (const char* body : {R"({"bobot": "1.5"})", R"({"bobot": "NaN"})", R"({"bobot": "0x1p3"})",
                             R"({"bobot": "Infinity"})", R"({"bobot": true})", R"({"bobot": [1]})",
                             R"({"bobot": {"v": 1}})"}) {
        SCOPED_TRACE(body);
        EXPECT_THROW(models::parseBobot(Json::parse(body)), web::BindError);
    }
    // Values JSON cannot carry never reach the parser at all.
    for (const char* text : {R"({"bobot": NaN})", R"({"bobot": Infinity})", R"({"bobot": 0x10})",
                             R"({"bobot": 1e400})"})
        EXPECT_TRUE(Json::parse(text, nullptr, false).is_discarded()) << text;
    // A non-finite double built in code is refused too.
    Json j = Json::object();
    // Assigning the double directly skips the JSON text, the one way here to bring a non-finite
    // number to parseBobot.
    j["bobot"] = std::numeric_limits<double>::infinity();
    EXPECT_THROW(models::parseBobot(j), web::BindError);
    j["bobot"] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_THROW(models::parseBobot(j), web::BindError);
}

// The first half compares the whole output text, the second half only single keys after some
// columns are emptied and others filled.
TEST(SoalJson, LeavesOutNullColumnsAndKeepsDecimalWeight) {
    models::Soal s;
    s.id = 7;
    s.bankID = 3;
    s.tipeSoal = "pg";
    s.bobot = 1.5;
    s.pertanyaan = "<p>Q</p>";
    s.opsi = Json{{"a", "x"}};
    s.kunciJawaban = Json::array({"a"});
    s.isActive = true;
    Json j = models::toJson(s);
    // The text comparison fixes the order of the keys as well as their values. parsial and
    // created_by were never set above, yet they appear with their defaults false and 0, and the
    // markup in the question is written unescaped.
    EXPECT_EQ(j.dump(),
              R"({"id":7,"bank_id":3,"tipe_soal":"pg","bobot":1.5,"pertanyaan":"<p>Q</p>","opsi":{"a":"x"},)"
              R"("kunci_jawaban":["a"],"is_active":true,"parsial":false,"created_by":0})");
    // An emptied column must leave its key out altogether; a null value in its place would still
    // make contains() true.
    s.bobot.reset();
    s.opsi.reset();
    // The key may be any JSON value, so a plain string has to come out as a string and not wrapped
    // in a list.
    s.kunciJawaban = Json("benar");
    s.pembahasan = "P";
    s.tingkatKesulitan = "sulit";
    j = models::toJson(s);
    EXPECT_FALSE(j.contains("bobot"));
    EXPECT_FALSE(j.contains("opsi"));
    EXPECT_EQ(j["kunci_jawaban"], "benar");
    EXPECT_EQ(j["pembahasan"], "P");
    EXPECT_EQ(j["tingkat_kesulitan"], "sulit");
}

}  // namespace
