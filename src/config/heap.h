// The shape of the heap for a server of many threads whose large pieces of
// memory (reply texts, query results) live for one request.
#pragma once

namespace config {

// Call before the first threads start, once the .env file is loaded.
//
// glibc gives threads that meet on an arena's lock arenas of their own, up to
// eight per core, and each arena keeps the free memory of the largest work
// done on it: with hundreds of request threads the process grows by the peak
// of every arena. At most as many threads run at once as there are cores, so
// the arenas are capped at that (`MALLOC_ARENA_MAX`, default the cores).
//
// Blocks from 128 KiB up are mapped on their own and given back when freed.
// glibc would otherwise raise that bound to the size of each such block freed
// (up to 32 MiB), after which blocks that large stay in the arenas once the
// request is over. `MALLOC_MMAP_THRESHOLD_` or GLIBC_TUNABLES, when set, are
// left to glibc.
void configureHeap(unsigned cores);

}  // namespace config
