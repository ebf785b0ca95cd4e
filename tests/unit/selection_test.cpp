// Question selection: the generator, selectSoal, both selection modes and the
// option order. The golden file freezes seed → selection and option order:
// a change there means past attempts would be re-scored on other questions.
// Regenerate only for a new fixture: KELVARA_UPDATE_GOLDEN=1 unit_tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "exam/soal_selection.h"

namespace {

// The draw takes the bank's row type and an accessor, so the tests bring this small row and pass
// tipeOf to read its type.
struct Row {
    int id;
    std::string tipe;
    nlohmann::json opsi;
};

const std::string& tipeOf(const Row& r) { return r.tipe; }

// A bank with every type, an unknown code and gaps in the ids.
std::vector<Row> fixtureBank() {
    // Three rounds of this list make 36 rows: 12 pg, 6 pgk and 3 of each other code. The counts
    // expected below rest on that mix, and so does the golden text.
    const char* cycle[] = {"pg", "pgk", "pg", "essay", "isian", "pg", "benar", "matriks", "menjodohkan", "pgk", "pg", "xyz"};
    std::vector<Row> rows;
    for (int i = 0; i < 36; ++i) {
        // Ids run from 10 to 115 in steps of 3, so an index used in place of an id shows up: index
        // 1 is id 13.
        Row r{10 + 3 * i, cycle[i % 12], nullptr};
        if (r.tipe == "pg") {
            // Among the pg rows only i = 0, 12 and 24 divide by 4, so ids 10, 46 and 82 get four
            // upper-case labels and the others start with five lower-case ones.
            r.opsi = (i % 4 == 0) ? nlohmann::json{{"A", "1"}, {"B", "2"}, {"C", "3"}, {"D", "4"}}
                                  : nlohmann::json{{"a", "x"}, {"b", "y"}, {"c", "z"}, {"d", "w"}, {"e", "v"}};
            // This is id 40, the fourth pg row, so a draw of the first five pg questions includes
            // one with null options.
            if (i == 10) r.opsi = nullptr;  // no options at all
        } else if (r.tipe == "pgk") {
            r.opsi = {{"a", "1"}, {"b", "2"}, {"c", "3"}};
        }
        rows.push_back(r);
    }
    return rows;
}

// The non-zero quotas lie below the pool (pg 5 of 12, pgk 2 of 6, isian 2 of 3), so a draw has to
// cut. menjodohkan is 0 although the bank has three, so it must vanish; benar gets no quota
// because it is taken whole.
SoalQuota fixtureQuota() {
    SoalQuota q;
    q.pg = 5, q.pgk = 2, q.essay = 1, q.isian = 2, q.matriks = 1, q.menjodohkan = 0;
    return q;
}

std::string goldenPath() { return std::string(KELVARA_SOURCE_DIR) + "/tests/unit/golden/selection.txt"; }

// The same text is written to the golden file and compared with it, so a change to a seed, a pair,
// the loop order or even the spacing here counts as a difference.
std::string describe() {
    std::ostringstream out;
    out << "# generator: first outputs and bounded draws\n";
    for (std::int64_t seed : {0LL, 1LL, 10001LL, 4200377LL, -5LL}) {
        SoalRandom g(seed);
        out << "seed " << seed << ":";
        // std::hex sticks to the stream, so std::dec has to follow each value; otherwise the
        // bounded draws and the ids would print in hexadecimal too.
        for (int i = 0; i < 3; ++i) out << " " << std::hex << g.next() << std::dec;
        // These draws continue from the generator's state after the three outputs above, so the
        // order of the bounds is part of the frozen text.
        for (std::uint64_t bound : {1ULL, 2ULL, 7ULL, 10ULL, 1000ULL}) out << " " << g.below(bound);
        out << "\n";
    }
    const std::vector<Row> bank = fixtureBank();
    const std::pair<int, int> pairs[] = {{1, 1}, {1, 2}, {7, 345}, {42, 9999}, {42, 10001}, {43, 1}};
    for (bool randomized : {false, true}) {
        for (auto [u, s] : pairs) {
            SelectionSettings set{u, s, randomized, fixtureQuota()};
            std::vector<Row> drawn = drawSoal(bank, set, true, tipeOf);
            out << "# ujian " << u << " siswa " << s << (randomized ? " randomized" : " in order") << "\n";
            out << "soal:";
            for (const Row& r : drawn) out << " " << r.id;
            out << "\n";
            // One shuffle serves the whole attempt, so the option order of a question depends on
            // the questions before it. Creating it inside the loop would restart the draws for
            // each question and change the text.
            OpsiShuffle shuffle(selectionSeed(u, s));
            for (const Row& r : drawn) {
                if (!shufflesOpsi(r.tipe)) continue;
                out << "opsi " << r.id << ":";
                for (const std::string& k : shuffle.order(opsiKeys(r.opsi))) out << " " << k;
                out << "\n";
            }
        }
    }
    return out.str();
}

std::vector<int> ids(const std::vector<Row>& rows) {
    std::vector<int> out;
    for (const Row& r : rows) out.push_back(r.id);
    return out;
}

// A type that was not drawn gets no entry. The tests therefore prove absence with count(), since
// operator[] would insert a zero.
std::map<std::string, int> countByType(const std::vector<Row>& rows) {
    std::map<std::string, int> out;
    for (const Row& r : rows) ++out[r.tipe];
    return out;
}

}  // namespace

