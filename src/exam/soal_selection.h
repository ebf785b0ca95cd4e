// Per-student question selection: which of a bank's active questions a
// student is shown, in which order, and the order of the options of choice
// questions. The result depends only on the exam, the student, the exam's
// random switch, the bank's quotas and its active questions in ascending id,
// so the exam page and the score engine draw the same set on every call, in
// every process and build. Nothing here may change once exams have been
// taken: re-scoring a past attempt draws its questions again.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// SplitMix64 (Steele, Lea and Flood, 2014), written out so that no standard
// library's generator or distribution decides the draw:
//   state += 0x9E3779B97F4A7C15
//   z = state
//   z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9
//   z = (z ^ (z >> 27)) * 0x94D049BB133111EB
//   output z ^ (z >> 31)
// all in unsigned 64-bit arithmetic; the seed is the initial state.
class SoalRandom {
public:
    explicit SoalRandom(std::int64_t seed) : state_(static_cast<std::uint64_t>(seed)) {}

    std::uint64_t next() {
        state_ += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }

    // Uniform in [0, bound) for bound >= 1. Outputs below 2^64 mod bound are
    // refused and drawn again; the remaining range is a whole multiple of
    // bound, so the remainder carries no bias.
    std::uint64_t below(std::uint64_t bound) {
        const std::uint64_t threshold = (0 - bound) % bound;
        for (;;) {
            std::uint64_t r = next();
            if (r >= threshold) return r % bound;
        }
    }

private:
    std::uint64_t state_;
};

// Fisher–Yates: for i from n−1 down to 1, j uniform in [0, i], swap i and j.
// Lists of 0 or 1 entries take no draw.
template <class T>
void fisherYates(std::vector<T>& v, SoalRandom& g) {
    for (std::size_t i = v.size(); i-- > 1;) {
        std::size_t j = static_cast<std::size_t>(g.below(static_cast<std::uint64_t>(i) + 1));
        std::swap(v[i], v[j]);
    }
}

// The type codes the selection knows, in the order it walks them.
inline constexpr std::array<std::string_view, 7> kSoalTypes = {"pg",     "pgk",     "essay",      "isian",
                                                               "benar",  "matriks", "menjodohkan"};

// The bank's per-type quotas that limit a student's questions ("benar" has
// none: every active true/false question is shown).
struct SoalQuota {
    int pg = 0, pgk = 0, essay = 0, isian = 0, matriks = 0, menjodohkan = 0;
    // The quota of a limited type; -1 for "benar" and unknown codes.
    int of(std::string_view tipe) const;
};

struct SelectionSettings {
    std::int64_t ujianID = 0;
    std::int64_t siswaID = 0;
    bool randomized = false;
    SoalQuota quota;
};

// exam id × 10000 + student row id.
inline std::int64_t selectionSeed(std::int64_t ujianID, std::int64_t siswaID) { return ujianID * 10000 + siswaID; }

// count <= 0: the pool itself. Otherwise a copy of the pool, shuffled with g
// when one is given, cut to its first min(count, size) entries.
template <class T>
std::vector<T> selectSoal(const std::vector<T>& pool, int count, SoalRandom* g) {
    if (count <= 0) return pool;
    std::vector<T> out = pool;
    if (g) fisherYates(out, *g);
    if (out.size() > static_cast<std::size_t>(count)) out.resize(static_cast<std::size_t>(count));
    return out;
}

// The drawn questions as indexes into `tipes`, the type codes of the bank's
// active questions in ascending id. Randomized: each limited type's pool in
// kSoalTypes order is shuffled and cut to its quota, every "benar" question
// is taken in id order without a draw; deliveryOrder adds the final shuffle
// of the whole selection (the score engine skips it: it changes only the
// order). Not randomized: ascending id, the first quota-many of each limited
// type and every "benar" question.
std::vector<std::size_t> drawSoalIndexes(const std::vector<std::string_view>& tipes, const SelectionSettings& s,
                                         bool deliveryOrder);

// drawSoalIndexes over rows; tipeOf(row) gives the row's type code.
template <class Row, class TipeOf>
std::vector<Row> drawSoal(const std::vector<Row>& rows, const SelectionSettings& s, bool deliveryOrder,
                          TipeOf tipeOf) {
    std::vector<std::string_view> tipes;
    tipes.reserve(rows.size());
    for (const Row& r : rows) tipes.push_back(std::string_view(tipeOf(r)));
    std::vector<Row> out;
    for (std::size_t i : drawSoalIndexes(tipes, s, deliveryOrder)) out.push_back(rows[i]);
    return out;
}

// Whether a question type gets a shuffled option order ("pg", "pgk").
bool shufflesOpsi(std::string_view tipe);

// Option order of the drawn "pg"/"pgk" questions. One instance serves all
// questions of one payload, asked in delivery order, since each question's
// order depends on the draws before it.
class OpsiShuffle {
public:
    explicit OpsiShuffle(std::int64_t seed) : g_(seed + 1) {}
    // The option keys sorted bytewise, then shuffled.
    std::vector<std::string> order(std::vector<std::string> keys);

private:
    SoalRandom g_;
};

// The keys of an opsi object (nlohmann::json or ordered_json); none when it is
// not an object.
template <class J>
std::vector<std::string> opsiKeys(const J& opsi) {
    std::vector<std::string> keys;
    if (!opsi.is_object()) return keys;
    for (auto it = opsi.begin(); it != opsi.end(); ++it) keys.push_back(it.key());
    return keys;
}
