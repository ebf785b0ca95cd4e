/*
 * Sends chat-completion requests to OpenRouter over libcurl and turns the replies into plain text
 * or into lists of questions. Both call functions go through chat, which builds the JSON body,
 * hands it to perform for one HTTP exchange and maps transport, status and body errors to an
 * error-type word. For generation, callOpenRouter then strips code fences, decodes, and falls back
 * first to repairing and then to salvaging a reply that does not decode, before the difficulty
 * words are normalised. A separate path fetches and filters the list of free models, which a
 * mutex-guarded cache keeps for an hour. Apart from that cache no state is kept between calls.
 */
#include "ai/ai_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

#include "config/console.h"
#include "config/env.h"
#include "util/curl_easy.h"
#include "util/json.h"
#include "util/unicode_text.h"

// A namespace-scope const has internal linkage by default. The extern declaration in the included
// header is what makes this list visible to other translation units.
const std::vector<std::string> modelFallbacks = {
    "google/gemini-2.5-flash-lite",
    "openai/gpt-oss-120b",
    "qwen/qwen3.5-flash-02-23",
    "deepseek/deepseek-v3.2",
};

OpenRouterEndpoint openRouterEndpoint() {
    // The path constants below begin with "/", so trailing slashes are stripped here; a base
    // ending in "/" would otherwise give "//api/v1/models". The loop removes several in a row and
    // stops at an empty string.
    std::string base = config::env("OPENROUTER_BASE_URL", "https://openrouter.ai");
    while (!base.empty() && base.back() == '/') base.pop_back();
    return {base, config::env("OPENROUTER_REFERER")};
}

std::string openRouterDashboardURL() {
    return config::env("OPENROUTER_DASHBOARD_URL", "https://openrouter.ai/settings/credits");
}

namespace {

constexpr const char* kChatPath = "/api/v1/chat/completions";
constexpr const char* kModelsPath = "/api/v1/models";

std::string lowerASCII(std::string s) {
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // a plain char can hold for bytes above 127.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char ch) { return std::tolower(ch); });
    return s;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The first n bytes followed by "..." when the text is longer.
std::string cut(std::string_view s, std::size_t n) {
    // The limit counts bytes of the original text, so a shortened result is n + 3 bytes long:
    // "abcdef" with n = 4 gives "abcd...", while a text of exactly n bytes comes back whole.
    if (s.size() <= n) return std::string(s);
    return std::string(s.substr(0, n)) + "...";
}

// The secret must not be empty: find would then match at every position and the loop would keep
// inserting asterisks, so chat checks the key first. The search resumes three bytes on, just past
// the inserted "***", so replaced text is not scanned again.
void redact(std::string& text, const std::string& secret) {
    for (std::size_t p = text.find(secret); p != std::string::npos; p = text.find(secret, p + 3))
        text.replace(p, secret.size(), "***");
}

// ---- one HTTP exchange over libcurl ------------------------------------------

using util::CurlHandle;

// libcurl calls this once per received chunk, so it appends. The return value must equal the
// number of bytes offered; any other count makes libcurl abort the transfer with a write error.
std::size_t collectBody(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

// An empty errorType means the HTTP exchange completed, whatever the status; callers still have to
// check status. On failure the body is empty, but status can be non-zero if the response head had
// already arrived.
struct Exchange {
    long status = 0;
    std::string body;
    std::string error;      // set on failure
    std::string errorType;  // "timeout" or "http_error" on failure
};

// One request with its own handle. The time-out covers connecting, sending,
// waiting and reading; there is no retry and no redirect. Nothing is logged
// and the handle is never verbose, so the Authorization header stays private.
Exchange perform(const std::string& url, const std::vector<std::string>& headers, const std::string* postBody,
                 std::chrono::milliseconds timeout) {
    Exchange ex;
    CurlHandle c;
    if (!c.h) {
        ex.error = "gagal membuat HTTP request: curl_easy_init gagal";
        ex.errorType = "http_error";
        return ex;
    }
    for (const auto& h : headers) c.headers = curl_slist_append(c.headers, h.c_str());
    char errbuf[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
    // Limits the handle to web schemes, since the base URL comes from the environment and libcurl
    // may be built with others, such as file.
    curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its time-outs, which matters when requests run on
    // several threads.
    curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c.h, CURLOPT_VERBOSE, 0L);
    curl_easy_setopt(c.h, CURLOPT_FOLLOWLOCATION, 0L);
    // libcurl reads a time-out of 0 as no limit at all, so zero and negative durations are raised
    // to 1 ms.
    curl_easy_setopt(c.h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<long long>(timeout.count(), 1)));
    curl_easy_setopt(c.h, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &ex.body);
    // The model listing passes no headers, which leaves the list null, and the option is then not
    // set.
    if (c.headers) curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, c.headers);
    if (postBody) {
        curl_easy_setopt(c.h, CURLOPT_POST, 1L);
        // POSTFIELDS stores the pointer and does not copy, so the caller's string must stay alive
        // and unchanged until curl_easy_perform returns. The explicit size on the next line spares
        // libcurl from measuring the data with strlen.
        curl_easy_setopt(c.h, CURLOPT_POSTFIELDS, postBody->data());
        curl_easy_setopt(c.h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody->size()));
    } else {
        curl_easy_setopt(c.h, CURLOPT_HTTPGET, 1L);
    }

