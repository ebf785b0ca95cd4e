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
#include "xlsx_inspect.h"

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

using kt::withDeclaredSize;

}  // namespace zfx
