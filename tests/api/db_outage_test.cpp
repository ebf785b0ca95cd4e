// A database that goes away and comes back: the session checks answer 503
// while it is gone and the same credentials work again afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kt.h"

namespace {
kt::Suite& S() { return kt::suite(); }

// Refuses new connections to the suite's database and ends the open ones,
// as a restart of the database server looks to this server; undone when
// destroyed.
class Outage {
public:
    Outage() {
        auto s = S().database.settings();
        s.dbname = "postgres";
        admin_ = std::make_unique<db::Conn>(s);
        const std::string& name = S().database.name();
        admin_->exec("ALTER DATABASE " + name + " ALLOW_CONNECTIONS false", {});
        admin_->exec("SELECT pg_terminate_backend(pid, 10000) FROM pg_stat_activity WHERE datname = $1",
                     {db::toParam(name)});
    }
    void end() {
        if (!admin_) return;
        admin_->exec("ALTER DATABASE " + S().database.name() + " ALLOW_CONNECTIONS true", {});
        admin_.reset();
    }
    ~Outage() {
        try {
            end();
        } catch (const std::exception&) {
        }
    }

private:
    std::unique_ptr<db::Conn> admin_;
};
}  // namespace

TEST(DatabaseOutage, SessionsSurviveAndAnswer503MeanwhileNot401) {
    S().pool().query(
        "INSERT INTO siswa (siswa_id, nama, password_plain, status, session_token, created_at, updated_at) "
        "VALUES ('O-001', 'Siswa O', 'pw', 'active', 'tok-outage-1', NOW(), NOW())");
    std::string staff = S().server->adminToken();
    auto c = S().server->client();
    struct Probe {
        const char* what;
        std::string path;
        std::string bearer;
    } probes[] = {
        {"student", "/api/peserta/dashboard", "tok-outage-1"},
        {"staff", "/api/admin/privilege", staff},
    };
    auto ask = [&](const Probe& p) { return c.get(p.path, {{"Authorization", "Bearer " + p.bearer}}); };
    for (const auto& p : probes) ASSERT_EQ(ask(p).status, 200) << p.what;

    Outage outage;
    for (const auto& p : probes) {
        auto r = ask(p);
        EXPECT_EQ(r.status, 503) << p.what << ": " << r.body;
        EXPECT_EQ(r.header("Retry-After"), "2") << p.what;
        EXPECT_EQ(r.json(), (kt::Json{{"error", "Database error"}})) << p.what;
    }
    outage.end();

    // Back: the same credentials work; a request on a connection that died
    // with the outage may still see a 503 first, never a 401.
    for (const auto& p : probes) {
        int status = 0;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < until) {
            status = ask(p).status;
            if (status != 503) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(status, 200) << p.what;
    }
}

// A route whose failure has its own message answers that message alone; the
// database's text (table, constraint, trigger) goes to the server log only.
TEST(DatabaseFailure, RoutesWithTheirOwnMessageKeepTheDatabaseTextInTheLog) {
    auto& pool = S().pool();
    int siswa = pool.query(
                        "INSERT INTO siswa (siswa_id, nama, password_plain, status, created_at, updated_at) "
                        "VALUES ('F-001', 'Siswa F', 'pw', 'active', NOW(), NOW()) RETURNING id")[0][0]
                    .asInt();
    pool.query(
        "CREATE FUNCTION refuse_siswa_delete() RETURNS trigger LANGUAGE plpgsql AS "
        "$$BEGIN RAISE EXCEPTION 'refuse_siswa_delete fired on %', OLD.siswa_id; END$$");
    pool.query(
        "CREATE TRIGGER refuse_siswa_delete BEFORE DELETE ON siswa FOR EACH ROW EXECUTE FUNCTION refuse_siswa_delete()");
    auto c = S().server->client();
    c.setToken(S().server->adminToken());
    struct Case {
        const char* what;
        std::function<kt::HttpResponse()> send;
        std::string error;
        std::vector<std::string> leaks;  // database words the reply must not hold
    } cases[] = {
        {"group of a level id the column cannot hold",
         [&] { return c.post("/api/admin/group", {{"level_id", 3000000000LL}, {"code", "FX"}, {"nama", "Kelas FX"}}); },
         "Gagal membuat group", {"out of range", "integer", "3000000000"}},
        {"student delete refused by the database",
         [&] { return c.del("/api/admin/siswa/" + std::to_string(siswa)); }, "Gagal menghapus siswa",
         {"refuse_siswa_delete", "F-001", "PL/pgSQL"}},
    };
    std::vector<kt::HttpResponse> replies;
    for (const auto& cs : cases) replies.push_back(cs.send());
    pool.query("DROP TRIGGER refuse_siswa_delete ON siswa");
    pool.query("DROP FUNCTION refuse_siswa_delete()");

    for (std::size_t i = 0; i < replies.size(); ++i) {
        const auto& r = replies[i];
        const auto& cs = cases[i];
        EXPECT_EQ(r.status, 500) << cs.what << ": " << r.body;
        EXPECT_EQ(kt::Json::parse(r.body, nullptr, false), (kt::Json{{"error", cs.error}})) << cs.what << ": " << r.body;
        for (const auto& word : cs.leaks) EXPECT_EQ(r.body.find(word), std::string::npos) << cs.what << ": " << word;
    }
    const std::string log = S().server->errors();
    auto line = log.find("deleteSiswa: ");
    ASSERT_NE(line, std::string::npos) << log;
    EXPECT_NE(log.find("refuse_siswa_delete fired on F-001", line), std::string::npos) << log;
}
