// The server under load it should shrug off: large bodies without a
// credential, oversized JSON, silent connections, more connections than it
// allows. Spoken to over raw sockets, so nothing is sent that a test does not
// write.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "db/tx.h"
#include "delivery_fixtures.h"
#include "kt.h"

namespace {
kt::Suite& S() { return kt::suite(); }

class Raw {
public:
    explicit Raw(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{30, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Raw() { ::close(fd_); }
    bool connected() const { return ok_; }
    void send(const std::string& d) { (void)::send(fd_, d.data(), d.size(), MSG_NOSIGNAL); }
    // Everything until the server closes (or 30 s pass).
    std::string readToClose() {
        std::string out;
        char buf[8192];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) {
                closed_ = n == 0;
                return out;
            }
            out.append(buf, static_cast<std::size_t>(n));
        }
    }
    bool closed() const { return closed_; }

private:
    int fd_ = -1;
    bool ok_ = false;
    bool closed_ = false;
};

int statusOf(const std::string& reply) { return reply.size() >= 12 ? std::stoi(reply.substr(9, 3)) : 0; }
}  // namespace

TEST(ServerLimits, RefusedOrOversizedBodiesAreAnsweredBeforeAByteOfThemIsRead) {
    std::string staff = S().server->adminToken();
    S().pool().query(
        "INSERT INTO siswa (siswa_id, nama, password_plain, status, session_token, created_at, updated_at) "
        "VALUES ('L-001', 'Siswa L', 'pw', 'active', 'tok-limits-1', NOW(), NOW())");
    struct Case {
        const char* what;
        std::string head;
        int status;
        const char* error;
    } cases[] = {
        {"staff upload without a token, 100 MiB",
         "POST /api/admin/banksoal/import HTTP/1.1\r\nHost: t\r\nContent-Type: multipart/form-data; boundary=b\r\n"
         "Content-Length: 104857600\r\n\r\n",
         401, "Token tidak ditemukan"},
        {"staff upload with a forged token, waiting for 100-continue",
         "POST /api/admin/banksoal/import HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer forged\r\n"
         "Content-Length: 104857600\r\nExpect: 100-continue\r\n\r\n",
         401, "Token tidak valid atau sudah expired"},
        {"student route without a session, chunked",
         "POST /api/peserta/ujian/1/jawaban HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer gone\r\n"
         "Transfer-Encoding: chunked\r\n\r\n",
         401, "Sesi berakhir"},
        {"2 MiB JSON to a staff route", "POST /api/admin/banksoal HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer " + staff +
                                            "\r\nContent-Type: application/json\r\nContent-Length: 2097152\r\n\r\n",
         413, nullptr},
        {"2 MiB JSON to a student route",
         "POST /api/peserta/ujian/1/jawaban HTTP/1.1\r\nHost: t\r\nAuthorization: Bearer tok-limits-1\r\n"
         "Content-Length: 2097152\r\n\r\n",
         413, nullptr},
    };
    for (const auto& cs : cases) {
        Raw conn(S().server->port());
        ASSERT_TRUE(conn.connected()) << cs.what;
        conn.send(cs.head);  // the body never follows
        std::string reply = conn.readToClose();
        EXPECT_TRUE(conn.closed()) << cs.what;
        EXPECT_EQ(statusOf(reply), cs.status) << cs.what << ": " << reply;
        if (cs.error) {
            EXPECT_NE(reply.find(cs.error), std::string::npos) << cs.what << ": " << reply;
        }
    }

    // Upload routes still take bodies past the JSON limit: the file is read
    // and the route itself answers.
    auto c = S().server->client();
    c.setToken(staff);
    struct Upload {
        const char* path;
        int status;
    } uploads[] = {
        {"/api/admin/banksoal/import", 400},     {"/api/admin/bank/999999/upload-docx", 404},
        {"/api/admin/siswa/import", 400},        {"/api/admin/users/import", 400},
        {"/api/admin/siswa/bulk-photo", 400},    {"/api/admin/restore", 400},
    };
    for (const auto& u : uploads) {
        auto r = c.multipart("POST", u.path, {}, {{"file", "upload.zip", "application/zip", std::string(2 << 20, 'x')}});
        EXPECT_EQ(r.status, u.status) << u.path << ": " << r.body;
    }
}

