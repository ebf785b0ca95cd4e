/*
 * Sets glibc's arena cap and mmap threshold through mallopt, leaving each alone when
 * GLIBC_TUNABLES names it.
 */
#include "config/heap.h"

#include <malloc.h>

#include <cstdlib>
#include <string_view>

#include "config/env.h"

namespace config {

namespace {

constexpr int kMmapThreshold = 128 * 1024;

bool tunableSet(std::string_view name) {
    const char* t = std::getenv("GLIBC_TUNABLES");
    return t != nullptr && std::string_view(t).find(name) != std::string_view::npos;
}

}  // namespace

// Zero cores count as one. A malformed MALLOC_ARENA_MAX, or one outside 1 to 1024, gives way to
// the core count.
void configureHeap(unsigned cores) {
    if (!tunableSet("glibc.malloc.arena_max"))
        mallopt(M_ARENA_MAX, static_cast<int>(envInt("MALLOC_ARENA_MAX", cores ? cores : 1, 1, 1024)));
    if (std::getenv("MALLOC_MMAP_THRESHOLD_") == nullptr && !tunableSet("glibc.malloc.mmap_threshold"))
        mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
}

}  // namespace config
