/*
 * Reads exam rows into Ujian records and writes those as JSON. Times stay database text inside the
 * record and are converted by util::examTimeText only on output. A new field needs four matching
 * changes: the struct, kUjianColumns, ujianFromRow and toJson.
 */
#include "models/ujian.h"

#include "db/result.h"
#include "util/exam_time.h"

namespace models {

// Columns are found by name, so their order in the query is free. No row is rejected: the result
// is a plain record, and only event_nama, mapel_id and agama keep a NULL apart from a value.
Ujian ujianFromRow(const db::Row& r) {
    Ujian u;
    u.id = r["id"].asInt();
    u.title = r["title"].str();
    u.eventNama = r["event_nama"].optStr();
    u.mapelID = r["mapel_id"].optInt();
    u.bankID = r["bank_id"].asInt();
    u.startTime = r["start_time"].str();
    u.endTime = r["end_time"].str();
    u.durasi = r["durasi"].asInt();
    u.sesi = r["sesi"].str();
    u.pesertaType = r["peserta_type"].str();
    u.agama = r["agama"].optStr();
    u.useToken = r["use_token"].asBool();
    u.minDurasi = r["min_durasi"].asInt();
    u.isRandomized = r["is_randomized"].asBool();
    u.randomizeOpsi = r["randomize_opsi"].asBool();
    u.allowUnanswered = r["allow_unanswered"].asBool();
    u.showScore = r["show_score"].asBool();
    u.showExplanation = r["show_explanation"].asBool();
    u.isActive = r["is_active"].asBool();
    u.createdBy = r["created_by"].asInt();
    u.createdAt = r["created_at"].str();
    u.updatedAt = r["updated_at"].str();
    u.status = r["status"].str();
    return u;
}

web::Json toJson(const Ujian& u) {
    web::Json j;
    // All four times take the same conversion, so the replies share one time format for schedule
    // and bookkeeping.
    j["start_time"] = util::examTimeText(u.startTime);
    j["end_time"] = util::examTimeText(u.endTime);
    j["created_at"] = util::examTimeText(u.createdAt);
    j["updated_at"] = util::examTimeText(u.updatedAt);
    j["id"] = u.id;
    j["title"] = u.title;
    if (u.eventNama) j["event_nama"] = *u.eventNama;
    if (u.mapelID) j["mapel_id"] = *u.mapelID;
    j["bank_id"] = u.bankID;
    j["durasi"] = u.durasi;
    j["sesi"] = u.sesi;
    j["peserta_type"] = u.pesertaType;
    if (u.agama) j["agama"] = *u.agama;
    j["use_token"] = u.useToken;
    j["min_durasi"] = u.minDurasi;
    j["is_randomized"] = u.isRandomized;
    j["randomize_opsi"] = u.randomizeOpsi;
    j["allow_unanswered"] = u.allowUnanswered;
    j["show_score"] = u.showScore;
    j["show_explanation"] = u.showExplanation;
    j["is_active"] = u.isActive;
    // ujianFromRow does not set passingGrade, so a record straight from a row has no such key.
    if (u.passingGrade) j["passing_grade"] = *u.passingGrade;
    j["created_by"] = u.createdBy;
    return j;
}

}  // namespace models
