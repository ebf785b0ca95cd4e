// The AI service client against the in-process stand-in: what goes on the
// wire, how every status and error object is classified, and how questions
// are read out of clean, fenced, cut-off and bare replies.
#include <gtest/gtest.h>

#include <cstdlib>

#include "ai/ai_client.h"
#include "ai_standin.h"
#include "kt.h"

namespace {

using kt::AiReply;
using Json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Made-up key, distinctive enough that a plain substring search can tell whether it leaked into an
// error text.
constexpr const char* kKey = "sk-or-unit-5ecret";

class AiClient : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        standin = new kt::AiStandin();
        ::setenv("OPENROUTER_BASE_URL", standin->baseURL().c_str(), 1);
        ::setenv("OPENROUTER_REFERER", "http://kelvara.test", 1);
    }
    static void TearDownTestSuite() {
        ::unsetenv("OPENROUTER_BASE_URL");
        ::unsetenv("OPENROUTER_REFERER");
        delete standin;
        standin = nullptr;
    }
    // Drops what an earlier test left behind; the exact request counts and the order of queued
    // replies depend on it.
    void SetUp() override { standin->reset(); }

    static OpenRouterResult generate(std::chrono::milliseconds timeout = 10s) {
        return callOpenRouter(kKey, "vendor/model-x", "SYS", "USER", timeout);
    }
    static OpenRouterTextResult simple(std::chrono::milliseconds timeout = 10s) {
        return callOpenRouterSimple(kKey, "vendor/model-x", "SYS", "USER", timeout);
    }
    // The same reply to both call functions; both fail without output.
    static void expectFailure(const AiReply& r, const std::string& generateError, const std::string& simpleError,
                              const std::string& word, const std::string& label) {
        // Each call uses up one reply, so the same one is queued twice: the first for generate,
        // the second for simple.
        standin->pushChat(r);
        standin->pushChat(r);
        auto g = generate();
        auto s = simple();
        EXPECT_EQ(g.error, generateError) << label;
        EXPECT_EQ(g.errorType, word) << label;
        EXPECT_FALSE(g.output) << label;
        EXPECT_EQ(s.error, simpleError) << label;
        EXPECT_EQ(s.errorType, word) << label;
        EXPECT_EQ(s.text, "") << label;
    }

    static kt::AiStandin* standin;
};
// A static data member that is not inline needs this definition outside the class, or the test
// would not link.
kt::AiStandin* AiClient::standin = nullptr;

// Builds one complete question as JSON text. The option values hold braces and quotes on purpose,
// so code that looks for the end of a question by counting braces has to ignore those inside
// strings.
std::string soalJson(const std::string& tipe, const std::string& text, const std::string& level = "sedang") {
    return Json{{"tipe_soal", tipe},
                {"pertanyaan", text},
                {"opsi", {{"a", "x {y}"}, {"b", "\"z\""}}},
                {"kunci_jawaban", {"a"}},
                {"pembahasan", nullptr},
                {"tingkat_kesulitan", level},
                {"bobot", 1}}
        .dump();
}

TEST_F(AiClient, GenerationRequestCarriesTheWireRecordAndHeaders) {
    standin->pushChat(AiReply::completion("{\"soal\": [" + soalJson("pg", "Q1") + "]}"));
    auto res = generate();
    ASSERT_EQ(res.errorType, "") << res.error;

    auto reqs = standin->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/api/v1/chat/completions");
    // Compares serialized text, not parsed values, so the order of the keys matters too;
    // ordered_json keeps them in the order written here.
    EXPECT_EQ(reqs[0].body, Json({{"model", "vendor/model-x"},
                                  {"messages",
                                   {{{"role", "system"}, {"content", "SYS"}}, {{"role", "user"}, {"content", "USER"}}}},
                                  {"temperature", 0.7},
                                  {"max_tokens", 16000}})
                                .dump());
    EXPECT_EQ(reqs[0].header("Authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
    EXPECT_EQ(reqs[0].header("HTTP-Referer"), "http://kelvara.test");
    EXPECT_EQ(reqs[0].header("X-Title"), "Kelvara Generate Soal");
    // An Expect header would ask the server for an interim answer before the body is sent; the
    // client must send the body without that step.
    EXPECT_FALSE(reqs[0].hasHeader("Expect"));
}

TEST_F(AiClient, SimpleRequestUsesItsOwnTitleTokensAndTemperature) {
    standin->pushChat(AiReply::completion("a"));
    standin->pushChat(AiReply::completion("b"));
    // The first call passes its temperature and the second leaves it out, which pins the default
    // at 0.3. The token limit of 8000 is half of what generation asks for.
    EXPECT_EQ(callOpenRouterSimple(kKey, "m", "S", "U", 10s, 0.1).text, "a");
    EXPECT_EQ(callOpenRouterSimple(kKey, "m", "S", "U", 10s).text, "b");

    auto reqs = standin->requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].json()["temperature"], 0.1);
    EXPECT_EQ(reqs[1].json()["temperature"], 0.3);
    EXPECT_EQ(reqs[0].json()["max_tokens"], 8000);
    EXPECT_EQ(reqs[0].header("X-Title"), "Kelvara Koreksi Essay");
    EXPECT_EQ(reqs[0].header("Authorization"), std::string("Bearer ") + kKey);
}