TEST(SoalRandom, IsSplitMix64) {
    // Published first outputs of SplitMix64 from state 0.
    SoalRandom g(0);
    EXPECT_EQ(g.next(), 0xE220A8397B1DCDAFULL);
    EXPECT_EQ(g.next(), 0x6E789E6AA1B965F4ULL);
    EXPECT_EQ(g.next(), 0x06C45D188009454FULL);
}

TEST(SoalRandom, BelowStaysInRange) {
    SoalRandom g(99);
    // Bound 1 leaves 0 as the only valid answer, the smallest case of the range rule.
    for (std::uint64_t bound = 1; bound <= 50; ++bound)
        for (int i = 0; i < 200; ++i) ASSERT_LT(g.below(bound), bound);
    // A bound just above half the range refuses almost half of the outputs
    // and must still answer in range.
    const std::uint64_t big = (1ULL << 63) + 12345;
    // 2^64 holds one full block of this bound, and the remaining 2^63 - 12345 outputs are the ones
    // to refuse.
    for (int i = 0; i < 50; ++i) ASSERT_LT(g.below(big), big);
}

TEST(SoalRandom, ShuffleOfShortListsTakesNoDraw) {
    SoalRandom a(5), b(5);
    std::vector<int> empty, one{7};
    fisherYates(empty, a);
    fisherYates(one, a);
    EXPECT_EQ(one, std::vector<int>{7});
    // Both generators started from seed 5, so equal next outputs show that the two shuffles left
    // the state of a untouched.
    EXPECT_EQ(a.next(), b.next());
}

