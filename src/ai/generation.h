// AI question generation: what a teacher asks for, the prompts made of it,
// the order in which models are tried and the reply when all of them fail.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "util/json.h"

// Tried, in this order, when only free models are wanted and the service's
// own list is unavailable.
extern const std::vector<std::string> builtinFreeModels;

struct GenerateRequest {
    std::string mapel, bab, materi;
    std::vector<std::pair<std::string, long long>> jumlah;  // question type → count, as sent
    std::string tingkatKesulitan;
    long long jumlahOpsi = 0;
    std::string promptKhusus;
    std::string model;
    bool withPembahasan = false;
    bool freeModelsOnly = false;

    long long total() const;  // every count of jumlah, whatever its type
};
// nullopt when the body is not such an object (a member of the wrong type).
std::optional<GenerateRequest> generateRequestFromJson(const util::Json& body);

// Options per multiple-choice question: 0 means 5, then kept within 3..10.
int clampJumlahOpsi(long long n);

std::string buildSystemPrompt(int jumlahOpsi, bool withPembahasan);
std::string buildUserPrompt(const GenerateRequest& req, int jumlahOpsi);

// The models to try, in order. freeModels is asked only when the request
// wants free models; defaultModel is OPENROUTER_MODEL.
std::vector<std::string> generationModels(const GenerateRequest& req, const std::string& defaultModel,
                                          const std::function<std::vector<std::string>()>& freeModels);

// Per model: a minute per requested question, at least one minute.
std::chrono::milliseconds generationTimeout(long long total);

// The error text of the 500 reply, by the error-type word of the last
// failure ("" when no model was tried).
std::string generationFailureMessage(const std::string& errorType, const std::string& error,
                                     std::chrono::milliseconds timeout);
