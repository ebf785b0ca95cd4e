// Client of the outside AI chat-completions service (OpenRouter): the two call
// functions, the cleaning and recovery of replies, the difficulty words and
// the cached list of free models. Used by question generation, the question
// audit and the AI marking helpers.
//
// Every failure comes back as an error text and an error-type word:
// "timeout", "http_error", "invalid_api_key", "insufficient_credits",
// "rate_limit", "model_error", "parse_error", "empty_response" and, for
// generation only, "truncated" (questions recovered from a cut-off reply;
// the output is present). An empty word means success.
//
// The key is a secret: it travels only in the Authorization header and never
// appears in an error text or a log line.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

// Where the service lives, from OPENROUTER_BASE_URL (scheme and host, default
// https://openrouter.ai) and OPENROUTER_REFERER (sent as HTTP-Referer; the
// header is left out when the setting is empty). Read on every call.
struct OpenRouterEndpoint {
    std::string baseURL;
    std::string referer;
};
OpenRouterEndpoint openRouterEndpoint();
// OPENROUTER_DASHBOARD_URL: where the account's credit is topped up.
std::string openRouterDashboardURL();

// Built-in fallback models, in the order they are tried; the first is the
// default model when neither a request nor OPENROUTER_MODEL names one.
extern const std::vector<std::string> modelFallbacks;

// One generated question, also an item of the save request. opsi and
// kunci_jawaban are held as received; opsi is left out of JSON when absent,
// pembahasan when absent or null.
struct GeneratedSoal {
    std::string tipeSoal;
    std::string pertanyaan;
    std::optional<util::Json> opsi;
    std::optional<util::Json> kunciJawaban;
    std::optional<std::string> pembahasan;
    std::string tingkatKesulitan;
    long long bobot = 0;
};
// Decodes one question the way the wire record reads: a member of the wrong
// type fails the whole item, null reads as empty. nullopt on failure.
std::optional<GeneratedSoal> generatedSoalFromJson(const util::Json& j);
util::Json toJson(const GeneratedSoal& s);
// The "soal" list of an object ({"soal": [...]}, as generated and as saved);
// absent or null reads as empty, nullopt when any item does not decode.
std::optional<std::vector<GeneratedSoal>> soalListFromJson(const util::Json& obj);

struct AIOutput {
    std::vector<GeneratedSoal> soal;
};

struct OpenRouterResult {
    std::optional<AIOutput> output;  // present on success and with "truncated"
    std::string error;
    std::string errorType;
};

struct OpenRouterTextResult {
    std::string text;  // the reply content exactly as sent; empty on failure
    std::string error;
    std::string errorType;
};

// Generation: temperature 0.7, up to 16000 tokens, X-Title "Kelvara Generate
// Soal". The reply is cleaned, decoded, repaired or salvaged and normalised.
OpenRouterResult callOpenRouter(const std::string& apiKey, const std::string& model, const std::string& systemPrompt,
                                const std::string& userPrompt, std::chrono::milliseconds timeout);

// Any other job: up to 8000 tokens, X-Title "Kelvara Koreksi Essay". The
// reply text is not cleaned; callers run extractJSONFromContent themselves.
OpenRouterTextResult callOpenRouterSimple(const std::string& apiKey, const std::string& model,
                                          const std::string& systemPrompt, const std::string& userPrompt,
                                          std::chrono::milliseconds timeout, double temperature = 0.3);

// The reply without surrounding white space and without a code fence that
// opens the text (``` with an optional "json" in any case) or closes it.
std::string extractJSONFromContent(std::string_view content);

// Why outside text is not JSON: the parser's own message. The scan builds
// nothing, so deep nesting costs no stack.
std::string whyNotJson(std::string_view text);

// A cut-off {"soal": [...]} reply cut back to its last complete question and
// closed with "]}"; the input unchanged when no question closed.
std::string repairTruncatedJSON(const std::string& text);

// Every complete top-level object of the text that decodes as a question
// with a type and a text, in text order.
std::vector<GeneratedSoal> salvageSoalFromPartialJSON(std::string_view text);

// Maps each tingkat_kesulitan onto "mudah", "sedang" or "sulit" (an unknown
// word becomes "sedang" with a log line; an empty one stays empty).
void normalizeSoal(std::vector<GeneratedSoal>& soal);

// A duration in the compact form: 1m30s, 5m0s, 1h0m0s, 45s, 500ms.
std::string compactDuration(std::chrono::milliseconds d);

// The free models the service lists, best-known vendors first, cached for an
// hour. The cache is locked only to read or store it, never while fetching;
// an empty list is stored but never served, and a failed fetch keeps the
// cache as it was.
class FreeModelsCache {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit FreeModelsCache(Clock now = [] { return std::chrono::steady_clock::now(); });

    std::vector<std::string> get(std::chrono::milliseconds timeout);

    // What the cache holds, and when it was filled (nullopt before the first
    // successful fetch).
    struct Snapshot {
        std::vector<std::string> ids;
        std::optional<std::chrono::steady_clock::time_point> filledAt;
    };
    Snapshot snapshot() const;

private:
    Clock now_;
    mutable std::mutex freeModelsMutex;
    std::vector<std::string> freeModelsCache;
    std::optional<std::chrono::steady_clock::time_point> freeModelsCacheTime;
};

// The process-wide cache.
FreeModelsCache& freeModels();
std::vector<std::string> getOpenRouterFreeModels(std::chrono::milliseconds timeout);

// The free models of a /api/v1/models body, filtered and ordered; nullopt
// when the body is not such a list.
std::optional<std::vector<std::string>> freeModelsFromListing(std::string_view body);
