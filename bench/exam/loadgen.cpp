// Exam load generator: a whole school taking one exam against a running
// server on the loopback interface. One keep-alive connection per student,
// all driven by four event loops (a request's time counts from the moment it
// was due, so a late loop counts against the figures, not for them); phases
// run one after another:
//
//   login        every student logs in at once
//   start        every student starts the attempt at once
//   payload-cold every student loads the exam page at once (the question
//                cache of a freshly started server is empty)
//   payload-warm the same again, served from the cache
//   steady       each student saves an answer every --save-interval seconds
//                for --steady-seconds
//   proctored    the same again, for --proctored-seconds (default: as long
//                as steady), while --proctors staff poll the live monitor of
//                the exam every --poll-interval seconds, as the monitor page
//                does (save latency with and without polling; for a long
//                run, the server's RSS after 5 minutes and at the end)
//   saturation   --saturation-clients students save back to back for
//                --saturation-seconds: the server's saves/s at saturation,
//                and the database's commits over the phase (saves a commit)
//                with the share of answer rows inserted rather than updated
//   submit       every student submits within --submit-window seconds
//   sweep        with --sweep-ujian: every student gets an ongoing attempt on
//                that exam whose time ran out (written through SQL, with the
//                answers of the first exam), then one monitor request closes
//                and scores them all
//
// For each phase and action it prints the count, errors, requests/s and the
// p50/p95/p99 latency, and for the phase the peak number of database
// connections (pg_stat_activity), the server's CPU use and peak RSS (from
// /proc); at the end, after 10 seconds without requests, the server's RSS and
// its peak over the whole run (VmHWM). It writes the last accepted answer of
// every student and question (expected_saves.tsv), each student's submissions
// (submits.tsv), the figures (summary.tsv) and the server's RSS every second
// (rss.tsv) into --out for the checker and the run script.
#include <arpa/inet.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <queue>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
    int port = 8080;
    int students = 1000;
    int ujian = 0;
    int steadySeconds = 120;
    int proctoredSeconds = 0;  // 0: as long as steady
    int saveInterval = 5;
    int saturationSeconds = 15;
    int saturationClients = 64;
    int submitWindow = 5;
    int proctors = 5;
    int pollInterval = 10;
    int sweepUjian = 0;
    std::string adminEmail, adminPassword;
    int serverPid = 0;
    int pgPid = 0;  // the postmaster, for the database's processor time
    std::string pg;  // libpq connection string of the server's database
    std::string out = ".";
    std::set<std::string> skip;  // phases left out (a comma list of names)
    bool runs(const std::string& phase) const { return skip.count(phase) == 0; }
};

// ---------------------------------------------------------------------------
// A minimal HTTP/1.1 client over one keep-alive connection.

struct Reply {
    int status = 0;  // 0: transport failure
    std::string body;
};

class Connection {
public:
    explicit Connection(int port) : port_(port) {}
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // How long the connection of the last request took to open; -1 when it
    // went over a kept-alive one.
    double connectMs = -1;

    static std::string format(const std::string& method, const std::string& path, const std::string& body,
                              const std::string& token) {
        std::string req = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: kelvara-bench\r\n";
        if (!token.empty()) req += "Authorization: Bearer " + token + "\r\n";
        if (method != "GET") req += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        return req + "\r\n" + body;
    }

    // One request, waiting for its reply.
    Reply request(const std::string& method, const std::string& path, const std::string& body,
                  const std::string& token) {
        connectMs = -1;
        const std::string req = format(method, path, body, token);
        for (int attempt = 0; attempt < 2; ++attempt) {
            // A kept-alive connection the server closed meanwhile is opened
            // again once; a request that already went out is not repeated.
            bool fresh = fd_ < 0;
            if (fd_ < 0 && !open(false)) return {};
            if (!sendAll(req)) {
                close();
                if (fresh) return {};
                continue;
            }
            Reply r;
            bool closeAfter = false;
            received_ = 0;
            if (readReply(r, closeAfter)) {
                if (closeAfter) close();
                return r;
            }
            close();
            if (!fresh || received_ > 0) return {};
        }
        return {};
    }

    // The same driven by an event loop: begin() starts the request (opening
    // the connection without waiting when there is none), then step() is
    // called whenever fd() is ready, until either returns Done.
    enum class Step { Write, Read, Done };
    Step begin(std::string req) {
        connectMs = -1;
        pending_ = std::move(req);
        sent_ = 0;
        attempt_ = 0;
        reply_ = {};
        return startAttempt();
    }
    Step step() {
        if (connecting_) {
            int err = 0;
            socklen_t len = sizeof err;
            ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
            if (err != 0) return fail();
            connecting_ = false;
            connectMs = std::chrono::duration<double, std::milli>(Clock::now() - connectStart_).count();
        }
        if (sent_ < pending_.size()) {
            ssize_t n = ::send(fd_, pending_.data() + sent_, pending_.size() - sent_, MSG_NOSIGNAL);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::Write;
            if (n <= 0) return retryOrFail();
            sent_ += static_cast<std::size_t>(n);
            if (sent_ < pending_.size()) return Step::Write;
            received_ = 0;
        }
        for (;;) {
            char tmp[65536];
            ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::Read;
            if (n <= 0) return retryOrFail();
            received_ += static_cast<std::size_t>(n);
            buf_.append(tmp, static_cast<std::size_t>(n));
            bool closeAfter = false;
            const int k = tryParse(reply_, closeAfter);
            if (k < 0) return fail();
            if (k == 0) continue;
            if (closeAfter) close();
            else setBlocking(true);  // later phases use the blocking calls
            return Step::Done;
        }
    }
    int fd() const { return fd_; }
    Reply takeReply() { return std::move(reply_); }
    // Gives up on the request under way (a reply that never came).
    void abandon() {
        close();
        reply_ = {};
    }

private:
    Step startAttempt() {
        fresh_ = fd_ < 0;
        if (fd_ < 0) {
            if (!open(true)) return fail();
        } else {
            setBlocking(false);
        }
        if (connecting_) return Step::Write;
        return step();
    }
    Step retryOrFail() {
        close();
        // As in request(): a kept-alive connection closed by the server is
        // opened again once, unless the reply had begun.
        if (!fresh_ && received_ == 0 && attempt_++ == 0) {
            sent_ = 0;
            return startAttempt();
        }
        return fail();
    }
    Step fail() {
        close();
        reply_ = {};
        return Step::Done;
    }

