// Start-up: configuration, HTTP application, database, migrations, background
// work, routes, static mounts and the listening socket, in that order.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "config/console.h"
#include "db/pool.h"
#include "config/dbinit.h"
#include "config/env.h"
#include "config/heap.h"
#include "config/migrate.h"
#include "config/paths.h"
#include "handlers/globals.h"
#include "handlers/routes.h"
#include "handlers/staff_bootstrap.h"
#include "middleware/activity_tracker.h"
#include "middleware/auth.h"
#include "web/cors.h"
#include "config/embedded.h"
#include "exam/soal_cache.h"
#include "web/http.h"
#include "web/static.h"

namespace {

// Waits three seconds, so a message stays visible if the console closes with the process, then
// ends with status 1. std::exit doesn't unwind main, so locals such as app and pool are not
// destroyed.
[[noreturn]] void fatalExit() {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    std::exit(1);
}

std::string lower(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char may hold for non-ASCII bytes.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return s;
}

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// Listen failures, recognised by error code first and then by text.
[[noreturn]] void reportListenError(const std::system_error& e, const std::string& port) {
    // Lower-cased because the fragments passed to has() are in lower case. The text is the second
    // chance for errors whose code doesn't compare equal to the standard condition; the last
    // branch prints the original wording.
    std::string msg = lower(e.what());
    auto code = e.code();
    if (code == std::errc::address_in_use || has(msg, "address already in use") ||
        has(msg, "only one usage of each socket address")) {
        config::failure(fmt::format("PORT {} sudah digunakan oleh aplikasi lain!", port));
        config::hint(fmt::format("Hentikan proses di port {}, atau ganti APP_PORT di .env", port));
    } else if (code == std::errc::permission_denied || has(msg, "permission denied") ||
               has(msg, "access is denied")) {
        config::failure(fmt::format("Akses ditolak untuk port {}!", port));
        config::hint("Port di bawah 1024 butuh hak akses admin. Gunakan port >= 1024");
    } else if (code == std::errc::invalid_argument || has(msg, "invalid port") || has(msg, "invalid address")) {
        config::failure(fmt::format("Port '{}' tidak valid!", port));
        config::hint("Pastikan APP_PORT berisi angka antara 1-65535");
    } else {
        config::failure(fmt::format("Gagal menjalankan server: {}", e.what()));
    }
    fatalExit();
}

// APP_PORT must be a decimal port number.
bool parsePort(const std::string& s, std::uint16_t& out) {
    // Five digits at most keep v at or below 99999, so the sum can't overflow before the range
    // check. "65536" and "+80" fail, "08080" gives 8080, and out is written only on success.
    if (s.empty() || s.size() > 5) return false;
    unsigned v = 0;
    for (char ch : s) {
        if (ch < '0' || ch > '9') return false;
        v = v * 10 + static_cast<unsigned>(ch - '0');
    }
    if (v < 1 || v > 65535) return false;
    out = static_cast<std::uint16_t>(v);
    return true;
}

// Descriptors kept free beside the connections: the database pool, then
// spooled bodies, uploads, static files and logs with room to spare.
constexpr long long kFilesBesideConnections = 256;

// Must run after .env is loaded, since the sizes and timeouts come from settings. The port is left
// for main to fill in through parsePort.
web::ServerOptions serverOptions(long long openFiles) {
    using std::chrono::seconds;
    web::ServerOptions opt;
    opt.workerThreads = static_cast<unsigned>(config::envInt("HTTP_WORKERS", 256, 4, 4096));
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 2,
    // and 32 cores into 16.
    const long long cores = std::clamp<long long>(std::thread::hardware_concurrency(), 2, 16);
    opt.ioThreads = static_cast<unsigned>(config::envInt("HTTP_IO_THREADS", cores, 1, 64));
    opt.headTimeout = seconds(config::envInt("HTTP_HEAD_TIMEOUT", 15, 1, 3600));
    opt.idleTimeout = seconds(config::envInt("HTTP_IDLE_TIMEOUT", 75, 1, 86400));
    opt.bodyTimeout = seconds(config::envInt("HTTP_BODY_TIMEOUT", 30, 1, 3600));
    opt.writeTimeout = seconds(config::envInt("HTTP_WRITE_TIMEOUT", 60, 1, 3600));
    // Each connection needs a descriptor, so the default is what remains after the database pool
    // and the reserve. With 1024 open files and a pool of 50, say, that is 1024 - 50 - 256 = 718.
    // A low limit can make the difference negative, and the floor of 16 then applies.
    long long cap = std::max(16LL, openFiles - db::PoolLimits{}.maxConns - kFilesBesideConnections);
    opt.maxConnections = static_cast<std::size_t>(config::envInt("HTTP_MAX_CONNECTIONS", cap, 1, 1LL << 30));
    return opt;
}

}  // namespace

