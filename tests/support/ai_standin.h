// A stand-in for the outside AI service on 127.0.0.1: it answers POST
// /api/v1/chat/completions and GET /api/v1/models from scripted queues, one
// per endpoint, and records every request it was sent (headers and body).
//
// Replies are scripted in-process (push) or over the control routes, which
// the stand-in executable offers to browser tests:
//   POST /standin/replies   one reply object or a list of them:
//       {"endpoint": "chat"|"models" (default "chat"),
//        "status": 200, "body": text or JSON value,
//        "content": text      (instead of body: a completion carrying it),
//        "delay_ms": 0, "cut_after": bytes of the body sent before the
//        connection is cut, "close": true (close without any reply),
//        "model": id (chat only: kept for a request naming that model)}
//   GET  /standin/requests  {"requests": [{"method", "path", "headers", "body"}]}
//   POST /standin/reset     empties both queues and the record
// A request takes the first queued reply meant for it (a reply bound to a
// model waits for a chat request naming that model). An endpoint without
// such a reply answers 500 with a text saying so.
//
// The HTTP side is our own web::App on web::Server. A thin relay in front of
// it turns the two connection faults (a cut body, a closed connection) into
// what a client sees on the wire, which a complete reply cannot show.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kt {

struct AiReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
    std::chrono::milliseconds delay{0};
    std::optional<std::size_t> cutAfter;  // send this many body bytes, then cut
    bool closeConnection = false;         // read the request, then close
    std::string model;                    // chat: only for requests naming it; empty: any

    // 200 with a chat completion whose first choice carries the content.
    static AiReply completion(const std::string& content);
    // 200 with an error object, as the service reports some failures.
    static AiReply serviceError(int code, const std::string& message);
    // Any status with a plain body.
    static AiReply withStatus(int status, std::string body = "");
    // 200 with a model listing of {id, prompt price, completion price, modality}.
    struct Model {
        std::string id, prompt, completion, modality;
    };
    static AiReply models(const std::vector<Model>& list);
};

struct AiRequest {
    std::string method, path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string header(const std::string& name) const;  // case-insensitive, "" when absent
    bool hasHeader(const std::string& name) const;
    nlohmann::ordered_json json() const;  // throws when the body is not JSON
};

class AiStandin {
public:
    enum class Endpoint { Chat, Models };

    // port 0 picks a free one.
    explicit AiStandin(std::uint16_t port = 0);
    ~AiStandin();
    AiStandin(const AiStandin&) = delete;
    AiStandin& operator=(const AiStandin&) = delete;

    std::uint16_t port() const;
    std::string baseURL() const;  // http://127.0.0.1:<port>

    void push(Endpoint e, AiReply r);
    void pushChat(AiReply r) { push(Endpoint::Chat, std::move(r)); }
    void pushModels(AiReply r) { push(Endpoint::Models, std::move(r)); }

    // Requests to the two service endpoints, in arrival order.
    std::vector<AiRequest> requests() const;
    // Waits until at least n requests arrived; false after the time-out.
    bool waitForRequests(std::size_t n, std::chrono::milliseconds timeout) const;
    // Empties the queues and the record.
    void reset();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace kt