TEST_F(AiClient, SimpleReturnsTheReplyTextUncleaned) {
    // The outer spaces and the fence must both survive, because this function hands over the text
    // as received and leaves cleaning to its caller.
    const std::string content = "  ```json\n{\"results\": []}\n```  ";
    standin->pushChat(AiReply::completion(content));
    auto res = simple();
    EXPECT_EQ(res.errorType, "");
    EXPECT_EQ(res.error, "");
    EXPECT_EQ(res.text, content);
}

TEST_F(AiClient, StatusTablePerFunction) {
    // Error bodies are quoted up to 300 characters. The 400-character body is cut and gets "...",
    // while the 404 row's body of exactly 300 is quoted whole with no dots, so the limit itself is
    // still allowed.
    const std::string longBody(400, 'x');
    // The two functions share the error word but not always the wording. Generation names the
    // model on 429 and replaces the body with a fixed sentence on 502 and 503, while the simple
    // call quotes the body there. A 500 is not treated as unavailability: both quote it.
    struct Case {
        int status;
        std::string body;
        std::string generateError, simpleError, word;
    } cases[] = {
        {401, "no", "API key tidak valid (401)", "API key tidak valid (401)", "invalid_api_key"},
        {402, "no", "saldo tidak cukup (402)", "saldo tidak cukup (402)", "insufficient_credits"},
        {429, "slow", "rate limit model vendor/model-x (429) - terlalu banyak request", "rate limit (429)",
         "rate_limit"},
        {503, "down", "server OpenRouter sedang tidak tersedia (503)", "HTTP 503: down", "http_error"},
        {502, "gw", "server OpenRouter sedang tidak tersedia (502)", "HTTP 502: gw", "http_error"},
        {500, longBody, "HTTP 500 dari OpenRouter: " + std::string(300, 'x') + "...",
         "HTTP 500: " + std::string(300, 'x') + "...", "http_error"},
        {404, std::string(300, 'y'), "HTTP 404 dari OpenRouter: " + std::string(300, 'y'),
         "HTTP 404: " + std::string(300, 'y'), "http_error"},
    };
    for (const auto& tc : cases)
        expectFailure(AiReply::withStatus(tc.status, tc.body), tc.generateError, tc.simpleError, tc.word,
                      std::to_string(tc.status));
}

TEST_F(AiClient, ErrorObjectsOfASuccessfulStatus) {
    // These errors arrive inside a 200 reply, so the code in the body decides. The second row
    // shows that the message counts as well: code 400 with "Rate Limit" in its text, in any letter
    // case, is classified as rate_limit. Unlike the HTTP statuses, both functions use the same
    // wording here.
    struct Case {
        int code;
        std::string message, error, word;
    } cases[] = {
        {429, "slow down", "rate limit: slow down", "rate_limit"},
        {400, "Provider Rate Limit exceeded", "rate limit: Provider Rate Limit exceeded", "rate_limit"},
        {401, "bad key", "API key tidak valid: bad key", "invalid_api_key"},
        {402, "no credit", "saldo tidak cukup: no credit", "insufficient_credits"},
        {500, "boom", "error dari model (500): boom", "model_error"},
    };
    for (const auto& tc : cases)
        expectFailure(AiReply::serviceError(tc.code, tc.message), tc.error, tc.error, tc.word,
                      std::to_string(tc.code));
}

