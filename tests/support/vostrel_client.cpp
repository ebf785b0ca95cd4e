/*
 * Plays a kiosk device against the /api/vostrel endpoints, with the device id carried in one of
 * three places chosen at construction. POST calls meet in postJson(), which applies withIdentity()
 * to the body and identityHeaders() to the headers; for a given where_ just one of them adds the
 * id. Polling is a GET without a body, so pollCommand() moves the body case into the query string.
 */
#include "vostrel_client.h"

#include <stdexcept>

namespace kt {

namespace {
constexpr const char* kUserAgentBase = "Mozilla/5.0 (Linux; Android 13; Tablet) AppleWebKit/537.36 VostrelKiosk/3.2";
}

VostrelClient::VostrelClient(HttpClient http, std::string deviceID, IdentityIn where)
    : http_(std::move(http)), deviceID_(std::move(deviceID)), where_(where) {}

HttpClient::Headers VostrelClient::identityHeaders(bool withJson) const {
    HttpClient::Headers h;
    if (withJson) h.emplace_back("Content-Type", "application/json");
    switch (where_) {
        case IdentityIn::UserAgent:
            // For device tab-1 the agent ends in "VostrelKiosk/3.2 DeviceID/tab-1".
            h.emplace_back("User-Agent", std::string(kUserAgentBase) + " DeviceID/" + deviceID_);
            break;
        case IdentityIn::Header:
            h.emplace_back("User-Agent", kUserAgentBase);
            h.emplace_back("X-Vostrel-Device-ID", deviceID_);
            break;
        case IdentityIn::Body:
            h.emplace_back("User-Agent", kUserAgentBase);
            break;
    }
    return h;
}

// Works on its own copy, so the caller's JSON stays unchanged.
Json VostrelClient::withIdentity(Json body) const {
    if (where_ == IdentityIn::Body) body["device_id"] = deviceID_;
    return body;
}

HttpResponse VostrelClient::postJson(const std::string& path, const Json& body) {
    return http_.request("POST", path, withIdentity(body).dump(), identityHeaders(true));
}

HttpResponse VostrelClient::heartbeat(bool kioskActive, int battery) {
    return postJson("/api/vostrel/heartbeat", Json{{"kiosk_active", kioskActive}, {"battery", battery}});
}

HttpResponse VostrelClient::event(const std::string& type, const std::string& detail, int ujianID) {
    return postJson("/api/vostrel/event", Json{{"event_type", type}, {"detail", detail}, {"ujian_id", ujianID}});
}

HttpResponse VostrelClient::selfBlock(const std::string& reason) {
    return postJson("/api/vostrel/self-block", Json{{"reason", reason}});
}

HttpResponse VostrelClient::pollCommand() {
    std::string path = "/api/vostrel/command";
    if (where_ == IdentityIn::Body) path += "?device_id=" + deviceID_;  // ids in tests are URL-safe
    return http_.get(path, identityHeaders(false));
}

std::optional<Json> VostrelClient::nextCommand() {
    HttpResponse r = pollCommand();
    // Throws so that a refused poll is not mistaken for an empty queue.
    if (r.status != 200) throw std::runtime_error("command poll failed: " + std::to_string(r.status) + " " + r.body);
    Json j = r.json();
    // A missing key also reads as null here. Otherwise the whole reply is returned, not just its
    // command field.
    if (j["command"].is_null()) return std::nullopt;
    return j;
}

}  // namespace kt
