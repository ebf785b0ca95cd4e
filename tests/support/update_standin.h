// The vendor's update endpoint for tests: update_standin.py over HTTPS with
// a certificate made at start, for 127.0.0.1 only. The server under test
// trusts it through UPDATE_CA_FILE.
#pragma once

#include <string>
#include <vector>

namespace kt {

class UpdateStandin {
public:
    UpdateStandin();
    ~UpdateStandin();
    UpdateStandin(const UpdateStandin&) = delete;
    UpdateStandin& operator=(const UpdateStandin&) = delete;

    std::string base() const;  // "https://127.0.0.1:<port>"
    const std::string& caFile() const { return cert_; }
    const std::string& dir() const { return dir_; }

    // The reply to GET /api/update.
    void setCheck(int status, const std::string& body);
    // A file served at /files/<name>, copied from a path.
    void serveFile(const std::string& name, const std::string& sourcePath);
    void serveBytes(const std::string& name, const std::string& data);
    // Every request's path and query so far, oldest first.
    std::vector<std::string> requests() const;
    void clearRequests();

private:
    std::string dir_, cert_;
    int port_ = 0;
    int pid_ = -1;
};

// The process listening on this TCP port of the machine, or -1.
int pidListeningOn(int port);

}  // namespace kt
