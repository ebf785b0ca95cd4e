// A stand-in for the lockdown exam client: it speaks the device API under
// /api/vostrel with a student's session token, naming its device the way a
// real client may (a User-Agent field, a header of its own, or the body).
#pragma once

#include <optional>
#include <string>

#include "kt.h"

namespace kt {

class VostrelClient {
public:
    // Where the client puts its device id.
    enum class IdentityIn { UserAgent, Header, Body };

    VostrelClient(HttpClient http, std::string deviceID, IdentityIn where = IdentityIn::UserAgent);

    const std::string& deviceID() const { return deviceID_; }

    HttpResponse heartbeat(bool kioskActive, int battery);
    // ujianID 0 leaves the exam to the server (the newest running attempt).
    HttpResponse event(const std::string& type, const std::string& detail = "", int ujianID = 0);
    HttpResponse selfBlock(const std::string& reason = "");
    HttpResponse pollCommand();
    // The pending command ({"command", "payload", "created_at"}), or nullopt
    // when the server has none for this device. Throws on a failed poll.
    std::optional<Json> nextCommand();

private:
    HttpClient::Headers identityHeaders(bool withJson) const;
    Json withIdentity(Json body) const;
    HttpResponse postJson(const std::string& path, const Json& body);

    HttpClient http_;
    std::string deviceID_;
    IdentityIn where_;
};

}  // namespace kt
