/*
 * Keeps an end time per student and exam pair behind one mutex. The free functions at the end
 * supply the current steady-clock time to a single shared store.
 */
#include "exam/token_pass.h"

void TokenPassStore::remember(int siswaID, int ujianID, Clock::time_point now) {
    std::lock_guard lock(mu_);
    // Drop what has run out, so the map stays as small as the live passes.
    for (auto it = expiry_.begin(); it != expiry_.end();) {
        if (it->second <= now)
            it = expiry_.erase(it);
        else
            ++it;
    }
    // Assignment restarts the lifetime of an existing pass instead of adding to it.
    expiry_[{siswaID, ujianID}] = now + kTokenPassLifetime;
}

bool TokenPassStore::valid(int siswaID, int ujianID, Clock::time_point now) const {
    std::lock_guard lock(mu_);
    auto it = expiry_.find({siswaID, ujianID});
    // The end itself is excluded, matching the sweep in remember: a pass given at minute 0 fails
    // at exactly minute 10.
    return it != expiry_.end() && now < it->second;
}

void TokenPassStore::forget(int siswaID, int ujianID) {
    std::lock_guard lock(mu_);
    expiry_.erase({siswaID, ujianID});
}

std::size_t TokenPassStore::size() const {
    std::lock_guard lock(mu_);
    return expiry_.size();
}

TokenPassStore& tokenPasses() {
    static TokenPassStore store;
    return store;
}

void rememberTokenPass(int siswaID, int ujianID) {
    tokenPasses().remember(siswaID, ujianID, TokenPassStore::Clock::now());
}

bool tokenPassValid(int siswaID, int ujianID) {
    return tokenPasses().valid(siswaID, ujianID, TokenPassStore::Clock::now());
}