int main() {
    config::initBasePath();
    initHandlerGlobals();

    // 1. Banner
    config::printBanner();

    // 2. .env
    config::step("Memuat konfigurasi .env ...");
    std::string envPath = config::EnvPath();
    // Comes before the settings below are read, so values from the file can reach them. A missing
    // file is only a warning, as the process environment may hold the same settings.
    if (config::loadDotEnv(envPath)) {
        config::success("Konfigurasi .env dimuat dari " + envPath);
    } else {
        config::warning("File .env tidak ditemukan di " + envPath + ", menggunakan variabel lingkungan sistem");
    }
    config::configureHeap(std::thread::hardware_concurrency());
    // The setting is in megabytes and the cache limit in bytes: the default is shifted down by 20
    // bits and the result back up, so 64 becomes 67108864.
    soalCache().limit(static_cast<std::size_t>(config::envInt("SOAL_CACHE_MB", static_cast<long long>(kSoalCacheDefaultBytes >> 20), 0, 1 << 20)) << 20);
    middleware::initJwtKey();
    // Raised before the pool and the server are sized, because both take their share from this
    // number.
    const long long openFiles = config::raiseOpenFileLimit();

    // 3-4. HTTP application with its global middleware.
    std::string appHost = config::env("APP_HOST");
    config::step("Inisialisasi Boost.Beast ...");
    web::App app;
    app.enableCompression();
    app.enableAccessLog(web::defaultLogSkip);
    app.use(web::cors(appHost));
    app.enableRecovery();
    config::success("Boost.Beast siap");

    // 5. Database pool
    config::step("Menghubungkan ke database ...");
    // Owned by main and kept until it returns: the activity sync and the request middleware work
    // with this same pool through a reference and a raw pointer, so it must outlive server.run().
    std::unique_ptr<db::Pool> pool;
    try {
        pool = config::InitDB(openFiles);
    } catch (const std::exception&) {
        fatalExit();
    }

    // 6. Migrations
    config::step("Memeriksa migrasi database ...");
    try {
        // Runs before the first-admin step, the activity sync and the routes, which all work on
        // the migrated schema. A failed migration ends start-up instead of serving on a
        // half-updated database.
        config::RunAutoMigrations(*pool, config::embeddedMigrations());
    } catch (const std::exception& e) {
        config::failure(std::string("Migrasi gagal: ") + e.what());
        fatalExit();
    }
    ensureFirstAdmin(*pool);

    // 7. Background services
    config::step("Menjalankan background services ...");
    middleware::StartActivitySync(*pool);
    config::success("Sinkronisasi berjalan");

    // 8. The pool for every request.
    db::Pool* poolPtr = pool.get();
    // Installed ahead of the routes because handlers dereference c.db without a check. Without
    // c.next() the request would stop here.
    app.use([poolPtr](web::Context& c) {
        c.db = poolPtr;
        c.next();
    });

    // 9. Routes, in this order: the first match answers.
    app.post("/api/auth/admin/login", adminLogin);
    RegisterStudentsRoutes(app);
    RegisterAdminRoutes(app);
    // Ahead of RegisterAdminSiswaRoutes, so a fixed path added there under /api/admin/siswa would
    // win over /siswa/:id.
    RegisterSiswaExcelRoutes(app);
    RegisterUserExcelRoutes(app);
    RegisterAdminSiswaRoutes(app);
    RegisterExamRoutes(app);
    RegisterBankSoalRoutes(app);
    RegisterSoalRoutes(app);
    RegisterTokenRoutes(app);
    RegisterUploadRoutes(app);
    RegisterUploadSoalRoutes(app);
    RegisterLembagaRoutes(app);
    RegisterTampilanRoutes(app);
    RegisterKeamananRoutes(app);
    RegisterBackupRoutes(app);
    RegisterHapusDataRoutes(app);
    RegisterPrivilegeRoutes(app);
    RegisterPhotoRoutes(app);
    RegisterAIGenerateRoutes(app);
    RegisterAuditSoalRoutes(app);
    RegisterVostrelRoutes(app);

    // 10. Media directories.
    app.use("/storage", web::serveDirectory("/storage", config::UploadsPath()));
    app.use("/storage/template", web::serveDirectory("/storage/template", config::StoragePath({"template"})));

    // 11-12. The embedded web application, then the last-resort handler.
    app.use(web::serveEmbedded(kelvara_frontend_files()));
    app.use(web::webAppFallback(kelvara_frontend_files()));

    // 13. Listen.
    std::string portText = config::env("APP_PORT", "8080");
    web::ServerOptions opt = serverOptions(openFiles);
    // A bad APP_PORT is reported through the same function as a failed bind, with invalid_argument
    // selecting the port message. That call doesn't return, so opt.port is set from here on.
    if (!parsePort(portText, opt.port)) {
        reportListenError(std::system_error(std::make_error_code(std::errc::invalid_argument), "invalid port"),
                          portText);
    }
    web::Server server(app, opt);
    try {
        // Binding is separate from run() so that a port in use or denied is reported before the
        // ready line is printed.
        server.bind();
    } catch (const std::system_error& e) {
        reportListenError(e, portText);
    }
    std::printf("\n \xF0\x9F\x9A\x80 Server siap di http://localhost:\033[92m\033[1m%s\033[0m\n\n", portText.c_str());
    // Redirected output may be fully buffered; without the flush the ready line could stay unseen
    // while run() serves.
    std::fflush(stdout);
    server.run();
    return 0;
}