TEST_F(AiClient, EmptyAndUnreadableReplies) {
    // Four ways to carry no text: an empty choices array, no choices key, an empty content string
    // and a null content. The last row also has "error": null, which must not be taken for an
    // error object.
    struct Case {
        std::string body, generateError, simpleError, word;
    } cases[] = {
        {R"({"choices": []})", "respons AI kosong (tidak ada choices)", "respons AI kosong", "empty_response"},
        {R"({"id": "x"})", "respons AI kosong (tidak ada choices)", "respons AI kosong", "empty_response"},
        {R"({"choices": [{"message": {"content": ""}}]})", "respons AI kosong (tidak ada choices)",
         "respons AI kosong", "empty_response"},
        {R"({"choices": [{"message": {"content": null}}], "error": null})", "respons AI kosong (tidak ada choices)",
         "respons AI kosong", "empty_response"},
    };
    for (const auto& tc : cases) {
        AiReply r;
        r.body = tc.body;
        expectFailure(r, tc.generateError, tc.simpleError, tc.word, tc.body);
    }

    // Three replies that cannot be read: not JSON at all, choices of the wrong type, and an error
    // code that is a string. They must become parse_error, not an empty response, so that a broken
    // reply can be told from a silent model.
    for (const char* body : {"<html>gateway</html>", R"({"choices": "none"})", R"({"error": {"code": "x"}})"}) {
        AiReply r;
        r.body = body;
        standin->pushChat(r);
        auto s = simple();
        EXPECT_EQ(s.errorType, "parse_error") << body;
        EXPECT_TRUE(s.error.starts_with("gagal parse response OpenRouter: ")) << s.error;
    }
}

TEST_F(AiClient, TimeOutCoversTheWholeExchange) {
    AiReply slow = AiReply::completion("late");
    // The reply is due after 5 seconds and the call allows 1, so the limit has to run out while
    // the client is still waiting for the server.
    slow.delay = 5s;
    standin->pushChat(slow);
    auto s = simple(1s);
    EXPECT_EQ(s.error, "timeout setelah 1s");
    EXPECT_EQ(s.errorType, "timeout");
    EXPECT_EQ(s.text, "");
}