TEST(SelectSoal, CountAndGenerator) {
    const std::vector<int> pool{1, 2, 3, 4, 5};
    // A count of zero or less means no limit, and a null generator keeps the pool's order.
    EXPECT_EQ(selectSoal(pool, 0, nullptr), pool);
    EXPECT_EQ(selectSoal(pool, -3, nullptr), pool);
    EXPECT_EQ(selectSoal(pool, 3, nullptr), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(selectSoal(pool, 9, nullptr), pool);

    SoalRandom g(11);
    std::vector<int> all = selectSoal(pool, 9, &g);
    // Comparing multisets ignores the order but still catches a question that is lost or drawn
    // twice.
    EXPECT_EQ(std::multiset<int>(all.begin(), all.end()), std::multiset<int>(pool.begin(), pool.end()));
    SoalRandom g2(11);
    std::vector<int> three = selectSoal(pool, 3, &g2);
    EXPECT_EQ(three, std::vector<int>(all.begin(), all.begin() + 3));  // the same full shuffle, cut
    EXPECT_EQ(pool, (std::vector<int>{1, 2, 3, 4, 5}));
}

TEST(Selection, InOrderTakesFirstOfEachTypeAndEveryBenar) {
    const std::vector<Row> bank = fixtureBank();
    SelectionSettings s{1, 1, false, fixtureQuota()};
    std::vector<Row> drawn = drawSoal(bank, s, true, tipeOf);
    std::vector<int> expected;
    std::map<std::string, int> taken;
    for (const Row& r : bank) {
        int q = fixtureQuota().of(r.tipe);
        // The expected ids come from a plain walk over the bank. For pg it keeps 10, 16, 25, 40
        // and 46 and skips the later ones, while benar passes whatever its count.
        if (r.tipe == "benar" || (q > 0 && taken[r.tipe] < q)) {
            ++taken[r.tipe];
            expected.push_back(r.id);
        }
    }
    // Vectors are compared, so the drawn questions must also stay in bank order and not be grouped
    // by type.
    EXPECT_EQ(ids(drawn), expected);
    auto counts = countByType(drawn);
    EXPECT_EQ(counts["pg"], 5);
    EXPECT_EQ(counts["benar"], 3);
    EXPECT_EQ(counts.count("menjodohkan"), 0u);
    EXPECT_EQ(counts.count("xyz"), 0u);
    // The same for every student and without the delivery shuffle.
    EXPECT_EQ(ids(drawSoal(bank, SelectionSettings{9, 77, false, fixtureQuota()}, false, tipeOf)), expected);
}

TEST(Selection, RandomizedHonoursQuotasAndTakesEveryBenar) {
    const std::vector<Row> bank = fixtureBank();
    auto pool = countByType(bank);
    SelectionSettings s{7, 345, true, fixtureQuota()};
    auto counts = countByType(drawSoal(bank, s, true, tipeOf));
    EXPECT_EQ(counts["pg"], 5);
    EXPECT_EQ(counts["pgk"], 2);
    EXPECT_EQ(counts["essay"], 1);
    EXPECT_EQ(counts["isian"], 2);
    EXPECT_EQ(counts["matriks"], 1);
    EXPECT_EQ(counts["benar"], pool["benar"]);
    EXPECT_EQ(counts.count("menjodohkan"), 0u);
    EXPECT_EQ(counts.count("xyz"), 0u);

    // A quota above the pool shows the whole pool.
    SoalQuota big = fixtureQuota();
    big.pgk = 100;
    auto all = countByType(drawSoal(bank, SelectionSettings{7, 345, true, big}, true, tipeOf));
    // Only 6 pgk rows exist, so a quota of 100 gives 6 without repeats or an error.
    EXPECT_EQ(all["pgk"], pool["pgk"]);
}

TEST(Selection, RandomizedIsStableAndTheEngineDrawsTheSameSet) {
    const std::vector<Row> bank = fixtureBank();
    SelectionSettings s{3, 21, true, fixtureQuota()};
    std::vector<int> first = ids(drawSoal(bank, s, true, tipeOf));
    EXPECT_EQ(ids(drawSoal(bank, s, true, tipeOf)), first);
    std::vector<int> engine = ids(drawSoal(bank, s, false, tipeOf));
    // The draw without the delivery shuffle may list the questions in another order, so only the
    // sets have to agree.
    EXPECT_EQ(std::set<int>(engine.begin(), engine.end()), std::set<int>(first.begin(), first.end()));

    SelectionSettings other{3, 22, true, fixtureQuota()};
    // Vectors are compared here, so a different order alone would satisfy this check.
    EXPECT_NE(ids(drawSoal(bank, other, true, tipeOf)), first);
}

TEST(Selection, EmptyBankAndUnknownTypesDrawNothing) {
    SelectionSettings s{1, 1, true, fixtureQuota()};
    EXPECT_TRUE(drawSoal(std::vector<Row>{}, s, true, tipeOf).empty());
    // Type codes are matched by case: "PG" is as unknown as "xyz", in both modes.
    std::vector<Row> odd{{1, "xyz", nullptr}, {2, "PG", nullptr}};
    EXPECT_TRUE(drawSoal(odd, s, true, tipeOf).empty());
    s.randomized = false;
    EXPECT_TRUE(drawSoal(odd, s, true, tipeOf).empty());
}

TEST(OpsiShuffle, SortsKeysFirstAndSharesOneGenerator) {
    OpsiShuffle a(selectionSeed(5, 6)), b(selectionSeed(5, 6));
    std::vector<std::string> fromSorted = a.order({"a", "b", "c", "d"});
    std::vector<std::string> fromMixed = b.order({"d", "b", "a", "c"});
    // Equal seeds and the same labels in another order must give one result, so the order in which
    // options are stored cannot affect a student's view.
    EXPECT_EQ(fromSorted, fromMixed);
    EXPECT_EQ(std::set<std::string>(fromSorted.begin(), fromSorted.end()),
              (std::set<std::string>{"a", "b", "c", "d"}));

    // A question without options takes no draw from the shared generator.
    OpsiShuffle c(selectionSeed(5, 6)), d(selectionSeed(5, 6));
    EXPECT_TRUE(c.order({}).empty());
    // c has already handled an empty list and d has not, so equal orders show that no draw was
    // spent on it.
    EXPECT_EQ(c.order({"a", "b", "c"}), d.order({"a", "b", "c"}));

    EXPECT_TRUE(opsiKeys(nlohmann::json(nullptr)).empty());
    EXPECT_TRUE(opsiKeys(nlohmann::json::array({"a"})).empty());
    nlohmann::ordered_json ordered = {{"c", 1}, {"a", 2}};
    OpsiShuffle e(1), f(1);
    // The ordered object yields c before a, and sorting inside order() brings both sides to the
    // same start.
    EXPECT_EQ(e.order(opsiKeys(ordered)), f.order({"a", "c"}));
}

TEST(SelectionGolden, SeedToSelectionAndOptionOrder) {
    std::string actual = describe();
    // Only the exact value 1 rewrites the file, and the test then reports a skip, so a
    // regenerating run is not taken for a passed comparison.
    if (const char* up = std::getenv("KELVARA_UPDATE_GOLDEN"); up && std::string(up) == "1") {
        std::ofstream(goldenPath(), std::ios::binary) << actual;
        GTEST_SKIP() << "golden file written";
    }
    // Reading and writing both use binary mode, so line endings are compared byte for byte on each
    // platform.
    std::ifstream in(goldenPath(), std::ios::binary);
    ASSERT_TRUE(in) << "missing " << goldenPath();
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(actual, expected.str());
}
