// Self-update: ask the vendor's endpoint for a newer release, then replace
// the executable with the download the latest check named and restart.
//
// The protocol carries no checksum or signature, so what guards the download
// is the transport and the file itself: https with a verified certificate,
// only the address of the latest check, time-outs and a size cap, and an
// executable of this build's platform before anything is replaced.
#include <curl/curl.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "config/console.h"
#include "config/env.h"
#include "config/paths.h"
#include "db/pool.h"
#include "handlers/maintenance/app_version.h"
#include "handlers/routes.h"
#include "util/curl_easy.h"
#include "web/bind.h"
#include "web/http.h"

// Two handlers work as a pair: checkUpdate stores the endpoint's answer in latestUpdateInfo, and
// executeUpdate accepts a download address only if it equals the stored one, so a check has to
// come first. The download goes from libcurl through writeToFile into a StagedFile beside the
// running executable, passes the status and ELF header tests, and is renamed over the executable.
// Until that rename a failure leaves the installed program untouched and the staged file is
// removed on return. Afterwards restartLater starts the new image from a detached thread.
extern char** environ;

void checkUpdate(web::Context& c);
void executeUpdate(web::Context& c);

void RegisterUpdateRoutes(web::Group& g) {
    g.get("/system/check-update", checkUpdate);
    g.post("/system/execute-update", executeUpdate);
}

