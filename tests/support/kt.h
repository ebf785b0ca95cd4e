// Test support: a fresh database per suite on the test PostgreSQL, the real
// server executable started against it, and a small HTTP client.
//
// The test PostgreSQL is given by TEST_PG_HOST, TEST_PG_PORT and TEST_PG_USER
// (a superuser reachable without password); scripts/test.sh starts one.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/tx.h"

namespace kt {

using Json = nlohmann::ordered_json;

struct HttpResponse {
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(const std::string& name) const;  // case-insensitive, "" when absent
    Json json() const;  // throws when the body is not JSON
};

struct FilePart {
    std::string field;
    std::string fileName;
    std::string contentType;
    std::string data;
};

class HttpClient {
public:
    explicit HttpClient(int port);
    void setToken(std::string bearer) { token_ = std::move(bearer); }
    void clearToken() { token_.clear(); }

    using Headers = std::vector<std::pair<std::string, std::string>>;
    HttpResponse request(const std::string& method, const std::string& path, const std::string& body = "",
                         Headers headers = {});
    HttpResponse get(const std::string& path, Headers headers = {});
    HttpResponse del(const std::string& path, Headers headers = {});
    HttpResponse del(const std::string& path, const Json& body);
    HttpResponse post(const std::string& path, const Json& body);
    HttpResponse put(const std::string& path, const Json& body);
    HttpResponse patch(const std::string& path, const Json& body = Json::object());
    HttpResponse postRaw(const std::string& path, const std::string& body, const std::string& contentType);
    // multipart/form-data with plain fields and files.
    HttpResponse multipart(const std::string& method, const std::string& path,
                           const std::vector<std::pair<std::string, std::string>>& fields,
                           const std::vector<FilePart>& files);

private:
    int port_;
    std::string token_;
};

// A database of its own on the test server, dropped when destroyed.
class TestDatabase {
public:
    TestDatabase();
    ~TestDatabase();
    const std::string& name() const { return name_; }
    db::ConnectSettings settings() const;
    // Pool for direct reads and fixtures (opened lazily, small).
    db::Pool& pool();

private:
    std::string name_;
    std::unique_ptr<db::Pool> pool_;
};

struct ServerOptions {
    std::map<std::string, std::string> env;  // overrides, "" value = unset
    bool withDatabase = true;                // set DB_* for the suite database
    bool waitReady = true;                   // wait for the ready line
    bool writeDotEnv = false;                // put env into a .env file instead
};

// The kelvara executable, hard-linked into a private base directory so that
// its storage/ and .env are the test's own.
class TestServer {
public:
    explicit TestServer(ServerOptions opt = {}, TestDatabase* database = nullptr);
    ~TestServer();

    int port() const { return port_; }
    const std::string& baseDir() const { return baseDir_; }
    HttpClient client() const { return HttpClient(port_); }
    // Waits for the process to end (for start-up failures); returns the exit status.
    int waitExit(int timeoutSeconds = 30);
    bool running();
    void stop();
    std::string output() const;  // standard output so far
    std::string errors() const;  // standard error so far

    // Seeded first admin (ADMIN_EMAIL / ADMIN_PASSWORD given at start).
    static constexpr const char* kAdminEmail = "admin@test.local";
    static constexpr const char* kAdminPassword = "Adm1n-test-pass";
    std::string adminToken();
    // Logs in any staff account; "" on failure.
    std::string login(const std::string& email, const std::string& password);

private:
    ServerOptions opt_;
    TestDatabase* db_;
    int port_ = 0;
    int pid_ = -1;
    int exitStatus_ = -1;
    std::string baseDir_, outFile_, errFile_;
};

// One database and one server shared by every test of a binary: created on
// first use, torn down at exit.
struct Suite {
    TestDatabase database;
    std::unique_ptr<TestServer> server;
    db::Pool& pool() { return database.pool(); }
    HttpClient admin();  // client carrying an admin token
};
Suite& suite();

// Staff helpers over the suite's server (through the API or SQL).
int createStaff(db::Pool& pool, const std::string& nama, const std::string& email, const std::string& password,
                const std::string& role);
std::string tokenFor(const TestServer& server, const std::string& email, const std::string& password);

// Runs run(0) … run(n - 1) on n threads released together, and joins them.
void allAtOnce(std::size_t n, const std::function<void(std::size_t)>& run);

int freePort();
std::string randomHex(int bytes);
std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& data);

}  // namespace kt