    CURLcode rc = curl_easy_perform(c.h);
    // Read before rc is checked because the failure branch needs it: 0 means no response status
    // was received, anything else means the transfer broke off after the head.
    curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &ex.status);
    if (rc == CURLE_OK) return ex;

    // libcurl does not fill the error buffer for every failure, so an empty one falls back to the
    // generic text for the code.
    std::string text = errbuf[0] ? std::string(errbuf) : std::string(curl_easy_strerror(rc));
    std::string low = lowerASCII(text);
    ex.errorType = "http_error";
    // The message is searched as well as the code, so a time-out that libcurl reports under
    // another code, such as a failed connection, still gets the "timeout" word.
    if (rc == CURLE_OPERATION_TIMEDOUT || contains(low, "timeout") || contains(low, "timed out")) {
        ex.error = "timeout setelah " + compactDuration(timeout);
        ex.errorType = "timeout";
    } else if (ex.status != 0) {
        // The head arrived; the body did not come whole.
        ex.error = "gagal membaca response body: " + text;
    } else {
        ex.error = "koneksi ke OpenRouter gagal: " + text;
    }
    // Drops a partly received body so that no caller mistakes it for a whole one.
    ex.body.clear();
    return ex;
}

// ---- the chat-completions exchange ------------------------------------------

enum class Flavor { Generate, Simple };

// errorType is the success test: it is empty exactly when content holds a non-empty reply.
struct ChatReply {
    std::string content;  // the first choice's content on success
    std::string error;
    std::string errorType;
};

}  // namespace

std::string whyNotJson(std::string_view text) {
    // The event handlers accept everything and keep nothing, so the scan runs to the end of the
    // text or to the first syntax error. The preset message survives when no syntax error is
    // found, that is, when the text was refused for something other than its grammar.
    struct Sax : util::Json::json_sax_t {
        std::string why = "JSON terlalu dalam";
        bool null() override { return true; }
        bool boolean(bool) override { return true; }
        bool number_integer(number_integer_t) override { return true; }
        bool number_unsigned(number_unsigned_t) override { return true; }
        bool number_float(number_float_t, const string_t&) override { return true; }
        bool string(string_t&) override { return true; }
        bool binary(binary_t&) override { return true; }
        bool start_object(std::size_t) override { return true; }
        bool key(string_t&) override { return true; }
        bool end_object() override { return true; }
        bool start_array(std::size_t) override { return true; }
        bool end_array() override { return true; }
        bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
            why = e.what();
            // Returning false ends the scan, so the message is that of the first error.
            return false;
        }
    } sax;
    util::Json::sax_parse(text, &sax);
    return sax.why;
}

