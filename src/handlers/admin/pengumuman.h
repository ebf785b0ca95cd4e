// The one active announcement broadcast to students' exam pages, kept in
// memory for 60 seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <string>

struct Pengumuman {
    std::int64_t ID = 0;  // broadcast time in Unix nanoseconds; 0 = none
    std::string Pesan;
    std::chrono::system_clock::time_point ExpiresAt;
};

inline constexpr std::chrono::seconds kPengumumanLifetime{60};

struct PengumumanState {
    std::shared_mutex pengumumanMutex;
    Pengumuman ActivePengumuman;
};
PengumumanState& pengumumanState();

// The clock the announcement reads; tests replace it (nullptr restores the
// system clock).
using PengumumanClock = std::function<std::chrono::system_clock::time_point()>;
void setPengumumanClock(PengumumanClock clock);

// Replaces the active announcement and returns the one it set.
Pengumuman setPengumuman(std::string pesan);
// The active announcement, or nullopt; an expired one is cleared.
std::optional<Pengumuman> readActivePengumuman();
