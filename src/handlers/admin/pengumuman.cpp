/*
 * Holds one announcement in process memory, so a restart drops it and a new broadcast replaces the
 * old one. The POST handler goes through setPengumuman, which stamps an id and an expiry time; the
 * GET handler goes through readActivePengumuman, which clears an expired entry as it reads. Both
 * take the time from now(), so a replaced clock steers them together. The announcement and the
 * clock each have their own mutex.
 */
#include "handlers/admin/pengumuman.h"

#include <algorithm>
#include <mutex>

#include "handlers/admin/privilege.h"
#include "handlers/routes.h"
#include "web/bind.h"
#include "web/http.h"

void broadcastPengumuman(web::Context& c);
void getPengumumanAktif(web::Context& c);

void RegisterPengumumanRoutes(web::Group& g) { g.post("/pengumuman", broadcastPengumuman); }

void RegisterPengumumanSiswaRoutes(web::Group& g) { g.get("/pengumuman", getPengumumanAktif); }

namespace {

std::mutex clockMu;
PengumumanClock clockOverride;

std::chrono::system_clock::time_point now() {
    // The clock is copied under the lock and called outside it, so a clock that itself calls
    // setPengumumanClock cannot deadlock.
    PengumumanClock clock;
    {
        std::lock_guard lk(clockMu);
        clock = clockOverride;
    }
    return clock ? clock() : std::chrono::system_clock::now();
}

web::Json toJson(const Pengumuman& p) { return web::Json{{"id", p.ID}, {"pesan", p.Pesan}}; }

}  // namespace

PengumumanState& pengumumanState() {
    static PengumumanState st;
    return st;
}

void setPengumumanClock(PengumumanClock clock) {
    std::lock_guard lk(clockMu);
    clockOverride = std::move(clock);
}

Pengumuman setPengumuman(std::string pesan) {
    auto t = now();
    std::int64_t id = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    auto& st = pengumumanState();
    // Locked before the id is settled, since it depends on the stored one: with 100 stored and a
    // clock reading 90, the new id is 101.
    std::unique_lock lk(st.pengumumanMutex);
    // Readers tell a new announcement by a larger id, even if the clock stalls or steps back.
    id = std::max(id, st.ActivePengumuman.ID + 1);
    st.ActivePengumuman = Pengumuman{id, std::move(pesan), t + kPengumumanLifetime};
    return st.ActivePengumuman;
}

std::optional<Pengumuman> readActivePengumuman() {
    auto& st = pengumumanState();
    Pengumuman p;
    {
        std::shared_lock lk(st.pengumumanMutex);
        p = st.ActivePengumuman;
    }
    if (p.ID == 0) return std::nullopt;
    // The exact expiry instant still counts as active.
    if (now() <= p.ExpiresAt) return p;
    std::unique_lock lk(st.pengumumanMutex);
    // A broadcast made since the copy stays.
    if (st.ActivePengumuman.ID == p.ID) st.ActivePengumuman = Pengumuman{};
    return std::nullopt;
}

void broadcastPengumuman(web::Context& c) {
    if (!checkPagePrivilege(c, "/admin/peserta-aktif")) return;
    auto body = c.jsonBody();
    std::string pesan;
    try {
        // A JSON null body passes and broadcasts an empty text.
        if (!body || !(body->is_object() || body->is_null())) throw web::BindError("body");
        if (body->is_object()) pesan = web::getString(*body, "pesan");
    } catch (const web::BindError&) {
        c.error(400, "Invalid request");
        return;
    }
    Pengumuman p = setPengumuman(std::move(pesan));
    c.json(200, web::Json{{"message", "Pengumuman berhasil disiarkan"}, {"data", toJson(p)}});
}

void getPengumumanAktif(web::Context& c) {
    auto p = readActivePengumuman();
    c.json(200, web::Json{{"data", p ? toJson(*p) : web::Json(nullptr)}});
}