namespace {

// A text member: absent and null read as "", another type is an error.
std::optional<std::string> optionalText(const util::Json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::string();
    if (!it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

struct ServiceError {
    std::string message;
    long long code = 0;
};

// The fields of a 200 body that are read: the choices' contents and the
// error object.
struct DecodedReply {
    std::vector<std::string> contents;
    std::optional<ServiceError> error;
};

// nullopt with the reason in why when the body is not that shape.
std::optional<DecodedReply> decodeReply(const std::string& body, std::string& why) {
    auto j = util::parseJson(body);
    if (!j) {
        why = whyNotJson(body);
        return std::nullopt;
    }
    DecodedReply out;
    if (j->is_null()) return out;
    if (!j->is_object()) {
        why = "respons bukan objek JSON";
        return std::nullopt;
    }
    if (auto it = j->find("choices"); it != j->end() && !it->is_null()) {
        if (!it->is_array()) {
            why = "choices bukan array";
            return std::nullopt;
        }
        for (const auto& choice : *it) {
            std::string content;
            if (!choice.is_null()) {
                auto msg = choice.is_object() ? choice.find("message") : choice.end();
                // A null choice or a null message is tolerated; a choice that is neither null nor
                // an object, or a message of another type, is not. The is_object test comes first
                // so that find is called on objects alone.
                if (!choice.is_object() || (msg != choice.end() && !msg->is_null() && !msg->is_object())) {
                    why = "choices berisi elemen yang tidak valid";
                    return std::nullopt;
                }
                if (msg != choice.end() && !msg->is_null()) {
                    auto text = optionalText(*msg, "content");
                    if (!text) {
                        why = "message.content bukan string";
                        return std::nullopt;
                    }
                    content = *text;
                }
            }
            // A choice without text still adds an empty entry. This keeps positions aligned with
            // the array, so front() in chat is the first choice and not the first one that has
            // text.
            out.contents.push_back(std::move(content));
        }
    }
    if (auto it = j->find("error"); it != j->end() && !it->is_null()) {
        ServiceError e;
        std::optional<std::string> text = it->is_object() ? optionalText(*it, "message") : std::nullopt;
        if (!text) {
            why = "objek error tidak valid";
            return std::nullopt;
        }
        e.message = *text;
        try {
            // A missing code counts as 0, which matches none of the codes chat looks for, so
            // unless the message speaks of a rate limit the error ends up as "model_error".
            e.code = util::optInt(*it, "code").value_or(0);
        } catch (const util::BindError&) {
            why = "error.code bukan bilangan bulat";
            return std::nullopt;
        }
        out.error = e;
    }
    return out;
}

// Shared by both call functions. The flavor changes the token limit, the X-Title header and the
// wording of some errors, but not the error-type words. Checks run from the outside in: body
// building, transport, HTTP status, body shape, embedded error, empty content. Each failure
// returns at once, so content is set on the last line alone.
ChatReply chat(Flavor flavor, const std::string& apiKey, const std::string& model, const std::string& systemPrompt,
               const std::string& userPrompt, std::chrono::milliseconds timeout, double temperature) {
    ChatReply reply;
    const bool gen = flavor == Flavor::Generate;

    util::Json messages = util::Json::array();
    messages.push_back({{"role", "system"}, {"content", systemPrompt}});
    messages.push_back({{"role", "user"}, {"content", userPrompt}});
    util::Json req = util::Json::object();
    req["model"] = model;
    req["messages"] = std::move(messages);
    req["temperature"] = temperature;
    req["max_tokens"] = gen ? 16000 : 8000;
    std::string body;
    // dump throws when a string is not valid UTF-8, for example in a prompt pasted from elsewhere.
    // Catching it here turns that into an error result before anything is sent.
    try {
        body = req.dump();
    } catch (const util::Json::exception& e) {
        reply.error = std::string("gagal membuat request body: ") + e.what();
        reply.errorType = "http_error";
        return reply;
    }

    const auto ep = openRouterEndpoint();
    std::vector<std::string> headers = {
        "Content-Type: application/json",
        "Authorization: Bearer " + apiKey,
        std::string("X-Title: ") + (gen ? "Kelvara Generate Soal" : "Kelvara Koreksi Essay"),
        "Expect:",  // no 100-continue round trip
    };
    if (!ep.referer.empty()) headers.push_back("HTTP-Referer: " + ep.referer);

    Exchange ex = perform(ep.baseURL + kChatPath, headers, &body, timeout);
    if (!ex.errorType.empty()) {
        reply.error = ex.error;
        reply.errorType = ex.errorType;
        return reply;
    }
    // Error texts quote the service; a service that echoes the key must not
    // pass it on to pages and logs.
    if (!apiKey.empty()) redact(ex.body, apiKey);

    // Any status but 200 ends the call here. Redirects land in the default branch too, because
    // perform does not follow them. That branch quotes at most 300 bytes of the body, after the
    // key has been masked above.
    switch (ex.status) {
    case 200:
        break;
    case 401:
        reply.error = "API key tidak valid (401)";
        reply.errorType = "invalid_api_key";
        return reply;
    case 402:
        reply.error = "saldo tidak cukup (402)";
        reply.errorType = "insufficient_credits";
        return reply;
    case 429:
        reply.error = gen ? fmt::format("rate limit model {} (429) - terlalu banyak request", model) : "rate limit (429)";
        reply.errorType = "rate_limit";
        return reply;
    default:
        reply.errorType = "http_error";
        if (gen && (ex.status == 502 || ex.status == 503))
            reply.error = fmt::format("server OpenRouter sedang tidak tersedia ({})", ex.status);
        else if (gen)
            reply.error = fmt::format("HTTP {} dari OpenRouter: {}", ex.status, cut(ex.body, 300));
        else
            reply.error = fmt::format("HTTP {}: {}", ex.status, cut(ex.body, 300));
        return reply;
    }

    std::string why;
    auto decoded = decodeReply(ex.body, why);
    if (!decoded) {
        reply.error = "gagal parse response OpenRouter: " + why;
        reply.errorType = "parse_error";
        return reply;
    }
    // A 200 response can still carry an error object, and it wins over any choices sent with it.
    // The rate-limit test comes first, so a message containing "rate limit" gives "rate_limit"
    // even when the code is 402.
    if (const auto& e = decoded->error) {
        if (contains(lowerASCII(e->message), "rate limit") || e->code == 429) {
            reply.error = "rate limit: " + e->message;
            reply.errorType = "rate_limit";
        } else if (e->code == 401) {
            reply.error = "API key tidak valid: " + e->message;
            reply.errorType = "invalid_api_key";
        } else if (e->code == 402) {
            reply.error = "saldo tidak cukup: " + e->message;
            reply.errorType = "insufficient_credits";
        } else {
            reply.error = fmt::format("error dari model ({}): {}", e->code, e->message);
            reply.errorType = "model_error";
        }
        return reply;
    }
    // Looks at the first choice alone; text in later choices does not rescue an empty first one.
    if (decoded->contents.empty() || decoded->contents.front().empty()) {
        reply.error = gen ? "respons AI kosong (tidak ada choices)" : "respons AI kosong";
        reply.errorType = "empty_response";
        return reply;
    }
    reply.content = std::move(decoded->contents.front());
    return reply;
}

// ---- reading questions out of a reply ------------------------------------------

// Decodes {"soal": [...]}; nullopt when the text is not that shape.
std::optional<AIOutput> decodeOutput(std::string_view text) {
    auto j = util::parseJson(text);
    if (!j) return std::nullopt;
    // A reply of plain null counts as an empty list, so callOpenRouter reports "empty_response"
    // and does not try to repair it.
    if (j->is_null()) return AIOutput{};
    auto soal = soalListFromJson(*j);
    if (!soal) return std::nullopt;
    return AIOutput{std::move(*soal)};
}

// The string and escape state shared by the repair and the salvage scans.
struct JsonScan {
    bool inString = false;
    bool escaped = false;
    // True when ch is structural (outside any string).
    bool structural(char ch) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (ch == '\\')
                escaped = true;
            else if (ch == '"')
                inString = false;
            return false;
        }
        if (ch == '"') {
            inString = true;
            return false;
        }
        return true;
    }
};

}  // namespace