TEST_F(AiClient, ConnectionFaults) {
    AiReply cut = AiReply::completion("{\"soal\": []}");
    // The reply breaks off partway, after the exchange has begun, so the failure is reported as a
    // body that could not be read. The closed connection further down gives no reply at all and
    // gets the connection message, yet both carry the word http_error.
    cut.cutAfter = 10;
    standin->pushChat(cut);
    auto g = generate();
    EXPECT_EQ(g.errorType, "http_error");
    EXPECT_TRUE(g.error.starts_with("gagal membaca response body: ")) << g.error;

    AiReply closed;
    closed.closeConnection = true;
    standin->pushChat(closed);
    auto s = simple();
    EXPECT_EQ(s.errorType, "http_error");
    EXPECT_TRUE(s.error.starts_with("koneksi ke OpenRouter gagal: ")) << s.error;

    // Nobody listening.
    int port;
    {
        kt::AiStandin gone;
        port = gone.port();
    }
    ::setenv("OPENROUTER_BASE_URL", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    // The shared address is put back right after this call and before the checks. SetUp does not
    // restore the variable, so later tests would otherwise keep calling the dead port.
    auto refused = simple();
    ::setenv("OPENROUTER_BASE_URL", standin->baseURL().c_str(), 1);
    EXPECT_EQ(refused.errorType, "http_error");
    EXPECT_TRUE(refused.error.starts_with("koneksi ke OpenRouter gagal: ")) << refused.error;
}

TEST_F(AiClient, TheKeyAppearsInNoErrorTextEvenWhenTheServiceEchoesIt) {
    const std::string echo = std::string("key ") + kKey + " refused";
    // The key is echoed through different paths: quoted HTTP bodies, error objects with and
    // without a rate limit code, and the snippet of an unreadable completion.
    std::vector<AiReply> replies = {AiReply::withStatus(500, echo), AiReply::withStatus(404, echo),
                                    AiReply::serviceError(400, echo), AiReply::serviceError(429, echo),
                                    AiReply::completion("not json: " + echo)};
    for (auto& r : replies) {
        standin->pushChat(r);
        standin->pushChat(r);
        auto g = generate();
        auto s = simple();
        // Only generation is required to fail for every reply. The last one is a valid completion,
        // so the simple call succeeds with it and its error stays empty.
        EXPECT_NE(g.errorType, "");
        EXPECT_EQ(g.error.find(kKey), std::string::npos) << g.error;
        EXPECT_EQ(s.error.find(kKey), std::string::npos) << s.error;
        // The rest of the service's message must survive, so dropping the whole text to hide the
        // key would fail here.
        EXPECT_NE(g.error.find("refused"), std::string::npos) << g.error;
    }
}

TEST_F(AiClient, FencesAreRemovedOnlyAtTheEnds) {
    const std::string obj = R"({"soal": []})";
    // An opening fence is removed only at the very start and a closing one only at the very end,
    // apart from white space. With prose in front, the opening fence stays and the closing one
    // still goes; with prose behind, the closing fence stays. The language word matches in any
    // letter case, and just those four letters are taken, so "jsonx{}" leaves "x{}".
    struct Case {
        std::string in, out;
    } cases[] = {
        {"```json\n" + obj + "\n```", obj},
        {"```JSON " + obj + "```\n", obj},
        {"```\n" + obj + "\n```   ", obj},
        {"  \n" + obj + "\t ", obj},
        {"Berikut soalnya:\n```json\n" + obj + "\n```", "Berikut soalnya:\n```json\n" + obj},
        {obj + "\n```\nSelesai.", obj + "\n```\nSelesai."},
        {"```jsonx{}```", "x{}"},
    };
    for (const auto& tc : cases) EXPECT_EQ(extractJSONFromContent(tc.in), tc.out) << tc.in;
}

TEST_F(AiClient, GenerationDecodesFencedRepliesAndNormalisesDifficulty) {
    // Runs three steps in one call: the fence is stripped, the questions are decoded, and the
    // levels " Medium " and "HOTS" are mapped to the fixed words.
    standin->pushChat(AiReply::completion("```json\n{\"soal\": [" + soalJson("pg", "Q1", " Medium ") + "," +
                                          soalJson("essay", "Q2", "HOTS") + "]}\n```"));
    auto res = generate();
    ASSERT_EQ(res.errorType, "") << res.error;
    ASSERT_TRUE(res.output);
    ASSERT_EQ(res.output->soal.size(), 2u);
    EXPECT_EQ(res.output->soal[0].tingkatKesulitan, "sedang");
    EXPECT_EQ(res.output->soal[1].tingkatKesulitan, "sulit");
    // Options and answer key stay JSON values with their quotes and braces intact, while a null
    // explanation becomes an empty optional.
    EXPECT_EQ(res.output->soal[0].opsi, (Json{{"a", "x {y}"}, {"b", "\"z\""}}));
    EXPECT_EQ(res.output->soal[0].kunciJawaban, Json::array({"a"}));
    EXPECT_FALSE(res.output->soal[0].pembahasan);
}

TEST_F(AiClient, CutOffReplyKeepsItsCompleteQuestions) {
    // The first question's text contains a backslash, a quote and both braces. After JSON
    // escaping, a scanner that loses track of escapes would think the string ended early and
    // miscount the braces.
    std::string full = "{\"soal\": [" + soalJson("pg", "Q1 {\\\"}") + "," + soalJson("pg", "Q2") + "," +
                       soalJson("pg", "Q3 is long");
    // The last 30 characters run from the middle of the "tingkat_kesulitan" key to the closing
    // brace, so the text ends in the open string "tingkat_ and the third question can't be
    // completed.
    std::string cutText = full.substr(0, full.size() - 30);  // inside the third question
    standin->pushChat(AiReply::completion(cutText));
    auto res = generate();
    // A repaired reply reports an error word and an output together, so callers can't treat a
    // non-empty errorType as a sign that there are no questions.
    EXPECT_EQ(res.errorType, "truncated");
    EXPECT_EQ(res.error, "respons AI terpotong, berhasil diperbaiki (2 soal)");
    ASSERT_TRUE(res.output);
    ASSERT_EQ(res.output->soal.size(), 2u);
    EXPECT_EQ(res.output->soal[0].pertanyaan, "Q1 {\\\"}");
    EXPECT_EQ(res.output->soal[1].pertanyaan, "Q2");
}

TEST_F(AiClient, BareArrayIsSalvaged) {
    // Repair looks for a "soal" array and leaves this text unchanged, so the questions have to be
    // recovered another way. The middle object has no type and is dropped, which is why three
    // objects give a count of 2. The word is still truncated, although nothing was cut off.
    std::string bare = "[" + soalJson("pg", "Q1") + ", {\"pertanyaan\": \"no type\"}, " + soalJson("isian", "Q2") + "]";
    EXPECT_EQ(repairTruncatedJSON(bare), bare);
    standin->pushChat(AiReply::completion(bare));
    auto res = generate();
    EXPECT_EQ(res.errorType, "truncated");
    EXPECT_EQ(res.error, "respons AI tidak lengkap, berhasil menyelamatkan 2 soal dari response yang terpotong");
    ASSERT_TRUE(res.output);
    ASSERT_EQ(res.output->soal.size(), 2u);
    EXPECT_EQ(res.output->soal[1].tipeSoal, "isian");
}

TEST_F(AiClient, RepairCountsBracesOutsideStringsOnly) {
    // Repair keeps everything up to the last complete element of "soal" and adds "]}". In the
    // first row two elements are complete, the second with a nested object, and the unfinished
    // third goes together with its comma. The second row has an escaped quote before a brace in a
    // string. The last three rows come back unchanged: no complete element, no "soal" key, and a
    // "soal" that is not an array.
    struct Case {
        std::string in, out;
    } cases[] = {
        {R"({"soal": [{"a": "}"}, {"b": [1, {"c": 2}]}, {"d": )", R"({"soal": [{"a": "}"}, {"b": [1, {"c": 2}]}]})"},
        {R"({"soal": [{"a": "\"}"}, {"b)", R"({"soal": [{"a": "\"}"}]})"},
        {R"({"soal": [{"a": 1)", R"({"soal": [{"a": 1)"},
        {R"({"items": [{"a": 1}]})", R"({"items": [{"a": 1}]})"},
        {R"({"soal": {"a": 1}})", R"({"soal": {"a": 1}})"},
    };
    for (const auto& tc : cases) EXPECT_EQ(repairTruncatedJSON(tc.in), tc.out) << tc.in;
}

