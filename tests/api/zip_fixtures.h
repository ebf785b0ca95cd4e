// ZIP archives for API tests: built with the server's own writer, read back
// with its reader, and made hostile by rewriting header fields.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "util/zip.h"

namespace zfx {

using Entries = std::vector<std::pair<std::string, std::string>>;

inline std::string archive(const Entries& entries) {
    util::zip::Writer w;
    for (const auto& [name, data] : entries) EXPECT_TRUE(w.add(name, data)) << name;
    auto bytes = w.finish();
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or("");
}

// Names and contents of every entry, in stored order.
inline Entries unpack(const std::string& bytes) {
    std::unique_ptr<util::zip::Reader> r;
    EXPECT_EQ(util::zip::Reader::open(bytes, {1000, 1 << 26, 1 << 27}, r), util::zip::Status::Ok);
    Entries out;
    if (!r) return out;
    for (std::size_t i = 0; i < r->entries().size(); ++i) {
        std::string data;
        EXPECT_EQ(r->read(i, data), util::zip::Status::Ok) << r->entries()[i].name;
        out.emplace_back(r->entries()[i].name, std::move(data));
    }
    return out;
}

inline std::uint32_t le32(const std::string& b, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(b[at + i]);
    return v;
}
inline void put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>((v >> (8 * i)) & 0xff);
}

// Rewrites the declared decompressed size of entry i (central directory and
// local header), as an archive crafted to look harmless or huge would.
inline std::string withDeclaredSize(std::string b, std::size_t i, std::uint32_t size) {
    std::size_t cd = b.find("PK\x01\x02");
    for (std::size_t k = 0; k < i; ++k) cd = b.find("PK\x01\x02", cd + 4);
    put32(b, cd + 24, size);
    put32(b, le32(b, cd + 42) + 22, size);
    return b;
}

}  // namespace zfx