// ---- public functions -----------------------------------------------------------

std::optional<GeneratedSoal> generatedSoalFromJson(const util::Json& j) {
    if (j.is_null()) return GeneratedSoal{};
    if (!j.is_object()) return std::nullopt;
    try {
        GeneratedSoal s;
        s.tipeSoal = util::getString(j, "tipe_soal");
        s.pertanyaan = util::getString(j, "pertanyaan");
        // Copied without a type check, null included. A null opsi is thus a present value and
        // toJson writes it back as null, while an absent one is left out.
        if (auto it = j.find("opsi"); it != j.end()) s.opsi = *it;
        if (auto it = j.find("kunci_jawaban"); it != j.end()) s.kunciJawaban = *it;
        s.pembahasan = util::optString(j, "pembahasan");
        s.tingkatKesulitan = util::getString(j, "tingkat_kesulitan");
        s.bobot = util::optInt(j, "bobot").value_or(0);
        return s;
    } catch (const util::BindError&) {
        return std::nullopt;
    }
}

// One bad item fails the whole list. For a generated reply this sends callOpenRouter on to the
// repair and salvage steps, so an empty vector and nullopt must stay distinct.
std::optional<std::vector<GeneratedSoal>> soalListFromJson(const util::Json& obj) {
    if (!obj.is_object()) return std::nullopt;
    std::vector<GeneratedSoal> out;
    auto it = obj.find("soal");
    if (it == obj.end() || it->is_null()) return out;
    if (!it->is_array()) return std::nullopt;
    for (const auto& item : *it) {
        auto s = generatedSoalFromJson(item);
        if (!s) return std::nullopt;
        out.push_back(std::move(*s));
    }
    return out;
}