// A save whose body came with its head has its session checked by the
// save's own statement: a refusal still ends the connection. A save whose
// body follows later is checked before it is read, and is saved as well.
TEST(ServerLimits, AnswerSavesRefusedWithTheirBodyCloseAndLateBodiesAreSaved) {
    const int bank = dfx::bank({{"pg", 1}});
    const int soal = dfx::soal(bank);
    const int ujian = dfx::ujian(bank);
    const dfx::Siswa student = dfx::siswa();
    const dfx::Siswa blocked = dfx::siswa({.status = "blocked"});
    for (int id : {student.id, blocked.id}) dfx::peserta(ujian, id, "ongoing");
    S().pool().query("UPDATE siswa SET session_token = 'tok-save-ok' WHERE id = $1", student.id);
    S().pool().query("UPDATE siswa SET session_token = 'tok-save-blocked' WHERE id = $1", blocked.id);

    const std::string target = "POST /api/peserta/ujian/" + std::to_string(ujian) + "/jawaban HTTP/1.1\r\nHost: t\r\n";
    const std::string body = dfx::Json{{"soal_id", soal}, {"jawaban", "a"}}.dump();
    auto withBody = [&](const std::string& token) {
        return target + "Authorization: Bearer " + token + "\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    };
    struct Case {
        const char* what;
        std::string request;
        int status;
        const char* error;
    } cases[] = {
        {"session gone", withBody("gone"), 401, "Sesi berakhir"},
        {"student blocked", withBody("tok-save-blocked"), 403, "Account is blocked"},
        {"token malformed", target + "Authorization: Bearer\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body,
         401, "Unauthorized: Invalid token format"},
    };
    for (const auto& cs : cases) {
        Raw conn(S().server->port());
        ASSERT_TRUE(conn.connected()) << cs.what;
        conn.send(cs.request);  // keep-alive asked for
        std::string reply = conn.readToClose();
        EXPECT_TRUE(conn.closed()) << cs.what;
        EXPECT_EQ(statusOf(reply), cs.status) << cs.what << ": " << reply;
        EXPECT_NE(reply.find(cs.error), std::string::npos) << cs.what << ": " << reply;
    }
    EXPECT_FALSE(dfx::answerOf(ujian, blocked.id, soal));

    Raw late(S().server->port());
    ASSERT_TRUE(late.connected());
    // A chunked body is never taken with the head: the session is checked first.
    std::ostringstream chunked;
    chunked << target << "Authorization: Bearer tok-save-ok\r\nConnection: close\r\nTransfer-Encoding: chunked\r\n\r\n"
            << std::hex << body.size() << "\r\n" << body << "\r\n0\r\n\r\n";
    late.send(chunked.str());
    std::string reply = late.readToClose();
    EXPECT_EQ(statusOf(reply), 200) << reply;
    EXPECT_EQ(dfx::answerOf(ujian, student.id, soal), R"(["a"])");
}

TEST(ServerLimits, SettingsLowerTheTimeOutsAndTheConnectionCap) {
    kt::ServerOptions o;
    o.env = {{"HTTP_HEAD_TIMEOUT", "3"}, {"HTTP_MAX_CONNECTIONS", "3"}};
    kt::TestServer server(o, &S().database);
    std::vector<std::unique_ptr<Raw>> held;
    for (int i = 0; i < 3; ++i) held.push_back(std::make_unique<Raw>(server.port()));
    // A fourth connection is over the cap, whenever the server has taken the
    // first three; once the silent ones have timed out, requests are served.
    int status = 0;
    bool refused = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (status != 200 && std::chrono::steady_clock::now() < until) {
        Raw conn(server.port());
        conn.send("GET /api/lembaga HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
        std::string reply = conn.readToClose();
        status = statusOf(reply);
        if (status == 503) {
            refused = true;
            EXPECT_NE(reply.find("Connection: close"), std::string::npos) << reply;
        }
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_TRUE(refused);
    EXPECT_EQ(status, 200);
    for (auto& h : held) {
        EXPECT_EQ(h->readToClose(), "");  // closed by the head time-out, unanswered
        EXPECT_TRUE(h->closed());
    }
}

// Files, the web app and route misses need no worker: with every worker held
// by a request waiting on a table lock, they are still answered.
TEST(ServerLimits, RequestsNoRouteTakesAreAnsweredWhileEveryWorkerWaits) {
    kt::ServerOptions o;
    o.env = {{"HTTP_WORKERS", "4"}};
    kt::TestServer server(o, &S().database);
    db::Pool& pool = S().pool();
    ASSERT_EQ(server.client().get("/api/lembaga").status, 200);

    std::vector<std::unique_ptr<Raw>> waiting;
    {
        db::Tx hold(pool);
        hold.query("LOCK TABLE lembaga IN ACCESS EXCLUSIVE MODE");
        for (int i = 0; i < 4; ++i) {
            waiting.push_back(std::make_unique<Raw>(server.port()));
            waiting.back()->send("GET /api/lembaga HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
        }
        // All four workers are inside the handler once four reads wait on the lock.
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        int blocked = 0;
        while (blocked < 4 && std::chrono::steady_clock::now() < until) {
            blocked = pool.query("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                                 "AND wait_event_type = 'Lock' AND query LIKE '%FROM lembaga%'")[0][0]
                          .asInt();
            if (blocked < 4) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_EQ(blocked, 4);

        struct Case {
            std::string target;
            int status;
        };
        for (const Case& tc : {Case{"/", 200}, Case{"/api/no-such-route", 404}, Case{"/storage/none.png", 404},
                               Case{"/some/page", 200}}) {
            Raw conn(server.port());
            conn.send("GET " + tc.target + " HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
            EXPECT_EQ(statusOf(conn.readToClose()), tc.status) << tc.target;
        }
        hold.commit();
    }
    for (auto& w : waiting) EXPECT_EQ(statusOf(w->readToClose()), 200);
}
