// Pictures read back in tests: size and loader through libvips, and the
// quality a JPEG was written at, from its quantisation table.
#pragma once

#include <string>

namespace kt {

struct PictureInfo {
    int width = 0;
    int height = 0;
    std::string loader;  // libvips loader name, "" when the bytes are no picture
};
PictureInfo inspectPicture(const std::string& bytes);

// The first (DC) entry of the JPEG's first quantisation table; 0 when none.
int jpegLumaDC(const std::string& bytes);
// That entry as libjpeg derives it from the standard table for a quality.
int expectedLumaDC(int quality);

// A picture of a smooth gradient in the format of the suffix (".png",
// ".jpg[Q=90]", ".gif", ".webp", ...).
std::string makePicture(int w, int h, const std::string& suffix);

}  // namespace kt