util::Json toJson(const GeneratedSoal& s) {
    util::Json j = {{"tipe_soal", s.tipeSoal}, {"pertanyaan", s.pertanyaan}};
    if (s.opsi) j["opsi"] = *s.opsi;
    // Unlike opsi and pembahasan, this key is written even when there is no value, as null, so
    // readers of the output can count on it being there.
    j["kunci_jawaban"] = s.kunciJawaban ? *s.kunciJawaban : util::Json();
    if (s.pembahasan) j["pembahasan"] = *s.pembahasan;
    j["tingkat_kesulitan"] = s.tingkatKesulitan;
    j["bobot"] = s.bobot;
    return j;
}

// Works through the reply from strictest to loosest: decode as is, repair, salvage, give up. After
// a repair or a salvage both output and a non-empty errorType "truncated" are set, so a caller
// that treats any error word as total failure loses usable questions.
OpenRouterResult callOpenRouter(const std::string& apiKey, const std::string& model, const std::string& systemPrompt,
                                const std::string& userPrompt, std::chrono::milliseconds timeout) {
    OpenRouterResult res;
    ChatReply reply = chat(Flavor::Generate, apiKey, model, systemPrompt, userPrompt, timeout, 0.7);
    if (!reply.errorType.empty()) {
        res.error = std::move(reply.error);
        res.errorType = std::move(reply.errorType);
        return res;
    }

    const std::string cleaned = extractJSONFromContent(reply.content);
    if (auto out = decodeOutput(cleaned)) {
        // A well-formed reply with no questions stops here; repair and salvage are for text that
        // did not decode.
        if (out->soal.empty()) {
            res.error = "AI merespons tapi array soal kosong";
            res.errorType = "empty_response";
            return res;
        }
        normalizeSoal(out->soal);
        res.output = std::move(*out);
        return res;
    }

    const std::string repaired = repairTruncatedJSON(cleaned);
    // An unchanged text has already failed to decode above, so decoding it again would be
    // pointless.
    if (repaired != cleaned) {
        if (auto out = decodeOutput(repaired); out && !out->soal.empty()) {
            config::logLine(fmt::format("[AI Generate] JSON repaired successfully for model {}, got {} soal", model,
                                        out->soal.size()));
            normalizeSoal(out->soal);
            res.error = fmt::format("respons AI terpotong, berhasil diperbaiki ({} soal)", out->soal.size());
            res.errorType = "truncated";
            res.output = std::move(*out);
            return res;
        }
    }

    auto salvaged = salvageSoalFromPartialJSON(cleaned);
    if (!salvaged.empty()) {
        config::logLine(
            fmt::format("[AI Generate] Salvaged {} soal from partial JSON for model {}", salvaged.size(), model));
        normalizeSoal(salvaged);
        // The count is put into the message before the vector is moved into the result; after the
        // move its size could no longer be relied on.
        res.error = fmt::format("respons AI tidak lengkap, berhasil menyelamatkan {} soal dari response yang terpotong",
                                salvaged.size());
        res.errorType = "truncated";
        res.output = AIOutput{std::move(salvaged)};
        return res;
    }

    res.error = "format output AI tidak valid (JSON parse gagal). Cuplikan: " + cut(cleaned, 200);
    res.errorType = "parse_error";
    return res;
}