TEST_F(AiClient, UnreadableOrEmptyOutput) {
    // Valid JSON without questions is an empty response, whereas prose that does not parse is a
    // format error.
    standin->pushChat(AiReply::completion(R"({"soal": []})"));
    auto empty = generate();
    EXPECT_EQ(empty.errorType, "empty_response");
    EXPECT_EQ(empty.error, "AI merespons tapi array soal kosong");

    std::string prose = "Maaf, saya tidak bisa membuat soal itu. " + std::string(300, 'z');
    standin->pushChat(AiReply::completion(prose));
    auto bad = generate();
    EXPECT_EQ(bad.errorType, "parse_error");
    // The excerpt stops at 200 characters before "..." is added, shorter than the 300 allowed for
    // HTTP error bodies.
    EXPECT_EQ(bad.error, "format output AI tidak valid (JSON parse gagal). Cuplikan: " + prose.substr(0, 200) + "...");
    EXPECT_FALSE(bad.output);
}

TEST_F(AiClient, DifficultyWords) {
    // Words are compared after trimming and without regard to letter case. A word outside the
    // known sets, such as "expert", falls back to "sedang", but a missing or blank level stays
    // empty and is not given a guess.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"mudah", "mudah"},   {"Easy", "mudah"},     {"rendah", "mudah"},   {"SIMPLE", "mudah"},
        {" Medium ", "sedang"}, {"menengah", "sedang"}, {"normal", "sedang"}, {"moderate", "sedang"},
        {"sedang", "sedang"}, {"HOTS", "sulit"},     {"tinggi", "sulit"},   {"susah", "sulit"},
        {"difficult", "sulit"}, {"advanced", "sulit"}, {"hard", "sulit"},   {"sulit", "sulit"},
        {"expert", "sedang"}, {"", ""},               {"   ", ""},
    };
    std::vector<GeneratedSoal> soal;
    for (const auto& tc : cases) {
        GeneratedSoal s;
        s.tingkatKesulitan = tc.in;
        soal.push_back(s);
    }
    // Changes the vector in place and keeps its order, which lets the loop below pair each result
    // with its case by index.
    normalizeSoal(soal);
    for (std::size_t i = 0; i < soal.size(); ++i) EXPECT_EQ(soal[i].tingkatKesulitan, cases[i].out) << cases[i].in;
}

