// Exam token codes: the alphabet, the form, and a draw without modulo bias.
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <set>

#include "util/token_code.h"

TEST(TokenCode, AlphabetIsThirtyDistinctReadableCharacters) {
    std::set<char> chars(util::kTokenAlphabet.begin(), util::kTokenAlphabet.end());
    EXPECT_EQ(util::kTokenAlphabet.size(), 30u);
    EXPECT_EQ(chars.size(), 30u);
    for (char ch : {'I', 'O', 'Z', '0', '1', '2'}) EXPECT_EQ(chars.count(ch), 0u) << ch;
}

TEST(TokenCode, EveryByteMapsEvenlyOrIsRefused) {
    // Over all 256 byte values, each index below n must come out exactly
    // 256 / n times (rounded down) and the rest must be refused.
    for (unsigned n : {1u, 2u, 3u, 7u, 30u, 100u, 129u, 255u, 256u}) {
        std::map<unsigned, int> hits;
        int refused = 0;
        for (int b = 0; b < 256; ++b) {
            auto i = util::indexFromByte(static_cast<std::uint8_t>(b), n);
            if (!i) {
                ++refused;
                continue;
            }
            ASSERT_LT(*i, n);
            ++hits[*i];
        }
        EXPECT_EQ(hits.size(), n) << n;
        for (const auto& [i, count] : hits) EXPECT_EQ(count, static_cast<int>(256 / n)) << "n=" << n << " i=" << i;
        EXPECT_EQ(refused, static_cast<int>(256 % n)) << n;
    }
}

TEST(TokenCode, RefusesRangesOutsideOneByte) {
    EXPECT_THROW(util::indexFromByte(0, 0), std::invalid_argument);
    EXPECT_THROW(util::indexFromByte(0, 257), std::invalid_argument);
}

TEST(TokenCode, TokensAreFiveAlphabetCharacters) {
    for (int i = 0; i < 1000; ++i) {
        std::string t = util::generateToken5Char();
        ASSERT_EQ(t.size(), 5u);
        for (char ch : t) ASSERT_NE(util::kTokenAlphabet.find(ch), std::string_view::npos) << t;
    }
}

TEST(TokenCode, CharactersAreUniformlyDistributed) {
    // Chi-square over the 30 characters of 30,000 tokens (150,000 draws),
    // 29 degrees of freedom; 80 lies far in the tail (p < 1e-6) for a fair
    // draw, while a plain "byte % 30" would exceed it by far.
    std::array<long, 30> counts{};
    const int tokens = 30000;
    for (int i = 0; i < tokens; ++i)
        for (char ch : util::generateToken5Char()) ++counts[util::kTokenAlphabet.find(ch)];
    double expected = tokens * 5.0 / 30.0;
    double chi2 = 0;
    for (long c : counts) chi2 += (c - expected) * (c - expected) / expected;
    EXPECT_LT(chi2, 80.0);
}

TEST(TokenCode, ByteModuloWouldFailTheSameBound) {
    // The bound above is tight enough to catch the bias it guards against:
    // byte % 30 over a uniform byte stream gives the first 16 characters
    // 9/256 each and the others 8/256.
    std::array<double, 30> p{};
    for (int b = 0; b < 256; ++b) p[b % 30] += 1.0 / 256;
    const double draws = 150000;
    double chi2 = 0;
    for (double pi : p) {
        double observed = pi * draws, expected = draws / 30;
        chi2 += (observed - expected) * (observed - expected) / expected;
    }
    EXPECT_GT(chi2, 80.0);
}