OpenRouterTextResult callOpenRouterSimple(const std::string& apiKey, const std::string& model,
                                          const std::string& systemPrompt, const std::string& userPrompt,
                                          std::chrono::milliseconds timeout, double temperature) {
    ChatReply reply = chat(Flavor::Simple, apiKey, model, systemPrompt, userPrompt, timeout, temperature);
    return {std::move(reply.content), std::move(reply.error), std::move(reply.errorType)};
}

// Works in the order trim, opening fence, closing fence, trim. A reply of "```json", a newline,
// "{}", a newline and "```" has its first 7 bytes and the newline erased, then the last three
// bytes, and the final trim leaves "{}".
std::string extractJSONFromContent(std::string_view content) {
    std::string s = util::trimUnicodeSpace(content);
    if (s.starts_with("```")) {
        std::size_t i = 3;
        // The length test keeps a bare fence or a very short text from being read as tagged. Other
        // language tags are not removed and stay in the text.
        if (s.size() >= i + 4 && lowerASCII(s.substr(i, 4)) == "json") i += 4;
        while (i < s.size()) {
            std::size_t n = util::unicodeSpaceAt(s, i);
            if (n == 0) break;
            i += n;
        }
        s.erase(0, i);
    }
    // A closing fence: ``` and nothing but white space after it; the text is
    // already trimmed, so the fence is its last three bytes.
    if (s.ends_with("```")) s.erase(s.size() - 3);
    return util::trimUnicodeSpace(s);
}

// Counts braces from the opening bracket of the "soal" array, so depth 0 is the array itself and
// depth 1 a question. For {"soal":[{"a":1},{"a":2 the last brace closed at depth 1 is the first
// question's, and the result is {"soal":[{"a":1}]}. Nothing is parsed here; the caller has to
// decode the result.
std::string repairTruncatedJSON(const std::string& text) {
    std::size_t key = text.find("\"soal\"");
    if (key == std::string::npos) return text;
    std::size_t open = text.find('[', key);
    if (open == std::string::npos) return text;

    JsonScan scan;
    int depth = 0;
    std::size_t lastEnd = std::string::npos;
    for (std::size_t i = open + 1; i < text.size(); ++i) {
        char ch = text[i];
        if (!scan.structural(ch)) continue;
        if (ch == '{') {
            ++depth;
        } else if (ch == '}') {
            // Tested before the decrement, so objects nested inside a question do not count. In an
            // uncut reply the brace closing the outer object arrives at depth 0 and is ignored as
            // well.
            if (depth == 1) lastEnd = i;
            --depth;
        }
    }
    if (lastEnd == std::string::npos) return text;
    return text.substr(0, lastEnd + 1) + "]}";
}

// Helps where the repair has nothing to work on, such as a bare array without a "soal" key: from
// [{"tipe_soal":"x","pertanyaan":"y"},{"tipe_ it returns the first question. Brackets are ignored
// and depth counts braces alone, so an object is taken when its opening brace stood at depth 0.
std::vector<GeneratedSoal> salvageSoalFromPartialJSON(std::string_view text) {
    std::vector<GeneratedSoal> out;
    JsonScan scan;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char ch = text[i];
        if (!scan.structural(ch)) continue;
        if (ch == '{') {
            if (depth == 0) start = i;
            ++depth;
        } else if (ch == '}') {
            if (depth == 1) {
                auto j = util::parseJson(text.substr(start, i - start + 1));
                if (j) {
                    auto s = generatedSoalFromJson(*j);
                    // Empty objects and unrelated ones decode without error because missing fields
                    // read as empty, so both texts must be present before an object counts as a
                    // question.
                    if (s && !s->tipeSoal.empty() && !s->pertanyaan.empty()) out.push_back(std::move(*s));
                }
            }
            --depth;
        }
    }
    return out;
}