namespace {

#if defined(__linux__)
constexpr const char* kBuildOS = "linux";
#else
#error "unsupported operating system"
#endif
#if defined(__x86_64__)
// Sent as the arch parameter of the check and named in the reply when a download is for another
// platform; it must change together with kElfMachine, which is what the header test compares.
constexpr const char* kBuildArch = "amd64";
constexpr unsigned kElfMachine = 62;  // EM_X86_64
#elif defined(__aarch64__)
constexpr const char* kBuildArch = "arm64";
constexpr unsigned kElfMachine = 183;  // EM_AARCH64
#else
#error "unsupported processor"
#endif

// Sent as instance_id when the lembaga row is absent or the query throws. A row whose uuid is NULL
// yields an empty instance_id instead, because of the COALESCE below.
constexpr const char* kZeroUUID = "00000000-0000-0000-0000-000000000000";
constexpr const char* kLembagaSQL = "SELECT COALESCE(nama, ''), COALESCE(uuid::text, '') FROM lembaga WHERE id = 1";

constexpr std::chrono::seconds kCheckTimeout{10};
// 1 MiB, 1048576 bytes: a reply of exactly that size still passes, one byte more aborts the
// transfer.
constexpr std::size_t kCheckReplyCap = 1 << 20;
constexpr std::chrono::seconds kDownloadConnectTimeout{30};
constexpr std::chrono::minutes kDownloadTimeout{10};
// 512 MiB, 536870912 bytes. The LL keeps the shift in 64 bits, and shifting right by 20 gives back
// the 512 shown in the error message.
constexpr curl_off_t kDownloadCap = 512LL << 20;

struct UpdateInfo {
    bool has_update = false;
    std::string latest_version, release_notes, download_url;
};

web::Json toJson(const UpdateInfo& u) {
    return web::Json{{"has_update", u.has_update},
                     {"latest_version", u.latest_version},
                     {"release_notes", u.release_notes},
                     {"download_url", u.download_url}};
}

// The latest check that reported an update: the only address an update takes.
std::mutex updateInfoMutex;
// Guarded by updateInfoMutex. It lives in memory only, so after a restart download_url is empty
// and executeUpdate refuses every address until a check reports an update.
UpdateInfo latestUpdateInfo;

// One download and swap at a time.
std::mutex updateRunMutex;

// Query component: unreserved bytes as they are, a blank as "+", the rest %XX.
std::string queryEscape(const std::string& s) {
    std::string out;
    for (unsigned char ch : s) {
        if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') out.push_back(static_cast<char>(ch));
        else if (ch == ' ') out.push_back('+');
        else out += fmt::format("%{:02X}", ch);
    }
    return out;
}

using util::CurlHandle;

// https only, the certificate and host verified (against UPDATE_CA_FILE when
// set), no redirects.
void secureTransport(CURL* h, const std::string& url, char* errbuf) {
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string ca = config::env("UPDATE_CA_FILE");
    if (!ca.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, ca.c_str());
    // A 3xx answer therefore comes back as an ordinary status, and both callers reject it because
    // it is not 200.
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its time-outs, which would not suit a process with
    // several threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
}

// libcurl write callback that appends to the std::string passed as CURLOPT_WRITEDATA. Returning
// fewer bytes than were offered makes curl_easy_perform fail with CURLE_WRITE_ERROR, so an
// oversized reply is never parsed as a truncated one.
std::size_t collectCapped(char* data, std::size_t size, std::size_t n, void* out) {
    auto* body = static_cast<std::string*>(out);
    if (body->size() + size * n > kCheckReplyCap) return 0;  // aborts the transfer
    body->append(data, size * n);
    return size * n;
}

// The endpoint's reply as UpdateInfo; missing or null keys stay empty, a key
// of another type makes it unreadable.
std::optional<UpdateInfo> parseUpdateInfo(const std::string& body) {
    const auto parsed = web::parseJson(body);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const web::Json& j = *parsed;
    UpdateInfo u;
    // Returns false only for a value of the wrong type; an absent or null key counts as success
    // and leaves the field's empty default.
    auto text = [&](const char* key, std::string& out) {
        auto it = j.find(key);
        if (it == j.end() || it->is_null()) return true;
        if (!it->is_string()) return false;
        out = it->get<std::string>();
        return true;
    };
    if (auto it = j.find("has_update"); it != j.end() && !it->is_null()) {
        if (!it->is_boolean()) return std::nullopt;
        u.has_update = it->get<bool>();
    }
    if (!text("latest_version", u.latest_version) || !text("release_notes", u.release_notes) ||
        !text("download_url", u.download_url))
        return std::nullopt;
    return u;
}

// ---- the download and the swap ------------------------------------------------

struct Download {
    int fd = -1;
    curl_off_t written = 0;
    int error = 0;  // errno of a failed write
};

std::size_t writeToFile(char* data, std::size_t size, std::size_t n, void* out) {
    auto* d = static_cast<Download*>(out);
    const std::size_t len = size * n;
    // Tested before writing, so the file never grows past the cap even when the server declares no
    // length and CURLOPT_MAXFILESIZE_LARGE has nothing to check in advance.
    if (d->written + static_cast<curl_off_t>(len) > kDownloadCap) return 0;
    // write may take only part of the block, so the loop goes on from done; a call interrupted by
    // a signal is repeated with the same remainder.
    for (std::size_t done = 0; done < len;) {
        const ssize_t w = ::write(d->fd, data + done, len - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            d->error = errno;
            return 0;
        }
        done += static_cast<std::size_t>(w);
    }
    d->written += static_cast<curl_off_t>(len);
    return len;
}

// An ELF executable of this build's platform: 64-bit, little-endian, an
// executable or position-independent image, this build's machine.
bool isPlatformExecutable(int fd) {
    std::array<unsigned char, 64> h{};
    // pread takes an explicit offset, needed because the download left the file position at the
    // end. A file shorter than the 64-byte ELF header is refused here.
    if (::pread(fd, h.data(), h.size(), 0) != static_cast<ssize_t>(h.size())) return false;
    if (h[0] != 0x7f || h[1] != 'E' || h[2] != 'L' || h[3] != 'F') return false;
    if (h[4] != 2 || h[5] != 1 || h[6] != 1) return false;
    // Both fields are 16-bit, low byte first: on x86-64 the bytes 3E 00 at offset 18 give 0x3E,
    // which is 62 and matches kElfMachine.
    const unsigned type = h[16] | (h[17] << 8), machine = h[18] | (h[19] << 8);
    return (type == 2 || type == 3) && machine == kElfMachine;
}

std::string errnoText(int e) { return std::strerror(e); }

// A new file in the executable's directory, removed when this goes unless kept.
struct StagedFile {
    std::string path;
    int fd = -1;
    explicit StagedFile(const std::string& dir) {
        // Must be in the executable's own directory, since rename cannot cross file systems.
        // mkostemp replaces the six X's in place, so path then holds the real name.
        path = dir + "/.kelvara-update-XXXXXX";
        fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0) path.clear();
    }
    ~StagedFile() {
        if (fd >= 0) ::close(fd);
        if (!path.empty()) ::unlink(path.c_str());
    }
};

// Makes the rename itself durable: syncing the file saves its contents, not the directory entry.
// It is best effort, as the swap has already happened and a failure changes nothing for the
// caller.
void syncDirectory(const std::string& dir) {
    const int d = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (d < 0) return;
    ::fsync(d);
    ::close(d);
}