TEST_F(AiClient, CompactDurations) {
    // Once a larger unit appears, the smaller ones follow even when zero: 60s is "1m0s" and 3600s
    // is "1h0m0s". Fractions drop trailing zeros, as in "1.5s", and a duration below one second is
    // given in milliseconds, except zero, which is "0s". 3661s splits into 3600 + 60 + 1.
    struct Case {
        std::chrono::milliseconds d;
        const char* text;
    } cases[] = {{1s, "1s"},       {60s, "1m0s"},   {90s, "1m30s"},       {3600s, "1h0m0s"}, {300s, "5m0s"},
                 {1800s, "30m0s"}, {500ms, "500ms"}, {1500ms, "1.5s"},    {0ms, "0s"},       {3661s, "1h1m1s"}};
    for (const auto& tc : cases) EXPECT_EQ(compactDuration(tc.d), tc.text) << tc.d.count();
}

TEST_F(AiClient, FreeModelFiltersAndOrder) {
    const std::string tt = "text->text";
    standin->pushModels(AiReply::models({
        {"mistral/small:free", "0", "0", tt},
        {"google/gemma:free", "0", "0", "text+image->text"},
        {"openai/paid", "0", "0", tt},                     // no "free" in its id
        {"qwen/half:free", "0", "0.000001", tt},           // completion is paid
        {"meta-llama/llama:FREE", "0.0", "0", tt},         // any letter case
        {"anthropic/img:free", "0", "0", "text->image"},   // does not answer text
        {"stepfun/step:free", "n/a", "", tt},              // unreadable prices count as 0
        {"deepseek/r1:free", "-0", "0", tt},
    }));
    // A new cache object holds nothing yet, so this call has to fetch.
    auto ids = FreeModelsCache().get(5s);
    // The result follows neither the listing nor the alphabet. The google, meta-llama and mistral
    // entries come first whatever their place in the listing, then stepfun and deepseek in the
    // order they were listed.
    EXPECT_EQ(ids, (std::vector<std::string>{"google/gemma:free", "meta-llama/llama:FREE", "mistral/small:free",
                                             "stepfun/step:free", "deepseek/r1:free"}));

    auto reqs = standin->requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "GET");
    EXPECT_EQ(reqs[0].path, "/api/v1/models");
    // The list is requested without the key or the identifying headers that the chat calls send.
    EXPECT_FALSE(reqs[0].hasHeader("Authorization"));
    EXPECT_FALSE(reqs[0].hasHeader("X-Title"));
    EXPECT_FALSE(reqs[0].hasHeader("HTTP-Referer"));
}

TEST_F(AiClient, FreeModelCacheLastsAnHour) {
    auto now = std::chrono::steady_clock::now();
    // The clock is injected and reads now by reference, so adding to now moves the cache's time
    // without waiting.
    FreeModelsCache cache([&] { return now; });
    auto listing = [](const std::string& id) { return AiReply::models({{id, "0", "0", "text->text"}}); };
    const std::vector<std::string> first = {"google/a:free"};

    standin->pushModels(listing("google/a:free"));
    EXPECT_EQ(cache.get(5s), first);
    now += 59min;
    // No second listing is queued at this point, and the request count below confirms that the
    // answer came from the cache.
    EXPECT_EQ(cache.get(5s), first);
    EXPECT_EQ(standin->requests().size(), 1u);

    now += 2min;  // 61 minutes after filling
    standin->pushModels(listing("google/b:free"));
    EXPECT_EQ(cache.get(5s), std::vector<std::string>{"google/b:free"});
    EXPECT_EQ(standin->requests().size(), 2u);
    // Remembered so that the failed fetches can be shown to leave the fill time alone as well as
    // the ids.
    auto filled = cache.snapshot().filledAt;

    // A failed fetch answers nothing and keeps what the cache held.
    now += 2h;
    standin->pushModels(AiReply::withStatus(500, "down"));
    // The caller gets an empty list, not the expired one, even though the old ids are still
    // stored.
    EXPECT_TRUE(cache.get(5s).empty());
    auto kept = cache.snapshot();
    EXPECT_EQ(kept.ids, std::vector<std::string>{"google/b:free"});
    EXPECT_EQ(kept.filledAt, filled);

    // The failure before did not renew the fill time, so the cache is still expired and fetches
    // again; a 200 reply that does not parse counts as a failure too.
    standin->pushModels(AiReply::withStatus(200, "{not json"));
    EXPECT_TRUE(cache.get(5s).empty());
    EXPECT_EQ(cache.snapshot().ids, std::vector<std::string>{"google/b:free"});
}