void normalizeSoal(std::vector<GeneratedSoal>& soal) {
    struct Word {
        std::string_view received, stored;
    };
    // Received words must be lower case and trimmed, because they are compared with a key in that
    // form. The array size has to follow the number of rows: too small does not compile, too large
    // leaves blank rows at the end.
    static constexpr std::array<Word, 16> kWords = {{
        {"mudah", "mudah"},   {"easy", "mudah"},     {"rendah", "mudah"},    {"simple", "mudah"},
        {"sedang", "sedang"}, {"menengah", "sedang"}, {"medium", "sedang"},  {"normal", "sedang"},
        {"moderate", "sedang"}, {"sulit", "sulit"},   {"hard", "sulit"},     {"tinggi", "sulit"},
        {"susah", "sulit"},   {"difficult", "sulit"}, {"hots", "sulit"},     {"advanced", "sulit"},
    }};
    for (auto& s : soal) {
        // Folding first means " HARD " is looked up as "hard" and stored as "sulit". A value of
        // white space alone becomes an empty key and is cleared.
        std::string key = util::lowerUnicode(util::trimUnicodeSpace(s.tingkatKesulitan));
        if (key.empty()) {
            s.tingkatKesulitan.clear();
            continue;
        }
        auto it = std::find_if(kWords.begin(), kWords.end(), [&](const Word& w) { return w.received == key; });
        if (it != kWords.end()) {
            s.tingkatKesulitan = std::string(it->stored);
            continue;
        }
        // Logged before the assignment below, so the line shows the word as it was received.
        config::logLine(fmt::format("[AI Normalize] Tingkat kesulitan tidak dikenal '{}', fallback ke 'sedang'",
                                    s.tingkatKesulitan));
        s.tingkatKesulitan = "sedang";
    }
}

std::string compactDuration(std::chrono::milliseconds d) {
    long long ms = d.count();
    if (ms == 0) return "0s";
    std::string sign;
    if (ms < 0) {
        sign = "-";
        ms = -ms;
    }
    // Below one second the value is printed in whole milliseconds; from there on, hours, minutes
    // and seconds are used. 90000 gives h = 0, m = 1, s = 30 and so "1m30s".
    if (ms < 1000) return sign + std::to_string(ms) + "ms";
    long long h = ms / 3600000;
    long long m = ms / 60000 % 60;
    long long s = ms / 1000 % 60;
    long long frac = ms % 1000;
    std::string sec = std::to_string(s);
    if (frac) {
        // Padding to three digits keeps the place value: 1050 ms has frac 50, which becomes "050",
        // then "05", and prints as "1.05s". Without the padding it would read "1.5s". frac is not
        // zero here, so the trimming loop stops at a non-zero digit.
        std::string f = fmt::format("{:03d}", frac);
        while (f.back() == '0') f.pop_back();
        sec += "." + f;
    }
    std::string out = sign;
    if (h) out += std::to_string(h) + "h";
    // Minutes are printed whenever hours are, even when 0, so 3600000 gives "1h0m0s".
    if (h || m) out += std::to_string(m) + "m";
    return out + sec + "s";
}

// ---- free models ------------------------------------------------------------------

