// The question bank record (table bank_soal), its collaborators, the create
// and update body, and one audit line of a bank.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "web/http.h"

namespace db {
class Row;
}

namespace models {

struct CollabUser {
    int id = 0;
    std::string nama;
    std::string email;
};

// The seven per-type quotas, in the order of the JSON form.
struct BankQuota {
    long long pg = 0, pgk = 0, essay = 0, isian = 0, benar = 0, matriks = 0, menjodohkan = 0;
};

struct BankSoal {
    int id = 0;
    std::string code;
    std::string title;
    int ownerID = 0;
    std::optional<std::string> ownerNama;  // the detail fills it
    std::optional<int> mapelID;
    std::optional<std::string> mapelNama;  // list and detail fill it
    bool isActive = false;
    BankQuota quota;
    long long totalSoal = 0;
    long long jumlahDikerjakan = 0;
    std::optional<std::vector<CollabUser>> collaborators;  // null unless the detail read them
    std::string createdAt;  // database text; "" when not read
    std::string updatedAt;
};

// Quota columns as the statements select them.
inline constexpr const char* kBankQuotaColumns =
    "bs.soal_pg, bs.soal_pgk, bs.soal_essay, bs.soal_isian, bs.soal_benar, bs.soal_matriks, bs.soal_menjodohkan";

// The bank's own columns but its times (id, code, title, owner, subject,
// state, quotas); times and joined columns stay empty.
BankSoal bankColumnsFromRow(const db::Row& r);
// Reads id, code, title, owner_id, mapel_id, is_active, the quotas,
// created_at, updated_at and, when selected, owner_nama, mapel_nama,
// total_soal and jumlah_dikerjakan. nullopt when a column the record needs
// is NULL.
std::optional<BankSoal> bankSoalFromRow(const db::Row& r);
web::Json toJson(const CollabUser& u);
// A zero time (not read) is written as the zero date-time.
web::Json toJson(const BankSoal& b);

// Body of create and update.
struct BankSoalRequest {
    std::string code;
    std::string title;
    std::optional<long long> mapelID;
    BankQuota quota;  // absent keys are 0
    std::vector<int> collaboratorIDs;
};
// Throws web::BindError when the body is not such an object.
BankSoalRequest bankSoalRequestFromJson(const web::Json& body);

struct LogEntry {
    int id = 0;
    std::string action;
    std::string resourceType;
    int resourceID = 0;
    std::optional<std::string> details;  // stored JSON text
    std::string createdAt;
    std::string userNama;
    std::string userRole;
};
LogEntry logEntryFromRow(const db::Row& r);
web::Json toJson(const LogEntry& e);

}  // namespace models