// Starts the executable again two seconds from now and ends this process.
void restartLater(std::string exe) {
    std::thread([exe = std::move(exe)] {
        // Gives the handler, which calls this before sending its reply, time to deliver it before
        // the process ends.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        // Nothing of this process reaches the new one but its output.
        posix_spawn_file_actions_addclosefrom_np(&fa, 3);
        std::string argv0 = exe;
        // The new process gets the program path as its only argument, so command-line options of
        // the current one are not carried over; the environment is.
        char* argv[] = {argv0.data(), nullptr};
        pid_t pid = 0;
        std::fflush(stdout);
        std::fflush(stderr);
        // posix_spawn returns the error number instead of setting errno, hence errnoText(rc)
        // below. On failure this process simply keeps running the old image.
        const int rc = ::posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        if (rc == 0) {
            // _exit skips stdio flushing and destructors, so buffered output has to be written out
            // first.
            std::fflush(stdout);
            ::_exit(0);
        }
        std::printf("Gagal merestart layanan: %s\n", errnoText(rc).c_str());
        std::fflush(stdout);
    }).detach();
}

}  // namespace

// GET /system/check-update: the endpoint's answer for this installation.
void checkUpdate(web::Context& c) {
    // Defaults for when the row cannot be read: a database failure does not stop the check, it
    // only makes the request less specific.
    std::string nama = "Unknown", instance = kZeroUUID;
    try {
        const auto r = c.db->query(kLembagaSQL);
        if (!r.empty()) {
            nama = r[0][0].str();
            instance = r[0][1].str();
        }
    } catch (const std::exception&) {
    }
    std::string base = config::env("UPDATE_ENDPOINT");
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.empty()) {
        config::logLine("Cek pembaruan: UPDATE_ENDPOINT belum diatur");
        c.error(500, "Gagal terhubung ke pusat pembaruan");
        return;
    }
    const std::string url = base + "/api/update?os=" + kBuildOS + "&arch=" + kBuildArch +
                            "&current_version=" + AppVersion + "&instance_id=" + instance +
                            "&nama_lembaga=" + queryEscape(nama);

    CurlHandle h;
    char errbuf[CURL_ERROR_SIZE] = {0};
    std::string body;
    long status = 0;
    // Stands when no handle could be created, so that case falls into the same error branch as a
    // failed transfer.
    CURLcode rc = CURLE_FAILED_INIT;
    if (h.h) {
        secureTransport(h.h, url, errbuf);
        curl_easy_setopt(h.h, CURLOPT_TIMEOUT_MS, static_cast<long>(kCheckTimeout.count() * 1000));
        curl_easy_setopt(h.h, CURLOPT_WRITEFUNCTION, collectCapped);
        curl_easy_setopt(h.h, CURLOPT_WRITEDATA, &body);
        rc = curl_easy_perform(h.h);
        curl_easy_getinfo(h.h, CURLINFO_RESPONSE_CODE, &status);
    }
    if (rc != CURLE_OK) {
        config::logLine(std::string("Cek pembaruan: ") + (errbuf[0] ? errbuf : curl_easy_strerror(rc)));
        c.error(500, "Gagal terhubung ke pusat pembaruan");
        return;
    }
    if (status != 200) {
        c.error(500, "Pusat pembaruan merespons dengan error");
        return;
    }
    const auto info = parseUpdateInfo(body);
    if (!info) {
        c.error(500, "Gagal memproses data pembaruan");
        return;
    }
    {
        std::lock_guard lock(updateInfoMutex);
        // An answer without an update clears the stored address, withdrawing an earlier offer.
        // Failed checks return before this point and leave the previous offer in place.
        latestUpdateInfo = info->has_update ? *info : UpdateInfo{};
    }
    c.json(200, web::Json{{"data", toJson(*info)}});
}