std::optional<std::vector<std::string>> freeModelsFromListing(std::string_view body) {
    auto j = util::parseJson(body);
    if (!j || !(j->is_object() || j->is_null())) return std::nullopt;

    // A member that is absent or null reads as empty; any other type fails.
    auto member = [](const util::Json& obj, const char* key, util::Json::value_t type) -> std::optional<util::Json> {
        if (obj.is_null()) return util::Json();
        if (!obj.is_object()) return std::nullopt;
        auto it = obj.find(key);
        if (it == obj.end() || it->is_null()) return util::Json();
        if (it->type() != type) return std::nullopt;
        return *it;
    };
    auto text = [&](const util::Json& obj, const char* key) -> std::optional<std::string> {
        auto v = member(obj, key, util::Json::value_t::string);
        if (!v) return std::nullopt;
        return v->is_null() ? std::string() : v->get<std::string>();
    };
    // A price that does not read as a number counts as 0.
    auto price = [](const std::string& s) {
        if (s.empty()) return 0.0;
        char* end = nullptr;
        double v = std::strtod(s.c_str(), &end);
        // The whole text must be consumed, so a number followed by other characters counts as 0
        // rather than as its leading digits.
        return end == s.c_str() + s.size() ? v : 0.0;
    };

    auto data = member(*j, "data", util::Json::value_t::array);
    if (!data) return std::nullopt;
    std::vector<std::string> known, others;
    if (data->is_null()) return known;
    for (const auto& m : *data) {
        auto id = text(m, "id");
        auto pricing = member(m, "pricing", util::Json::value_t::object);
        auto arch = member(m, "architecture", util::Json::value_t::object);
        // One entry with a member of the wrong type rejects the whole listing, and
        // FreeModelsCache::get then leaves its cache untouched.
        if (!id || !pricing || !arch) return std::nullopt;
        auto prompt = text(*pricing, "prompt");
        auto completion = text(*pricing, "completion");
        auto modality = text(*arch, "modality");
        if (!prompt || !completion || !modality) return std::nullopt;

        std::string low = lowerASCII(*id);
        // All conditions must hold: "free" somewhere in the id, both prices 0 and text as the sole
        // output. A modality of "text+image->text" passes; "text->image" and a missing modality do
        // not.
        if (!contains(low, "free") || price(*prompt) != 0 || price(*completion) != 0 ||
            !modality->ends_with("->text"))
            continue;
        bool preferred = false;
        for (const char* vendor : {"google", "meta-llama", "qwen", "anthropic", "openai"})
            if (contains(low, vendor)) preferred = true;
        (preferred ? known : others).push_back(*id);
    }
    known.insert(known.end(), others.begin(), others.end());
    return known;
}

FreeModelsCache::FreeModelsCache(Clock now) : now_(std::move(now)) {}

std::vector<std::string> FreeModelsCache::get(std::chrono::milliseconds timeout) {
    {
        // This lock ends with the inner block, before the network call, so a slow fetch does not
        // block other readers. Callers that find the cache stale at the same moment each fetch,
        // and the last to finish sets the contents.
        std::lock_guard lock(freeModelsMutex);
        if (freeModelsCacheTime && now_() - *freeModelsCacheTime < std::chrono::hours(1) && !freeModelsCache.empty())
            return freeModelsCache;
    }
    // The listing is public: no key and no extra header.
    Exchange ex = perform(openRouterEndpoint().baseURL + kModelsPath, {}, nullptr, timeout);
    // A failed fetch returns an empty list, not the expired entries, which remain visible through
    // snapshot.
    if (!ex.errorType.empty() || ex.status != 200) return {};
    auto ids = freeModelsFromListing(ex.body);
    if (!ids) return {};
    std::lock_guard lock(freeModelsMutex);
    freeModelsCache = *ids;
    // The hour is counted from the end of the fetch, and list and time change under the same lock
    // so that they stay a matching pair.
    freeModelsCacheTime = now_();
    return *ids;
}

// Copies list and time under one lock so both belong to the same fetch. Age is not checked, so the
// list may be older than get would serve.
FreeModelsCache::Snapshot FreeModelsCache::snapshot() const {
    std::lock_guard lock(freeModelsMutex);
    return {freeModelsCache, freeModelsCacheTime};
}

FreeModelsCache& freeModels() {
    // A function-local static is built on first use, and the language guarantees that this happens
    // once even when several threads arrive together.
    static FreeModelsCache cache;
    return cache;
}

std::vector<std::string> getOpenRouterFreeModels(std::chrono::milliseconds timeout) {
    return freeModels().get(timeout);
}
