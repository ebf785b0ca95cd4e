// Files compiled into the executable (see cmake/embed.cmake).
#pragma once

#include <cstddef>
#include <string_view>

namespace web {

struct EmbeddedFile {
    const char* path;  // relative to the tree root, "/"-separated
    const unsigned char* data;
    std::size_t size;
    std::string_view bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

}  // namespace web

// Null-terminated tables generated at build time.
const web::EmbeddedFile* kelvara_frontend_files();
const web::EmbeddedFile* kelvara_migrations_files();