    void setBlocking(bool on) {
        int flags = ::fcntl(fd_, F_GETFL);
        ::fcntl(fd_, F_SETFL, on ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
    }
    bool open(bool nonBlocking) {
        connectStart_ = Clock::now();
        fd_ = ::socket(AF_INET, SOCK_STREAM | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
        if (fd_ < 0) return false;
        int one = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        timeval tv{120, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port_));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        buf_.clear();
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            if (nonBlocking && errno == EINPROGRESS) {
                connecting_ = true;
                return true;
            }
            close();
            return false;
        }
        connectMs = std::chrono::duration<double, std::milli>(Clock::now() - connectStart_).count();
        return true;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        connecting_ = false;
        buf_.clear();
    }
    bool sendAll(const std::string& s) {
        std::size_t off = 0;
        while (off < s.size()) {
            ssize_t n = ::send(fd_, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool fill() {
        char tmp[65536];
        ssize_t n = ::recv(fd_, tmp, sizeof tmp, 0);
        if (n <= 0) return false;
        received_ += static_cast<std::size_t>(n);
        buf_.append(tmp, static_cast<std::size_t>(n));
        return true;
    }
    bool readReply(Reply& r, bool& closeAfter) {
        for (;;) {
            const int k = tryParse(r, closeAfter);
            if (k != 0) return k > 0;
            if (!fill()) return false;
        }
    }
    // A whole reply at the front of the buffer is taken out of it: 1; more
    // is needed: 0; not a reply: -1.
    int tryParse(Reply& r, bool& closeAfter) {
        const std::size_t headEnd = buf_.find("\r\n\r\n");
        if (headEnd == std::string::npos) return 0;
        std::string head = buf_.substr(0, headEnd);
        if (head.size() < 12) return -1;
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        std::size_t pos = headEnd + 4;
        std::string body;
        if (lower.find("\r\ntransfer-encoding: chunked") != std::string::npos) {
            for (;;) {
                const std::size_t eol = buf_.find("\r\n", pos);
                if (eol == std::string::npos) return 0;
                const std::size_t size = std::stoul(buf_.substr(pos, eol - pos), nullptr, 16);
                if (buf_.size() < eol + 2 + size + 2) return 0;
                body.append(buf_, eol + 2, size);
                pos = eol + 2 + size + 2;
                if (size == 0) break;
            }
        } else {
            std::size_t length = 0;
            auto at = lower.find("\r\ncontent-length:");
            if (at != std::string::npos) length = std::stoul(head.substr(at + 17));
            if (buf_.size() < pos + length) return 0;
            body = buf_.substr(pos, length);
            pos += length;
        }
        r.status = std::atoi(head.c_str() + 9);
        r.body = std::move(body);
        closeAfter = lower.find("\r\nconnection: close") != std::string::npos;
        buf_.erase(0, pos);
        return 1;
    }

    int port_;
    int fd_ = -1;
    std::string buf_;
    std::size_t received_ = 0;
    // The request driven by an event loop.
    std::string pending_;
    std::size_t sent_ = 0;
    int attempt_ = 0;
    bool fresh_ = false, connecting_ = false;
    Clock::time_point connectStart_;
    Reply reply_;
};

// ---------------------------------------------------------------------------
// Measurements.

struct ActionStats {
    std::vector<double> ms;
    long long errors = 0;
};

// What the database counts: commits of the server's database and rows
// inserted and updated in jawaban_ujian (pg_stat_database,
// pg_stat_user_tables).
struct DbCounters {
    bool read = false;
    long long commits = 0, inserted = 0, updated = 0;
};

struct Phase {
    std::string name;
    Clock::time_point begin, end;
    std::map<std::string, ActionStats> actions;
    int peakConnections = 0;
    long peakRssKb = 0;
    long rssAt5MinKb = 0;  // 0: the phase was shorter
    long rssEndKb = 0;
    double cpuSeconds = 0;
    double genCpuSeconds = 0;  // this load generator's own, to see that it is not the bottleneck
    double pgCpuSeconds = 0;   // the database server's
    DbCounters db;             // saturation only: what the database counted over the phase
};

std::mutex statsMu;
std::vector<Phase> phases;
std::atomic<int> currentPhase{-1};

// A time of its own (no reply), counted under the action's name.
void recordMs(const std::string& action, double ms) {
    std::lock_guard lock(statsMu);
    phases[static_cast<std::size_t>(currentPhase.load())].actions[action].ms.push_back(ms);
}

void record(const std::string& action, Clock::time_point t0, const Reply& r, int okStatus = 200) {
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    std::lock_guard lock(statsMu);
    ActionStats& a = phases[static_cast<std::size_t>(currentPhase.load())].actions[action];
    a.ms.push_back(ms);
    if (r.status != okStatus) {
        // The first few failures of each action are shown as they came.
        if (++a.errors <= 3) std::fprintf(stderr, "  %s: status %d %.200s\n", action.c_str(), r.status, r.body.c_str());
    }
}

// A field of /proc/PID/status in kB: VmRSS (resident now) or VmHWM (its peak).
long readStatusKb(int pid, const char* field) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const std::size_t n = std::strlen(field);
    while (std::getline(f, line))
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') return std::atol(line.c_str() + n + 1);
    return 0;
}
long readRssKb(int pid) { return readStatusKb(pid, "VmRSS"); }

// utime, stime, cutime and cstime of a process (cutime and cstime: its
// children that have ended and were waited for), in clock ticks.
std::array<unsigned long long, 4> readCpuTicks(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    std::array<unsigned long long, 4> t{};
    auto close = s.rfind(')');
    if (close == std::string::npos) return t;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 17 && rest >> field; ++i)
        if (i >= 14) t[static_cast<std::size_t>(i - 14)] = std::stoull(field);
    return t;
}

// The processor time of the whole database server: the postmaster, its
// live children (the backends, the WAL writer, ...) and those that ended.
double readPgCpuSeconds(int postmaster) {
    if (postmaster <= 0) return 0;
    auto own = readCpuTicks(postmaster);
    unsigned long long ticks = own[0] + own[1] + own[2] + own[3];
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
        std::ifstream f(e.path() / "stat");
        std::string st((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        auto close = st.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream rest(st.substr(close + 2));
        std::string state;
        int ppid = 0;
        rest >> state >> ppid;
        if (ppid != postmaster) continue;
        auto t = readCpuTicks(std::stoi(name));
        ticks += t[0] + t[1];
    }
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double readCpuSeconds(int pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    auto close = s.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(s.substr(close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14) utime = std::stoull(field);
        if (i == 15) stime = std::stoull(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Samples the database connections and the server's RSS every 100 ms into
// the running phase, and writes the RSS once a second to rss.tsv (seconds
// since the start, phase, kB).
class Sampler {
public:
    Sampler(const Options& o) : opt_(o), timeline_(o.out + "/rss.tsv") {
        if (!o.pg.empty()) {
            conn_ = PQconnectdb(o.pg.c_str());
            if (PQstatus(conn_) != CONNECTION_OK) {
                std::fprintf(stderr, "sampler: %s", PQerrorMessage(conn_));
                PQfinish(conn_);
                conn_ = nullptr;
            }
        }
        thread_ = std::thread([this] { run(); });
    }
    ~Sampler() {
        stop_ = true;
        thread_.join();
        if (conn_) PQfinish(conn_);
    }

private:
    void run() {
        const auto start = Clock::now();
        long long lastSecond = -1;
        while (!stop_) {
            int conns = 0;
            if (conn_) {
                PGresult* r = PQexec(conn_,
                                     "SELECT count(*) - 1 FROM pg_stat_activity WHERE datname = current_database()");
                if (PQresultStatus(r) == PGRES_TUPLES_OK) conns = std::atoi(PQgetvalue(r, 0, 0));
                PQclear(r);
            }
            long rss = opt_.serverPid ? readRssKb(opt_.serverPid) : 0;
            int p = currentPhase.load();
            std::string name = "-";
            if (p >= 0) {
                std::lock_guard lock(statsMu);
                Phase& ph = phases[static_cast<std::size_t>(p)];
                ph.peakConnections = std::max(ph.peakConnections, conns);
                ph.peakRssKb = std::max(ph.peakRssKb, rss);
                if (ph.rssAt5MinKb == 0 && Clock::now() - ph.begin >= std::chrono::minutes(5)) ph.rssAt5MinKb = rss;
                name = ph.name;
            }
            const long long second = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
            if (second != lastSecond) {
                lastSecond = second;
                timeline_ << second << '\t' << name << '\t' << rss << std::endl;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    const Options& opt_;
    std::ofstream timeline_;
    PGconn* conn_ = nullptr;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double percentile(std::vector<double>& v, double p) {
    if (v.empty()) return 0;
    std::size_t k = static_cast<std::size_t>(std::ceil(p / 100.0 * static_cast<double>(v.size()))) ;
    k = std::clamp<std::size_t>(k, 1, v.size()) - 1;
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

// ---------------------------------------------------------------------------
// Students.

struct Question {
    int id = 0;
    std::string tipe;
    std::vector<std::string> keys;      // pg, pgk
    int rows = 0;                       // matriks, menjodohkan
    std::vector<std::string> choices;   // matriks columns, menjodohkan choices
};

struct Expected {
    std::string tipe;
    std::string jawaban;  // JSON text as sent
    bool uncertain = false;  // a later request failed in transit: it may or may not have landed
};

struct Student {
    std::string nis, password, token;
    int id = 0;
    Connection conn;
    std::mt19937_64 rng;
    std::vector<Question> soal;
    std::map<int, Expected> accepted;  // soal id → the last answer the server accepted
    Expected saving;                   // the answer of the save under way
    int savingSoal = 0;
    int submitOk = 0;
    double submitScore = -1;
    Student(int n, int port)
        : nis([&] {
              char b[16];
              std::snprintf(b, sizeof b, "B%05d", n);
              return std::string(b);
          }()),
          password([&] {
              char b[16];
              std::snprintf(b, sizeof b, "pw%05d", n);
              return std::string(b);
          }()),
          conn(port),
          rng(static_cast<unsigned long long>(n) * 7919ULL) {}
};

std::string ujianPath(const Options& o, const std::string& tail = "") {
    return "/api/peserta/ujian/" + std::to_string(o.ujian) + tail;
}

json randomAnswer(Student& s, const Question& q) {
    auto pick = [&](std::size_t n) { return static_cast<std::size_t>(s.rng() % std::max<std::size_t>(n, 1)); };
    if (q.tipe == "pg") return q.keys.empty() ? json("a") : json(q.keys[pick(q.keys.size())]);
    if (q.tipe == "pgk") {
        json a = json::array();
        for (const auto& k : q.keys)
            if (s.rng() % 2) a.push_back(k);
        if (a.empty() && !q.keys.empty()) a.push_back(q.keys[0]);
        return a;
    }
    if (q.tipe == "isian") {
        static const char* texts[] = {"Jakarta", "jakrta", "Batavia", "Bandung", "DKI Jakarta"};
        return texts[pick(5)];
    }
    if (q.tipe == "essay") return "Jawaban <b>uraian</b> ke-" + std::to_string(s.rng() % 1000) + " & seterusnya";
    if (q.tipe == "benar") return s.rng() % 2 ? "benar" : "salah";
    if (q.tipe == "matriks") {
        json a = json::array();
        for (int i = 0; i < q.rows; ++i)
            a.push_back(json::array({q.choices.empty() ? "" : q.choices[pick(q.choices.size())]}));
        return a;
    }
    if (q.tipe == "menjodohkan") {
        json a = json::array();
        for (int i = 0; i < q.rows; ++i) a.push_back(q.choices.empty() ? "" : q.choices[pick(q.choices.size())]);
        return a;
    }
    return nullptr;
}

void readPayload(Student& s, const std::string& body) {
    json data = json::parse(body, nullptr, false);
    if (!data.is_object() || !data.contains("data")) return;
    s.soal.clear();
    for (const auto& q : data["data"]["soal"]) {
        Question x;
        x.id = q["id"];
        x.tipe = q["tipe_soal"];
        const json& opsi = q["opsi"];
        if (opsi.is_object()) {
            if (x.tipe == "pg" || x.tipe == "pgk")
                for (auto it = opsi.begin(); it != opsi.end(); ++it) x.keys.push_back(it.key());
            if (x.tipe == "matriks" && opsi.contains("baris")) {
                x.rows = static_cast<int>(opsi["baris"].size());
                for (const auto& c : opsi["kolom_jawaban"]) x.choices.push_back(c);
            }
            if (x.tipe == "menjodohkan" && opsi.contains("pernyataan")) {
                x.rows = static_cast<int>(opsi["pernyataan"].size());
                for (const auto& c : opsi["pilihan"]) x.choices.push_back(c);
            }
        }
        s.soal.push_back(std::move(x));
    }
}

// A save of a random question of the student's draw: the request, then its reply.
std::string saveRequest(const Options& o, Student& s) {
    const Question& q = s.soal[s.rng() % s.soal.size()];
    json jawaban = randomAnswer(s, q);
    s.saving = Expected{q.tipe, jawaban.dump(), false};
    s.savingSoal = q.id;
    return Connection::format("POST", ujianPath(o, "/jawaban"), json{{"soal_id", q.id}, {"jawaban", jawaban}}.dump(),
                              s.token);
}

void saveReply(Student& s, const Reply& r, Clock::time_point t0) {
    record("save", t0, r);
    if (r.status == 200) {
        s.accepted[s.savingSoal] = s.saving;
    } else if (r.status == 0) {
        // Lost in transit: the server may have stored it.
        auto it = s.accepted.find(s.savingSoal);
        if (it != s.accepted.end()) it->second.uncertain = true;
        else s.accepted[s.savingSoal] = Expected{s.saving.tipe, s.saving.jawaban, true};
    }
}

// A staff token for the proctors; "" on failure.
std::string staffToken(const Options& o) {
    Connection c(o.port);
    Reply r = c.request("POST", "/api/auth/admin/login",
                        json{{"email", o.adminEmail}, {"password", o.adminPassword}}.dump(), "");
    json j = json::parse(r.body, nullptr, false);
    if (r.status != 200 || !j.is_object() || !j.contains("token")) {
        std::fprintf(stderr, "staff login failed: %d %.200s\n", r.status, r.body.c_str());
        return "";
    }
    return j["token"];
}

// Runs one statement on the server's database; the first value of its result.
std::string sqlValue(const Options& o, const std::string& sql) {
    PGconn* c = PQconnectdb(o.pg.c_str());
    std::string out;
    if (PQstatus(c) == CONNECTION_OK) {
        PGresult* r = PQexec(c, sql.c_str());
        const ExecStatusType st = PQresultStatus(r);
        if (st == PGRES_TUPLES_OK && PQntuples(r) > 0) out = PQgetvalue(r, 0, 0);
        if (st != PGRES_TUPLES_OK && st != PGRES_COMMAND_OK) std::fprintf(stderr, "sql: %s", PQerrorMessage(c));
        PQclear(r);
    } else {
        std::fprintf(stderr, "sql: %s", PQerrorMessage(c));
    }
    PQfinish(c);
    return out;
}

// The counters now. A busy backend hands its counts on at most once a
// second, an idle one 10 s after its last transaction: the reading waits
// for the server's connections to have handed theirs on.
DbCounters readDbCounters(const Options& o) {
    DbCounters c;
    if (o.pg.empty()) return c;
    std::this_thread::sleep_for(std::chrono::milliseconds(11000));
    std::istringstream in(sqlValue(o, "SELECT concat_ws(' ', d.xact_commit, t.n_tup_ins, t.n_tup_upd) "
                                      "FROM pg_stat_database d, pg_stat_user_tables t "
                                      "WHERE d.datname = current_database() AND t.relname = 'jawaban_ujian'"));
    c.read = static_cast<bool>(in >> c.commits >> c.inserted >> c.updated);
    return c;
}

// Requests of many students under way together, driven by a few event
// loops: a thread per student would make the generator's own scheduling part
// of every figure. Each student's first request is due at the release, or
// delayMs(s) after it; request(s) gives its text, done(s, reply, due) takes
// its reply and may name when the student's next request is due (nullopt:
// the student is finished). A request's time counts from the moment it was
// due, however late the loop got to it. A reply that has not come after
// 120 s counts as lost.
using Due = std::optional<Clock::time_point>;
template <class Request, class Done>
void drive(const std::vector<Student*>& students, Request request, Done done,
           std::function<long long(Student&)> delayMs = {}) {
    constexpr std::size_t kLoops = 4;
    constexpr auto kGiveUp = std::chrono::seconds(120);
    const auto release = Clock::now();
    std::vector<std::thread> loops;
    for (std::size_t l = 0; l < kLoops; ++l)
        loops.emplace_back([&, l] {
            struct Job {
                Student* s;
                Clock::time_point due;
                int fd = -1;  // registered with the loop
                bool live = false;
            };
            std::vector<Job> jobs;
            for (std::size_t i = l; i < students.size(); i += kLoops)
                jobs.push_back({students[i], release + std::chrono::milliseconds(delayMs ? delayMs(*students[i]) : 0)});
            // Jobs waiting for their due time, earliest first.
            auto later = [](const Job* a, const Job* b) { return a->due > b->due; };
            std::priority_queue<Job*, std::vector<Job*>, decltype(later)> waiting(later);
            for (Job& j : jobs) waiting.push(&j);
            const int ep = ::epoll_create1(EPOLL_CLOEXEC);
            std::size_t live = 0;
            auto finish = [&](Job& j) {
                if (j.fd >= 0 && j.fd == j.s->conn.fd()) ::epoll_ctl(ep, EPOLL_CTL_DEL, j.fd, nullptr);
                j.fd = -1;
                j.live = false;
                --live;
                if (Due next = done(*j.s, j.s->conn.takeReply(), j.due)) {
                    j.due = *next;
                    waiting.push(&j);
                }
            };
            // After a step: done, or wait for the socket (which may be a new one).
            auto follow = [&](Job& j, Connection::Step st) {
                if (st == Connection::Step::Done) return finish(j);
                epoll_event ev{};
                ev.events = st == Connection::Step::Write ? EPOLLOUT : EPOLLIN;
                ev.data.ptr = &j;
                const int fd = j.s->conn.fd();
                // A closed socket left the loop by itself; its successor may reuse the number.
                if (fd != j.fd || ::epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev) != 0) ::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
                j.fd = fd;
            };
            auto lastSweep = Clock::now();
            while (!waiting.empty() || live > 0) {
                auto now = Clock::now();
                while (!waiting.empty() && waiting.top()->due <= now) {
                    Job& j = *waiting.top();
                    waiting.pop();
                    j.live = true;
                    ++live;
                    follow(j, j.s->conn.begin(request(*j.s)));
                }
                if (now - lastSweep > std::chrono::seconds(1)) {
                    lastSweep = now;
                    for (Job& j : jobs)
                        if (j.live && now - j.due > kGiveUp) {
                            if (j.fd >= 0) ::epoll_ctl(ep, EPOLL_CTL_DEL, j.fd, nullptr);
                            j.fd = -1;
                            j.s->conn.abandon();
                            finish(j);
                        }
                }
                int timeout = 100;
                if (!waiting.empty()) {
                    auto us = std::chrono::duration_cast<std::chrono::microseconds>(waiting.top()->due - Clock::now()).count();
                    timeout = static_cast<int>(std::clamp<long long>((us + 999) / 1000, 0, 100));
                }
                epoll_event evs[256];
                const int n = ::epoll_wait(ep, evs, 256, timeout);
                for (int i = 0; i < n; ++i) {
                    Job& j = *static_cast<Job*>(evs[i].data.ptr);
                    if (j.live) follow(j, j.s->conn.step());
                }
            }
            ::close(ep);
        });
    for (auto& t : loops) t.join();
}

void beginPhase(const Options& o, const std::string& name) {
    {
        std::lock_guard lock(statsMu);
        Phase p;
        p.name = name;
        p.begin = Clock::now();
        p.cpuSeconds = o.serverPid ? readCpuSeconds(o.serverPid) : 0;
        p.genCpuSeconds = readCpuSeconds(::getpid());
        p.pgCpuSeconds = readPgCpuSeconds(o.pgPid);
        phases.push_back(std::move(p));
    }
    currentPhase = static_cast<int>(phases.size()) - 1;
    std::fprintf(stderr, "phase %s ...\n", name.c_str());
}

void endPhase(const Options& o) {
    std::lock_guard lock(statsMu);
    Phase& p = phases.back();
    p.end = Clock::now();
    p.cpuSeconds = (o.serverPid ? readCpuSeconds(o.serverPid) : 0) - p.cpuSeconds;
    p.genCpuSeconds = readCpuSeconds(::getpid()) - p.genCpuSeconds;
    p.pgCpuSeconds = readPgCpuSeconds(o.pgPid) - p.pgCpuSeconds;
    p.rssEndKb = o.serverPid ? readRssKb(o.serverPid) : 0;
}

Options parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string k = argv[i], v = argv[i + 1];
        if (k == "--port") o.port = std::stoi(v);
        else if (k == "--students") o.students = std::stoi(v);
        else if (k == "--ujian") o.ujian = std::stoi(v);
        else if (k == "--steady-seconds") o.steadySeconds = std::stoi(v);
        else if (k == "--proctored-seconds") o.proctoredSeconds = std::stoi(v);
        else if (k == "--save-interval") o.saveInterval = std::stoi(v);
        else if (k == "--saturation-seconds") o.saturationSeconds = std::stoi(v);
        else if (k == "--saturation-clients") o.saturationClients = std::stoi(v);
        else if (k == "--submit-window") o.submitWindow = std::stoi(v);
        else if (k == "--proctors") o.proctors = std::stoi(v);
        else if (k == "--poll-interval") o.pollInterval = std::stoi(v);
        else if (k == "--sweep-ujian") o.sweepUjian = std::stoi(v);
        else if (k == "--admin-email") o.adminEmail = v;
        else if (k == "--admin-password") o.adminPassword = v;
        else if (k == "--server-pid") o.serverPid = std::stoi(v);
        else if (k == "--pg-pid") o.pgPid = std::stoi(v);
        else if (k == "--pg") o.pg = v;
        else if (k == "--out") o.out = v;
        else if (k == "--skip") {
            std::stringstream list(v);
            for (std::string name; std::getline(list, name, ',');) o.skip.insert(name);
        }
        else {
            std::fprintf(stderr, "unknown option %s\n", k.c_str());
            std::exit(2);
        }
    }
    if (o.ujian <= 0) {
        std::fprintf(stderr, "--ujian is required\n");
        std::exit(2);
    }
    if ((o.proctors > 0 || o.sweepUjian > 0) && (o.adminEmail.empty() || o.pg.empty())) {
        std::fprintf(stderr, "the proctored and sweep phases need --admin-email, --admin-password and --pg\n");
        std::exit(2);
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = parse(argc, argv);
    std::vector<std::unique_ptr<Student>> students;
    for (int n = 1; n <= o.students; ++n) students.push_back(std::make_unique<Student>(n, o.port));
    Sampler sampler(o);

    // The first burst meets a pool of few connections that must grow; the
    // second (every student logging in again, replacing the session) meets
    // the grown pool.
    std::vector<Student*> everyone;
    for (auto& s : students) everyone.push_back(s.get());
    // A student's one request of a burst.
    auto once = [](auto take) {
        return [take](Student& s, const Reply& r, Clock::time_point t0) -> Due {
            take(s, r, t0);
            return std::nullopt;
        };
    };
    for (const char* name : {"login", "relogin"}) {
        if (std::string(name) != "login" && !o.runs(name)) continue;
        beginPhase(o, name);
        drive(everyone,
              [&](Student& s) {
                  return Connection::format("POST", "/api/auth/peserta/login",
                                            json{{"siswa_id", s.nis}, {"password", s.password}}.dump(), "");
              },
              once([&](Student& s, const Reply& r, Clock::time_point t0) {
                  if (r.status == 200) {
                      json j = json::parse(r.body, nullptr, false);
                      s.token = j["data"]["token"];
                      s.id = j["data"]["siswa_id"];
                  }
                  record("login", t0, r);
                  if (s.conn.connectMs >= 0) recordMs("connect", s.conn.connectMs);  // the part spent opening the connection
              }));
        endPhase(o);
    }

    if (o.runs("start")) {
        beginPhase(o, "start");
        drive(everyone, [&](Student& s) { return Connection::format("POST", ujianPath(o, "/start"), "{}", s.token); },
              once([&](Student&, const Reply& r, Clock::time_point t0) { record("start", t0, r); }));
        endPhase(o);
    }

    for (const char* name : {"payload-cold", "payload-warm"}) {
        if (!o.runs(name)) continue;
        beginPhase(o, name);
        drive(everyone, [&](Student& s) { return Connection::format("GET", ujianPath(o), "", s.token); },
              once([&](Student& s, const Reply& r, Clock::time_point t0) {
                  record("payload", t0, r);
                  if (r.status == 200) readPayload(s, r.body);
              }));
        endPhase(o);
    }

    // Students with questions to answer save; each once per tick, spread over the interval.
    std::vector<Student*> answering;
    for (Student* s : everyone)
        if (!s->soal.empty()) answering.push_back(s);
    auto steady = [&](int seconds) {
        const auto steadyEnd = Clock::now() + std::chrono::seconds(seconds);
        drive(answering, [&](Student& s) { return saveRequest(o, s); },
              [&](Student& s, const Reply& r, Clock::time_point due) -> Due {
                  saveReply(s, r, due);
                  auto next = due + std::chrono::seconds(o.saveInterval);
                  if (next >= steadyEnd) return std::nullopt;
                  return next;
              },
              [&](Student& s) { return static_cast<long long>(s.rng() % (o.saveInterval * 1000LL)); });
    };
    if (o.runs("steady")) {
        beginPhase(o, "steady");
        steady(o.steadySeconds);
        endPhase(o);
    }

    const std::string staff = (o.proctors > 0 || o.sweepUjian > 0) ? staffToken(o) : "";
    const std::string monitorPath = "/api/admin/monitor/" + std::to_string(o.ujian);
    if (o.proctors > 0 && !staff.empty() && o.runs("proctored")) {
        beginPhase(o, "proctored");
        std::atomic<bool> done{false};
        std::vector<std::thread> proctors;
        for (int i = 0; i < o.proctors; ++i)
            proctors.emplace_back([&, i] {
                Connection conn(o.port);
                // Staggered over the interval, as pages opened at different moments poll.
                auto next = Clock::now() + std::chrono::milliseconds(i * o.pollInterval * 1000LL / o.proctors);
                while (!done) {
                    std::this_thread::sleep_until(next);
                    if (done) break;
                    auto t0 = Clock::now();
                    Reply r = conn.request("GET", monitorPath, "", staff);
                    record("monitor", t0, r);
                    next += std::chrono::seconds(o.pollInterval);
                }
            });
        steady(o.proctoredSeconds > 0 ? o.proctoredSeconds : o.steadySeconds);
        done = true;
        for (auto& t : proctors) t.join();
        endPhase(o);
    }

    const std::size_t satClients = std::min<std::size_t>(answering.size(), static_cast<std::size_t>(o.saturationClients));
    if (o.runs("saturation")) {
        const DbCounters before = readDbCounters(o);
        beginPhase(o, "saturation");
        const auto satEnd = Clock::now() + std::chrono::seconds(o.saturationSeconds);
        const std::vector<Student*> clients(answering.begin(), answering.begin() + static_cast<long>(satClients));
        // Back to back: the next save is due the moment the reply is in.
        drive(clients, [&](Student& s) { return saveRequest(o, s); },
              [&](Student& s, const Reply& r, Clock::time_point due) -> Due {
                  saveReply(s, r, due);
                  auto now = Clock::now();
                  if (now >= satEnd) return std::nullopt;
                  return now;
              });
        endPhase(o);
        const DbCounters after = readDbCounters(o);
        if (before.read && after.read) {
            std::lock_guard lock(statsMu);
            DbCounters& d = phases.back().db;
            d = {true, after.commits - before.commits, after.inserted - before.inserted, after.updated - before.updated};
        }
    }

    if (o.runs("submit")) {
        beginPhase(o, "submit");
        drive(everyone, [&](Student& s) { return Connection::format("POST", ujianPath(o, "/submit"), "{}", s.token); },
              once([&](Student& s, const Reply& r, Clock::time_point t0) {
                  record("submit", t0, r);
                  if (r.status == 200) {
                      ++s.submitOk;
                      json j = json::parse(r.body, nullptr, false);
                      if (j.is_object() && j.contains("score")) s.submitScore = j["score"];
                  }
              }),
              [&](Student& s) { return static_cast<long long>(s.rng() % (o.submitWindow * 1000LL)); });
        endPhase(o);
    }

    double sweepMs = 0;
    long long swept = 0;
    if (o.sweepUjian > 0 && !staff.empty() && o.runs("sweep")) {
        const std::string u = std::to_string(o.sweepUjian), first = std::to_string(o.ujian);
        sqlValue(o, "INSERT INTO peserta_ujian (ujian_id, siswa_id, status, started_at, created_at) "
                    "SELECT " + u + ", p.siswa_id, 'ongoing', LOCALTIMESTAMP - (u.durasi + 1) * INTERVAL '1 minute', NOW() "
                    "FROM peserta_ujian p JOIN ujian u ON u.id = " + u + " WHERE p.ujian_id = " + first +
                    " ON CONFLICT (ujian_id, siswa_id) DO NOTHING");
        sqlValue(o, "INSERT INTO jawaban_ujian (ujian_id, siswa_id, soal_id, answer_text, submitted_at, updated_at) "
                    "SELECT " + u + ", siswa_id, soal_id, answer_text, NOW(), NOW() FROM jawaban_ujian "
                    "WHERE ujian_id = " + first + " ON CONFLICT DO NOTHING");
        const long long overdue = std::atoll(
            sqlValue(o, "SELECT COUNT(*) FROM peserta_ujian WHERE status = 'ongoing' AND ujian_id = " + u).c_str());
        beginPhase(o, "sweep");
        Connection conn(o.port);
        auto t0 = Clock::now();
        Reply r = conn.request("GET", "/api/admin/monitor/" + u, "", staff);
        record("monitor", t0, r);
        sweepMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        endPhase(o);
        swept = std::atoll(
            sqlValue(o, "SELECT COUNT(*) FROM peserta_ujian WHERE status = 'completed' AND ujian_id = " + u).c_str());
        std::fprintf(stderr, "sweep: %lld overdue attempts, %lld closed\n", overdue, swept);
    }
    currentPhase = -1;
    // The server at rest: what it keeps once nothing asks anything of it.
    std::this_thread::sleep_for(std::chrono::seconds(10));
    const long idleRssKb = o.serverPid ? readRssKb(o.serverPid) : 0;
    const long peakRssKb = o.serverPid ? readStatusKb(o.serverPid, "VmHWM") : 0;

    // The report.
    std::ofstream summary(o.out + "/summary.tsv");
    std::printf("\n%-13s %-8s %8s %7s %9s %9s %9s %9s %9s %6s %7s %8s %7s %7s %9s\n", "phase", "action", "count", "errors",
                "req/s", "p50 ms", "p95 ms", "p99 ms", "max ms", "db", "cpu", "rss MB", "gen cpu", "pg cpu", "cpu ms/op");
    double saturationSaves = 0;
    for (Phase& p : phases) {
        double secs = std::chrono::duration<double>(p.end - p.begin).count();
        double cores = secs > 0 ? p.cpuSeconds / secs : 0;
        double genCores = secs > 0 ? p.genCpuSeconds / secs : 0;
        double pgCores = secs > 0 ? p.pgCpuSeconds / secs : 0;
        for (auto& [action, a] : p.actions) {
            double rate = secs > 0 ? static_cast<double>(a.ms.size() - static_cast<std::size_t>(a.errors)) / secs : 0;
            double p50 = percentile(a.ms, 50), p95 = percentile(a.ms, 95), p99 = percentile(a.ms, 99);
            double max = a.ms.empty() ? 0 : *std::max_element(a.ms.begin(), a.ms.end());
            // Server and database processor time per request of the phase
            // (its main action: every request of it when it has one).
            std::size_t requests = 0;
            for (const auto& [name, other] : p.actions)
                if (name != "connect") requests += other.ms.size();
            const double cpuPerOp = requests ? 1000.0 * (p.cpuSeconds + p.pgCpuSeconds) / static_cast<double>(requests) : 0;
            std::printf("%-13s %-8s %8zu %7lld %9.1f %9.2f %9.2f %9.2f %9.2f %6d %7.2f %8.1f %7.2f %7.2f %9.3f\n",
                        p.name.c_str(), action.c_str(), a.ms.size(), a.errors, rate, p50, p95, p99, max,
                        p.peakConnections, cores, static_cast<double>(p.peakRssKb) / 1024.0, genCores, pgCores,
                        cpuPerOp);
            // New columns go last, so readers of the earlier ones keep working.
            summary << p.name << '\t' << action << '\t' << a.ms.size() << '\t' << a.errors << '\t' << rate << '\t'
                    << p50 << '\t' << p95 << '\t' << p99 << '\t' << p.peakConnections << '\t' << cores << '\t'
                    << p.peakRssKb << '\t' << max << '\t' << genCores << '\t' << pgCores << '\t' << cpuPerOp << '\n';
            if (p.name == "saturation" && action == "save") saturationSaves = rate;
        }
    }
    std::printf("(db: peak connections of the server's database; cpu: server cores in use on average; gen cpu: the "
                "load generator's own cores; pg cpu: the database server's cores; cpu ms/op: server and database "
                "processor time per request of the phase)\n");
    // The proctor figures: monitor latency, save latency with and without
    // polling, and the sweep per closed attempt.
    auto find = [&](const std::string& phase, const std::string& action) -> ActionStats* {
        for (Phase& p : phases)
            if (p.name == phase && p.actions.count(action)) return &p.actions[action];
        return nullptr;
    };
    if (ActionStats* m = find("proctored", "monitor")) {
        ActionStats* plain = find("steady", "save");
        ActionStats* polled = find("proctored", "save");
        const double mp50 = percentile(m->ms, 50), mp95 = percentile(m->ms, 95);
        const double s0 = plain ? percentile(plain->ms, 95) : 0, s1 = polled ? percentile(polled->ms, 95) : 0;
        std::printf("monitor (%d proctors every %d s): p50 %.2f ms, p95 %.2f ms (target <= 250)\n", o.proctors,
                    o.pollInterval, mp50, mp95);
        std::printf("save p95 without polling %.2f ms, with polling %.2f ms: ratio %.3f (target <= 1.2)\n", s0, s1,
                    s0 > 0 ? s1 / s0 : 0);
        summary << "monitor_p50_ms\t" << mp50 << "\nmonitor_p95_ms\t" << mp95 << "\nsave_p95_ratio\t"
                << (s0 > 0 ? s1 / s0 : 0) << '\n';
    }
    for (const Phase& p : phases) {
        if (p.name != "proctored" || p.rssAt5MinKb == 0) continue;
        const double secs = std::chrono::duration<double>(p.end - p.begin).count();
        const double ratio = static_cast<double>(p.rssEndKb) / static_cast<double>(p.rssAt5MinKb);
        std::printf("proctored RSS after 5 minutes %.1f MB, at the end (%.0f s) %.1f MB: ratio %.3f (target <= 1.10)\n",
                    static_cast<double>(p.rssAt5MinKb) / 1024.0, secs, static_cast<double>(p.rssEndKb) / 1024.0, ratio);
        summary << "proctored_rss_5min_kb\t" << p.rssAt5MinKb << "\nproctored_rss_end_kb\t" << p.rssEndKb
                << "\nproctored_rss_ratio\t" << ratio << '\n';
    }
    std::printf("server RSS: peak %.1f MB over the whole run (VmHWM), %.1f MB after 10 s without requests\n",
                static_cast<double>(peakRssKb) / 1024.0, static_cast<double>(idleRssKb) / 1024.0);
    summary << "peak_rss_kb\t" << peakRssKb << "\nidle_rss_kb\t" << idleRssKb << '\n';
    if (o.sweepUjian > 0) {
        const double per = swept > 0 ? sweepMs / static_cast<double>(swept) : 0;
        std::printf("sweep: one monitor request closed %lld attempts in %.0f ms: %.2f ms per attempt (target <= 20)\n",
                    swept, sweepMs, per);
        summary << "sweep_closed\t" << swept << "\nsweep_ms\t" << sweepMs << "\nsweep_ms_per_attempt\t" << per << '\n';
    }
    for (Phase& p : phases) {
        if (p.name != "saturation" || !p.db.read || p.db.commits <= 0) continue;
        const ActionStats& a = p.actions["save"];
        const long long saves = static_cast<long long>(a.ms.size()) - a.errors;
        const long long rows = p.db.inserted + p.db.updated;
        const double perCommit = static_cast<double>(saves) / static_cast<double>(p.db.commits);
        const double insertedShare = rows > 0 ? static_cast<double>(p.db.inserted) / static_cast<double>(rows) : 0;
        std::printf("saturation: %lld saves in %lld commits of the database: %.1f saves a commit; rows written %lld, "
                    "%.1f %% of them inserted\n",
                    saves, p.db.commits, perCommit, rows, 100.0 * insertedShare);
        summary << "saturation_commits\t" << p.db.commits << "\nsaturation_saves_per_commit\t" << perCommit
                << "\nsaturation_rows_inserted\t" << p.db.inserted << "\nsaturation_rows_updated\t" << p.db.updated
                << '\n';
    }
    summary << "saturation_saves_per_second\t" << saturationSaves << '\n';
    summary << "saturation_clients\t" << satClients << '\n';

    std::ofstream saves(o.out + "/expected_saves.tsv");
    std::ofstream submits(o.out + "/submits.tsv");
    submits.precision(17);
    long long uncertain = 0;
    for (const auto& s : students) {
        for (const auto& [soal, e] : s->accepted) {
            if (e.uncertain) {
                ++uncertain;
                continue;
            }
            saves << s->id << '\t' << soal << '\t' << e.tipe << '\t' << e.jawaban << '\n';
        }
        submits << s->id << '\t' << s->submitOk << '\t' << s->submitScore << '\n';
    }
    if (uncertain) std::printf("%lld answers left out of the check: a later save of them was lost in transit\n", uncertain);
    return 0;
}
