// Token passes: a student whose exam token was accepted by the token check
// may start that exam (when it needs a token) for the next 10 minutes.
// Kept in memory only; a restart forgets them and the student checks again.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <utility>

inline constexpr std::chrono::minutes kTokenPassLifetime{10};

// The store itself, with the clock passed in so its rules can be tested.
class TokenPassStore {
public:
    using Clock = std::chrono::steady_clock;

    void remember(int siswaID, int ujianID, Clock::time_point now);
    bool valid(int siswaID, int ujianID, Clock::time_point now) const;
    void forget(int siswaID, int ujianID);
    std::size_t size() const;

private:
    mutable std::mutex mu_;
    std::map<std::pair<int, int>, Clock::time_point> expiry_;  // (siswa, ujian) → end of the pass
};

// The process-wide store.
TokenPassStore& tokenPasses();

// Called by the token check when it answers valid for this student and exam.
void rememberTokenPass(int siswaID, int ujianID);
// Called by the exam start before a new attempt of an exam with use_token.
bool tokenPassValid(int siswaID, int ujianID);
