// Question audit: fixed rule checks on every question of a bank, then one
// call to the AI model for what rules cannot see: the checks, the prompt and
// the reading of the reply.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json.h"

struct AuditIssue {
    std::string severity;  // "error", "warning", "info" or "cannot_check"
    std::string code;
    std::string message;
    std::string source;  // "pre_check" or "ai"
};

// One question as read: opsi and kunci_jawaban as their stored JSON text.
struct rawSoal {
    int id = 0;
    std::string tipeSoal;
    std::string pertanyaan;
    std::optional<std::string> opsi, kunciJawaban, pembahasan;
};

struct SoalAuditResult {
    int soalID = 0;
    int nomor = 0;  // position in the bank's id order, from 1
    std::string tipeSoal;
    std::string pertanyaanExcerpt;
    std::vector<AuditIssue> issues;
};

struct AuditStats {
    int total = 0, errors = 0, warnings = 0, info = 0, cannotCheck = 0, clean = 0;
};

// Tags and entities become blanks, runs of white space one blank, trimmed.
std::string stripHTMLTags(std::string_view html);
// The stripped text, cut to limit code points followed by "..." when longer.
std::string auditExcerpt(std::string_view html, std::size_t limit);

// The LaTeX rules on one HTML text, at most one finding each, in rule order.
std::vector<AuditIssue> checkLatexFormat(std::string_view html);
// Every rule finding of one question, in check order; mediaOnly tells
// whether the question has too little text to go to the model.
std::vector<AuditIssue> preCheckSoal(const rawSoal& s, bool& mediaOnly);

// The question's block of the model prompt.
std::string buildSoalForAIPrompt(const rawSoal& s);
extern const char* const auditSystemPrompt;

// Adds the model's findings to the results of the questions they name;
// false (and nothing added) when the reply cannot be read.
bool parseAIAuditResponse(const std::string& reply, std::vector<SoalAuditResult>& results);

// Worst severity first: error, cannot_check, warning, info; "" when clean.
std::string worstSeverity(const std::vector<AuditIssue>& issues);
AuditStats auditStats(const std::vector<SoalAuditResult>& results);

util::Json toJson(const SoalAuditResult& r);
util::Json toJson(const AuditStats& s);