// POST /system/execute-update: download, check and swap in the new executable.
void executeUpdate(web::Context& c) {
    const auto body = c.jsonBody();
    if (!body || !body->is_object()) {
        c.error(400, "Permintaan tidak valid");
        return;
    }
    std::string url;
    if (auto it = body->find("download_url"); it != body->end() && !it->is_null()) {
        if (!it->is_string()) {
            c.error(400, "Permintaan tidak valid");
            return;
        }
        url = it->get<std::string>();
    }
    if (url.empty()) {
        c.error(400, "URL pembaruan kosong");
        return;
    }
    {
        // Held only for the comparison, so checks are not blocked during a long download. The
        // transfer uses the local url, which a later check cannot change.
        std::lock_guard lock(updateInfoMutex);
        if (latestUpdateInfo.download_url.empty() || url != latestUpdateInfo.download_url) {
            c.error(400, "Permintaan tidak valid");
            return;
        }
    }

    // Taken after the address test, so a mismatched request is refused at once, while a matching
    // one waits for the running update to finish.
    std::lock_guard run(updateRunMutex);
    const std::string exe = config::ExecutablePath();
    if (exe.empty()) {
        c.error(500, "Gagal mengaplikasikan pembaruan: lokasi program tidak ditemukan");
        return;
    }
    const std::string dir = std::filesystem::path(exe).parent_path().string();
    StagedFile staged(dir);
    if (staged.fd < 0) {
        c.error(500, "Gagal mengaplikasikan pembaruan: " + errnoText(errno));
        return;
    }

    CurlHandle h;
    char errbuf[CURL_ERROR_SIZE] = {0};
    Download d{staged.fd};
    long status = 0;
    CURLcode rc = CURLE_FAILED_INIT;
    if (h.h) {
        secureTransport(h.h, url, errbuf);
        curl_easy_setopt(h.h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kDownloadConnectTimeout.count() * 1000));
        curl_easy_setopt(h.h, CURLOPT_TIMEOUT_MS,
                         static_cast<long>(std::chrono::milliseconds(kDownloadTimeout).count()));
        curl_easy_setopt(h.h, CURLOPT_MAXFILESIZE_LARGE, kDownloadCap);
        curl_easy_setopt(h.h, CURLOPT_WRITEFUNCTION, writeToFile);
        curl_easy_setopt(h.h, CURLOPT_WRITEDATA, &d);
        rc = curl_easy_perform(h.h);
        curl_easy_getinfo(h.h, CURLINFO_RESPONSE_CODE, &status);
    }
    if (rc != CURLE_OK) {
        std::string text = errbuf[0] ? errbuf : curl_easy_strerror(rc);
        // A failed write also surfaces as CURLE_WRITE_ERROR, so d.error is looked at first;
        // otherwise a full disk would be reported as an exceeded size limit.
        if (d.error) text = "menulis file: " + errnoText(d.error);
        else if (rc == CURLE_WRITE_ERROR || rc == CURLE_FILESIZE_EXCEEDED)
            text = fmt::format("file melebihi batas {} MiB", kDownloadCap >> 20);
        c.error(500, "Gagal mengunduh file pembaruan: " + text);
        return;
    }
    if (status != 200) {
        c.error(500, fmt::format("Gagal mengunduh file, status: {}", status));
        return;
    }
    if (!isPlatformExecutable(staged.fd)) {
        c.error(500, fmt::format("Gagal mengaplikasikan pembaruan: file unduhan bukan program untuk {}/{}", kBuildOS,
                                 kBuildArch));
        return;
    }
    // mkostemp creates the file readable and writable by its owner only, so the execute bits are
    // added here. The fsync comes before the rename so that a crash cannot leave the program's
    // name pointing at contents not yet on disk.
    if (::fchmod(staged.fd, 0755) != 0 || ::fsync(staged.fd) != 0) {
        c.error(500, "Gagal mengaplikasikan pembaruan: " + errnoText(errno));
        return;
    }
    ::close(staged.fd);
    // Closing before the restart matters too: Linux refuses to execute a file that is still open
    // for writing.
    staged.fd = -1;
    // One rename: the path names the old file or the new one, never neither.
    if (::rename(staged.path.c_str(), exe.c_str()) != 0) {
        c.error(500, "Gagal mengaplikasikan pembaruan: " + errnoText(errno));
        return;
    }
    staged.path.clear();
    syncDirectory(dir);

    // The swap is already done here, so the reply is still 200 and only asks for a manual restart;
    // this process goes on running the old image.
    if (::access(exe.c_str(), X_OK) != 0) {
        c.json(200, web::Json{{"message",
                               "Pembaruan berhasil, namun gagal merestart otomatis. Mohon restart service secara "
                               "manual."}});
        return;
    }
    restartLater(exe);
    c.json(200, web::Json{{"message",
                           "Pembaruan berhasil diaplikasikan. Sistem sedang merestart, harap tunggu beberapa "
                           "detik..."}});
}
