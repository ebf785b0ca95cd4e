/*
 * Turns a list of type codes into the indexes of the questions one student gets. Without
 * randomizing, one pass in input order counts each type against its quota. Otherwise a single
 * generator seeded from exam and student spends its draws type by type, so changing one pool's
 * size or quota can shift the draws of later types.
 */
#include "exam/soal_selection.h"

int SoalQuota::of(std::string_view tipe) const {
    if (tipe == "pg") return pg;
    if (tipe == "pgk") return pgk;
    if (tipe == "essay") return essay;
    if (tipe == "isian") return isian;
    if (tipe == "matriks") return matriks;
    if (tipe == "menjodohkan") return menjodohkan;
    return -1;
}

std::vector<std::size_t> drawSoalIndexes(const std::vector<std::string_view>& tipes, const SelectionSettings& s,
                                         bool deliveryOrder) {
    std::vector<std::size_t> out;
    if (!s.randomized) {
        std::array<int, kSoalTypes.size()> taken{};
        for (std::size_t i = 0; i < tipes.size(); ++i) {
            if (tipes[i] == "benar") {
                out.push_back(i);
                continue;
            }
            for (std::size_t t = 0; t < kSoalTypes.size(); ++t) {
                if (tipes[i] != kSoalTypes[t]) continue;
                // With a quota of 2 and codes pg, essay, pg, pg, indexes 0 and 2 are taken for
                // "pg" and 3 is passed over.
                if (taken[t] < s.quota.of(kSoalTypes[t])) {
                    ++taken[t];
                    out.push_back(i);
                }
                break;
            }
        }
        return out;
    }

    SoalRandom g(selectionSeed(s.ujianID, s.siswaID));
    for (std::string_view tipe : kSoalTypes) {
        std::vector<std::size_t> pool;
        for (std::size_t i = 0; i < tipes.size(); ++i)
            if (tipes[i] == tipe) pool.push_back(i);
        if (tipe == "benar") {
            out.insert(out.end(), pool.begin(), pool.end());
            continue;
        }
        int quota = s.quota.of(tipe);
        // Zero must stop here, because selectSoal reads a count of 0 as the whole pool.
        if (quota <= 0 || pool.empty()) continue;
        std::vector<std::size_t> drawn = selectSoal(pool, quota, &g);
        out.insert(out.end(), drawn.begin(), drawn.end());
    }
    if (deliveryOrder) fisherYates(out, g);
    return out;
}

bool shufflesOpsi(std::string_view tipe) { return tipe == "pg" || tipe == "pgk"; }

std::vector<std::string> OpsiShuffle::order(std::vector<std::string> keys) {
    // Sorting first makes the shuffle independent of the order in which the keys arrive.
    std::sort(keys.begin(), keys.end());
    fisherYates(keys, g_);
    return keys;
}
