/*
 * Carries question records from database row to JSON, and request bodies into a SoalRequest that
 * the checks then judge. soalFromRow answers nullopt for a row it cannot use, while
 * soalRequestFromJson throws web::BindError for a body of the wrong shape. The checks do not throw
 * for bad content but return the message to show. The opsi and kunci_jawaban values stay JSON all
 * the way through, so their structure is examined only in checkNewSoal.
 */
#include "models/soal.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "db/result.h"
#include "web/bind.h"

namespace models {

namespace {
bool hasColumn(const db::Row& r, std::string_view name) {
    for (int i = 0; i < r.columns(); ++i)
        if (std::string_view(r[i].name()) == name) return true;
    return false;
}

// A stored JSON column: nullopt for NULL; false when the text is not JSON.
bool readJson(const db::Field& f, std::optional<web::Json>& out) {
    // SQL NULL succeeds and leaves out unset. The stored JSON text "null" goes on to be parsed and
    // gives a present value holding a JSON null.
    if (f.isNull()) return true;
    // The last argument turns exceptions off, so bad text comes back as a discarded value, tested
    // next.
    web::Json j = web::Json::parse(f.view(), nullptr, false);
    if (j.is_discarded()) return false;
    out = std::move(j);
    return true;
}

std::optional<web::Json> rawJson(const web::Json& body, const char* key) {
    // The body must already be known to be an object; soalRequestFromJson checks that before
    // calling.
    auto it = body.find(key);
    if (it == body.end()) return std::nullopt;
    return *it;
}

// A JSON null stands for an empty object or list here, as an unset value does
// when it is decoded into one.
bool isStringMap(const web::Json& j) {
    if (j.is_null()) return true;
    if (!j.is_object()) return false;
    // Iterating a JSON object yields its values, so this tests the option texts and not the
    // labels.
    return std::all_of(j.begin(), j.end(), [](const web::Json& v) { return v.is_string(); });
}

bool isStringList(const web::Json& j) {
    if (j.is_null()) return true;
    if (!j.is_array()) return false;
    return std::all_of(j.begin(), j.end(), [](const web::Json& v) { return v.is_string(); });
}
}  // namespace

std::optional<Soal> soalFromRow(const db::Row& r) {
    for (const char* col : {"id", "bank_id", "tipe_soal", "pertanyaan", "is_active"})
        if (r[col].isNull()) return std::nullopt;
    Soal s;
    s.id = r["id"].asInt();
    s.bankID = r["bank_id"].asInt();
    s.tipeSoal = r["tipe_soal"].str();
    if (!r["bobot"].isNull()) {
        auto v = r["bobot"].view();
        double d = 0;
        auto res = std::from_chars(v.data(), v.data() + v.size(), d);
        // std::from_chars also accepts "nan" and "inf", which JSON cannot express as numbers, so
        // they reject the row too.
        if (res.ec != std::errc() || !std::isfinite(d)) return std::nullopt;
        s.bobot = d;
    }
    s.pertanyaan = r["pertanyaan"].str();
    if (!readJson(r["opsi"], s.opsi) || !readJson(r["kunci_jawaban"], s.kunciJawaban)) return std::nullopt;
    s.pembahasan = r["pembahasan"].optStr();
    s.tingkatKesulitan = r["tingkat_kesulitan"].optStr();
    s.isActive = r["is_active"].asBool();
    s.parsial = r["parsial"].asBool();
    // When the query leaves this column out, createdBy keeps its default 0, and toJson still
    // writes that 0.
    if (hasColumn(r, "created_by")) s.createdBy = r["created_by"].asInt();
    return s;
}

web::Json toJson(const Soal& s) {
    web::Json j;
    j["id"] = s.id;
    j["bank_id"] = s.bankID;
    j["tipe_soal"] = s.tipeSoal;
    if (s.bobot) j["bobot"] = *s.bobot;
    j["pertanyaan"] = s.pertanyaan;
    // Nested as JSON, not as a quoted text. A stored JSON null is written as null; a NULL column
    // omits the key.
    if (s.opsi) j["opsi"] = *s.opsi;
    if (s.kunciJawaban) j["kunci_jawaban"] = *s.kunciJawaban;
    if (s.pembahasan) j["pembahasan"] = *s.pembahasan;
    if (s.tingkatKesulitan) j["tingkat_kesulitan"] = *s.tingkatKesulitan;
    j["is_active"] = s.isActive;
    j["parsial"] = s.parsial;
    j["created_by"] = s.createdBy;
    return j;
}

std::optional<std::string> parseBobot(const web::Json& body) {
    if (!body.is_object()) throw web::BindError("body is not an object");
    auto it = body.find("bobot");
    if (it == body.end() || it->is_null()) return std::nullopt;
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    if (it->is_number_unsigned()) return std::to_string(it->get<unsigned long long>());
    if (!it->is_number_float()) throw web::BindError("bobot: expected number");
    double d = it->get<double>();
    if (!std::isfinite(d)) throw web::BindError("bobot: not a finite number");
    // Shortest text that reads back as the same double, in plain decimal
    // form: 2.345 stays "2.345" and the database rounds it to 2.35.
    char buf[512];
    // The fixed format writes 0.00001 where the general one could give 1e-05. The longest finite
    // doubles need about 310 digits before the point or some 340 characters for tiny values, so
    // the buffer is large enough.
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
    if (res.ec != std::errc()) throw web::BindError("bobot: out of range");
    return std::string(buf, res.ptr);
}

SoalRequest soalRequestFromJson(const web::Json& body) {
    if (!body.is_object()) throw web::BindError("body is not an object");
    SoalRequest r;
    r.tipeSoal = web::getString(body, "tipe_soal");
    r.bobot = parseBobot(body);
    r.pertanyaan = web::getString(body, "pertanyaan");
    r.opsi = rawJson(body, "opsi");
    r.kunciJawaban = rawJson(body, "kunci_jawaban");
    r.pembahasan = web::optString(body, "pembahasan");
    r.tingkatKesulitan = web::optString(body, "tingkat_kesulitan");
    r.parsial = web::getBool(body, "parsial");
    return r;
}

std::optional<std::string> checkSoalUpdate(const SoalRequest& r) {
    // Only emptiness counts; a single space passes.
    if (r.tipeSoal.empty() || r.pertanyaan.empty()) return "Tipe soal dan pertanyaan wajib diisi";
    return std::nullopt;
}

std::optional<std::string> checkNewSoal(const SoalRequest& r) {
    if (auto msg = checkSoalUpdate(r)) return msg;
    if (std::find(kCreatableSoalTypes.begin(), kCreatableSoalTypes.end(), r.tipeSoal) == kCreatableSoalTypes.end())
        return "Tipe soal tidak valid";
    // The other creatable types pass here without a look at their opsi or kunci_jawaban.
    if (r.tipeSoal != "pg" && r.tipeSoal != "pgk") return std::nullopt;

    // Refuses absent keys only. A JSON null gets past this line and the two format checks, then
    // fails below.
    if (!r.opsi || !r.kunciJawaban) return "Opsi dan kunci jawaban wajib diisi untuk soal PG/PGK";
    if (!isStringMap(*r.opsi)) return "Format opsi tidak valid";
    if (!isStringList(*r.kunciJawaban)) return "Format kunci jawaban tidak valid (harus array)";
    // A null answer list counts as 0 keys, which both types refuse.
    const std::size_t keys = r.kunciJawaban->is_array() ? r.kunciJawaban->size() : 0;
    if (r.tipeSoal == "pg" && keys != 1) return "Soal PG harus memiliki 1 jawaban benar";
    if (r.tipeSoal == "pgk" && keys == 0) return "Soal PGK harus memiliki minimal 1 jawaban benar";
    for (const auto& k : *r.kunciJawaban) {
        // isStringList has vouched for each element, so this conversion cannot throw.
        const auto label = k.get<std::string>();
        // With options a and b, the answer ["c"] fails here. A null opsi has no labels, so the
        // first answer fails.
        if (!r.opsi->is_object() || !r.opsi->contains(label)) return "Kunci jawaban '" + label + "' tidak ada di opsi";
    }
    return std::nullopt;
}

}  // namespace models
