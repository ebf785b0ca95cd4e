// Media URLs referenced from question HTML.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// The quoted src value of every img, audio, video and source tag, in text
// order and with repeats (tag names in any letter case; any "src=" after the
// tag name counts, data-src included).
std::vector<std::string> extractImageURLsFromHTML(std::string_view html);

// The media URLs of one question: its text, then its explanation, then each
// option value when opsi (stored JSON text) is an object of strings only.
std::vector<std::string> soalMediaURLs(std::string_view pertanyaan, const std::optional<std::string>& pembahasan,
                                       const std::optional<std::string>& opsiText);

}  // namespace util
