/*
 * Finds media URLs in question HTML by pattern rather than by parsing the markup, with one RE2
 * that is compiled on first use and then shared. soalMediaURLs applies it to each text part in
 * turn, so order and repeats are kept.
 */
#include "util/media_refs.h"

#include <re2/re2.h>

#include <nlohmann/json.hpp>

namespace util {

namespace {
const RE2& mediaSrcPattern() {
    static const RE2 re = [] {
        RE2::Options opt;
        opt.set_case_sensitive(false);
        // Bytes, not UTF-8: a URL with any bytes is taken as it stands.
        opt.set_encoding(RE2::Options::EncodingLatin1);
        opt.set_log_errors(false);
        return RE2(R"re(<(?:img|audio|video|source)[^>]*src=["']([^"']+)["'])re", opt);
    }();
    return re;
}
}  // namespace

std::vector<std::string> extractImageURLsFromHTML(std::string_view html) {
    std::vector<std::string> out;
    re2::StringPiece input(html.data(), html.size());
    // url only points into html, so each match is copied; input moves past it, which ends the
    // loop.
    re2::StringPiece url;
    while (RE2::FindAndConsume(&input, mediaSrcPattern(), &url)) out.emplace_back(url.data(), url.size());
    return out;
}

std::vector<std::string> soalMediaURLs(std::string_view pertanyaan, const std::optional<std::string>& pembahasan,
                                       const std::optional<std::string>& opsiText) {
    std::vector<std::string> out = extractImageURLsFromHTML(pertanyaan);
    auto append = [&](std::string_view html) {
        for (auto& u : extractImageURLsFromHTML(html)) out.push_back(std::move(u));
    };
    if (pembahasan) append(*pembahasan);
    if (opsiText && !opsiText->empty()) {
        // Exceptions are off: damaged JSON gives a discarded value, which is no object and adds
        // nothing.
        auto opsi = nlohmann::ordered_json::parse(*opsiText, nullptr, false);
        if (opsi.is_object()) {
            // One value that is not a string, as in {"a": "x", "b": 1}, leaves out the URLs of all
            // options.
            bool allText = true;
            for (const auto& v : opsi)
                if (!v.is_string()) allText = false;
            if (allText)
                for (const auto& v : opsi) append(v.get<std::string>());
        }
    }
    return out;
}

}  // namespace util
