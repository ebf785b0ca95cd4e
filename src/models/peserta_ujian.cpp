/*
 * Reads participant rows and writes them as JSON, alone or with the student's number and name. The
 * reader rejects nothing: nullable columns become empty optionals, whose keys toJson then omits.
 */
#include "models/peserta_ujian.h"

#include "db/result.h"
#include "config/timezone.h"

namespace models {

PesertaUjian pesertaUjianFromRow(const db::Row& r) {
    PesertaUjian p;
    p.id = r["id"].asInt();
    p.ujianID = r["ujian_id"].asInt();
    p.siswaID = r["siswa_id"].asInt();
    p.token = r["token"].optStr();
    p.status = r["status"].str();
    p.startedAt = r["started_at"].optStr();
    p.submittedAt = r["submitted_at"].optStr();
    p.createdAt = r["created_at"].str();
    p.score = r["score"].optDouble();
    p.scoreIRT = r["score_irt"].optDouble();
    return p;
}

web::Json toJson(const PesertaUjian& p) {
    web::Json j;
    j["id"] = p.id;
    j["ujian_id"] = p.ujianID;
    j["siswa_id"] = p.siswaID;
    if (p.token) j["token"] = *p.token;
    j["status"] = p.status;
    if (p.startedAt) j["started_at"] = config::rfc3339FromDb(*p.startedAt);
    if (p.submittedAt) j["submitted_at"] = config::rfc3339FromDb(*p.submittedAt);
    // Unlike the two times above, this key is present in every reply; an empty text skips the
    // conversion and gets the fixed zero time.
    j["created_at"] = p.createdAt.empty() ? std::string("0001-01-01T00:00:00Z") : config::rfc3339FromDb(p.createdAt);
    if (p.score) j["score"] = *p.score;
    if (p.scoreIRT) j["score_irt"] = *p.scoreIRT;
    return j;
}

web::Json toJson(const PesertaWithSiswa& p) {
    // Picks the PesertaUjian overload, so a field added there shows up in this form too.
    web::Json j = toJson(p.peserta);
    j["nis"] = p.nis;
    j["nama"] = p.nama;
    return j;
}

}  // namespace models