TEST_F(AiClient, EmptyFreeModelListIsNeverServed) {
    auto now = std::chrono::steady_clock::now();
    FreeModelsCache cache([&] { return now; });
    standin->pushModels(AiReply::models({{"openai/paid", "1", "1", "text->text"}}));
    EXPECT_TRUE(cache.get(5s).empty());
    now += 1min;
    // One minute is well inside the hour, so a second request shows that an empty result was not
    // stored as a valid filling.
    standin->pushModels(AiReply::models({{"google/a:free", "0", "0", "text->text"}}));
    EXPECT_EQ(cache.get(5s), std::vector<std::string>{"google/a:free"});
    EXPECT_EQ(standin->requests().size(), 2u);
}

TEST_F(AiClient, StandinControlRoutesScriptAndReport) {
    // The stand-in executable is driven this way by the browser tests.
    kt::HttpClient control(standin->port());
    // Replies are queued per endpoint, with chat as the default. The models entry therefore does
    // not block the chat entry behind it, and a body may be given as JSON instead of text.
    auto queued = control.post("/standin/replies", Json::array({{{"content", "from the route"}},
                                                                {{"endpoint", "models"}, {"status", 503}},
                                                                {{"status", 200}, {"body", {{"choices", Json::array()}}}}}));
    ASSERT_EQ(queued.status, 200) << queued.body;
    EXPECT_EQ(simple().text, "from the route");
    EXPECT_TRUE(FreeModelsCache().get(5s).empty());
    EXPECT_EQ(simple().errorType, "empty_response");
    EXPECT_EQ(simple().error, "HTTP 500: ai stand-in: no reply queued for /api/v1/chat/completions");

    auto listed = control.get("/standin/requests").json()["requests"];
    // Three chat calls and one model listing, including the chat call that found no reply; the
    // control requests themselves are not recorded.
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[0]["path"], "/api/v1/chat/completions");
    // The recorded body is a JSON string holding the raw request text, so it has to be parsed a
    // second time.
    EXPECT_EQ(Json::parse(listed[0]["body"].get<std::string>())["messages"][1]["content"], "USER");
    EXPECT_EQ(listed[1]["method"], "GET");

    EXPECT_EQ(control.post("/standin/replies", Json{{"endpoint", "nowhere"}}).status, 400);
    EXPECT_EQ(control.post("/standin/reset", Json::object()).status, 200);
    EXPECT_TRUE(control.get("/standin/requests").json()["requests"].empty());
}

TEST_F(AiClient, StandinRepliesBoundToAModelWaitForARequestNamingIt) {
    kt::HttpClient control(standin->port());
    auto queued = control.post("/standin/replies", Json::array({{{"content", "for another"}, {"model", "vendor/other"}},
                                                                {{"content", "for x"}, {"model", "vendor/model-x"}},
                                                                {{"content", "for any"}}}));
    ASSERT_EQ(queued.status, 200) << queued.body;
    // The first reply in the queue is bound to another model and is passed over, so the second one
    // is served.
    EXPECT_EQ(simple().text, "for x");
    EXPECT_EQ(simple().text, "for any");
    // The reply for vendor/other is still queued, yet this request fails: a bound reply is held
    // back, not handed out as a last resort. The next call names that model and receives it.
    EXPECT_EQ(simple().error, "HTTP 500: ai stand-in: no reply queued for /api/v1/chat/completions");
    EXPECT_EQ(callOpenRouterSimple(kKey, "vendor/other", "SYS", "USER", 10s).text, "for another");
}

}  // namespace
