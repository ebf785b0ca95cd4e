// Files compiled into the executable (see cmake/embed.cmake): the migration
// scripts and the built web application.
#pragma once

#include <cstddef>
#include <string_view>

namespace config {

struct EmbeddedFile {
    const char* path;  // relative to the tree root, "/"-separated
    const unsigned char* data;
    std::size_t size;
    std::string_view bytes() const { return {reinterpret_cast<const char*>(data), size}; }
};

}  // namespace config

// Null-terminated tables generated at build time.
const config::EmbeddedFile* kelvara_frontend_files();
const config::EmbeddedFile* kelvara_migrations_files();
