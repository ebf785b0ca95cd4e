// Item statistics of a bank and their workbook; the table is called by
// RegisterExamRoutes in its /api/admin group. Open to all staff, for any
// bank. An answer counts once the score engine or a marker has judged it
// (is_submitted), in whichever exam on whichever bank it was given.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "config/console.h"
#include "db/pool.h"
#include "exam/answer_text.h"
#include "handlers/routes.h"
#include "web/http.h"
#include "xlsx/spreadsheet_io.h"
#include "xlsx/xlsx.h"

void getStatistikBankSoal(web::Context& c);
void exportStatistik(web::Context& c);

void RegisterStatistikRoutes(web::Group& g) {
    g.get("/statistik/:bankId", getStatistikBankSoal);
    g.get("/statistik/:bankId/export", exportStatistik);
}

namespace {

constexpr const char* kBankCodeSQL = "SELECT code FROM bank_soal WHERE id = $1";

constexpr const char* kStatSoalSQL = R"(
SELECT id, tipe_soal, pertanyaan, opsi::text AS opsi, kunci_jawaban::text AS kunci,
       COALESCE(bobot::float8, 1) AS bobot, COALESCE(parsial, false) AS parsial
FROM soal WHERE bank_id = $1 AND is_active = true ORDER BY id)";

// Counted answers of the bank's active questions, from any exam.
constexpr const char* kCountedFromSQL = R"(
FROM jawaban_ujian j JOIN soal q ON q.id = j.soal_id
WHERE q.bank_id = $1 AND q.is_active = true AND j.is_submitted = true)";

constexpr const char* kStatCountsSelect = R"(
SELECT j.soal_id, COUNT(*) AS total, COUNT(*) FILTER (WHERE j.is_correct) AS benar,
       COUNT(*) FILTER (WHERE NOT j.is_correct) AS salah)";

constexpr const char* kDistributionSelect = "SELECT j.soal_id, j.answer_text, COUNT(*) AS n";
constexpr const char* kDistributionTail =
    " AND q.tipe_soal IN ('pg', 'pgk', 'benar') AND j.answer_text IS NOT NULL GROUP BY j.soal_id, j.answer_text";

// Up to 10 distinct wrong answers per question, the same ten on every read.
constexpr const char* kWrongAnswersSQL = R"(
SELECT soal_id, answer_text FROM (
  SELECT d.soal_id, d.answer_text, ROW_NUMBER() OVER (PARTITION BY d.soal_id ORDER BY d.answer_text) AS k
  FROM (SELECT DISTINCT j.soal_id, j.answer_text
        FROM jawaban_ujian j JOIN soal q ON q.id = j.soal_id
        WHERE q.bank_id = $1 AND q.is_active = true AND j.is_submitted = true AND q.tipe_soal IN ('isian', 'matriks')
          AND j.is_correct = false AND j.answer_text <> '') d) w
WHERE k <= 10
ORDER BY soal_id, answer_text)";

// Discrimination of the questions with at least 10 counted answers. The
// reference exam is the one holding most of the question's counted answers
// (lowest id on ties); its participants ranked by score (empty scores last
// either way) give the upper and lower g = max(1, floor(0.27 × counted)),
// and U and L count that exam's right answers of each group, so the index
// (U − L) / g stays within −1 and 1.
constexpr const char* kDiscriminationSQL = R"(
WITH counted AS (
  SELECT j.soal_id, j.ujian_id, COUNT(*) AS n
  FROM jawaban_ujian j JOIN soal q ON q.id = j.soal_id
  WHERE q.bank_id = $1 AND q.is_active = true AND j.is_submitted = true
  GROUP BY j.soal_id, j.ujian_id),
totals AS (
  SELECT soal_id, SUM(n) AS total FROM counted GROUP BY soal_id HAVING SUM(n) >= 10),
ref AS (
  SELECT DISTINCT ON (c.soal_id) c.soal_id, c.ujian_id, GREATEST(FLOOR(t.total * 0.27), 1)::int AS g
  FROM counted c JOIN totals t ON t.soal_id = c.soal_id
  ORDER BY c.soal_id, c.n DESC, c.ujian_id),
ranked AS (
  SELECT p.ujian_id, p.siswa_id,
         ROW_NUMBER() OVER (PARTITION BY p.ujian_id ORDER BY p.score DESC NULLS LAST, p.id) AS hi,
         ROW_NUMBER() OVER (PARTITION BY p.ujian_id ORDER BY p.score ASC NULLS LAST, p.id) AS lo
  FROM peserta_ujian p WHERE p.ujian_id IN (SELECT ujian_id FROM ref))
SELECT r.soal_id, r.g,
       COUNT(k.siswa_id) FILTER (WHERE k.hi <= r.g) AS u,
       COUNT(k.siswa_id) FILTER (WHERE k.lo <= r.g) AS l
FROM ref r
LEFT JOIN jawaban_ujian j ON j.ujian_id = r.ujian_id AND j.soal_id = r.soal_id AND j.is_correct = true
LEFT JOIN ranked k ON k.ujian_id = r.ujian_id AND k.siswa_id = j.siswa_id
GROUP BY r.soal_id, r.g)";

// Completed attempts of the bank's exams; minutes only where both times are.
constexpr const char* kExamStatsSQL = R"(
SELECT COUNT(DISTINCT a.ujian_id) AS jumlah_ujian, COUNT(*) AS jumlah_dikerjakan,
       COALESCE(AVG(a.score), 0)::float8 AS rata_skor, COALESCE(MAX(a.score), 0)::float8 AS skor_tertinggi,
       COALESCE(MIN(a.score), 0)::float8 AS skor_terendah, COALESCE(AVG(a.m), 0)::float8 AS rata_waktu_menit,
       COALESCE(MIN(a.m), 0)::float8 AS waktu_tercepat, COALESCE(MAX(a.m), 0)::float8 AS waktu_terlama
FROM (SELECT p.ujian_id, p.score, EXTRACT(EPOCH FROM (p.submitted_at - p.started_at)) / 60 AS m
      FROM peserta_ujian p JOIN ujian u ON u.id = p.ujian_id
      WHERE u.bank_id = $1 AND p.status = 'completed') a)";

struct SoalStats {
    int id = 0;
    std::string tipe, pertanyaan, opsi, kunci;
    double bobot = 1;
    bool parsial = false;
    long long total = 0, benar = 0, salah = 0;
    double kesukaran = 0, dayaBeda = 0;
};

bool isChoiceType(const std::string& tipe) { return tipe == "pg" || tipe == "pgk" || tipe == "benar"; }
bool listsWrongAnswers(const std::string& tipe) { return tipe == "isian" || tipe == "matriks"; }

// Share of right answers in percent; multiplied before dividing so that
// 9 of 10 is exactly 90.
double difficulty(long long benar, long long total) {
    return total > 0 ? static_cast<double>(benar) * 100 / static_cast<double>(total) : 0;
}

// The workbook's recommendation; the statistics add the discrimination test.
std::string recommendation(const SoalStats& s, bool withDiscrimination) {
    if (s.total == 0) return "-";
    if (s.kesukaran > 90) return "Terlalu Mudah";
    if (s.kesukaran < 20) return "Terlalu Sulit";
    if (withDiscrimination && s.total >= 10 && s.dayaBeda < 0.2) return "Daya Beda Rendah";
    return "Bagus";
}

// The bank's active questions in id order with their answer counts; nullopt
// when the questions cannot be read. A failed count leaves the counts at 0.
std::optional<std::vector<SoalStats>> loadSoalStats(db::Pool& pool, int bankID) {
    std::vector<SoalStats> out;
    try {
        for (db::Row row : pool.query(kStatSoalSQL, bankID)) {
            SoalStats s;
            s.id = row["id"].asInt();
            s.tipe = row["tipe_soal"].str();
            s.pertanyaan = row["pertanyaan"].str();
            s.opsi = row["opsi"].str();
            s.kunci = row["kunci"].str();
            s.bobot = row["bobot"].asDouble();
            s.parsial = row["parsial"].asBool();
            out.push_back(std::move(s));
        }
    } catch (const db::Error&) {
        return std::nullopt;
    }
    std::unordered_map<int, SoalStats*> byID;
    for (SoalStats& s : out) byID[s.id] = &s;
    try {
        for (db::Row row : pool.query(std::string(kStatCountsSelect) + kCountedFromSQL + " GROUP BY j.soal_id", bankID)) {
            auto it = byID.find(row["soal_id"].asInt());
            if (it == byID.end()) continue;
            it->second->total = row["total"].asInt64();
            it->second->benar = row["benar"].asInt64();
            it->second->salah = row["salah"].asInt64();
        }
    } catch (const db::Error&) {
    }
    for (SoalStats& s : out) s.kesukaran = difficulty(s.benar, s.total);
    return out;
}

web::Json decodedOrNull(const std::string& text) {
    if (text.empty()) return nullptr;
    return web::Json(decodeStoredJson(text));
}

// Counted answers per answer value, by canonical text; a list adds its
// count to each of its elements.
void addDistribution(web::Json& dist, const std::string& stored, long long n) {
    const web::Json v = decodeStoredJson(stored);
    if (v.is_null()) return;
    auto add = [&](const web::Json& e) {
        const std::string key = canonicalText(e);
        dist[key] = dist.value(key, 0LL) + n;
    };
    if (v.is_array()) {
        for (const auto& e : v) add(e);
    } else {
        add(v);
    }
}

web::Json examStats(db::Pool& pool, int bankID) {
    web::Json s{{"jumlah_ujian", 0},   {"jumlah_dikerjakan", 0}, {"rata_skor", 0.0},      {"skor_tertinggi", 0.0},
                {"skor_terendah", 0.0}, {"rata_waktu_menit", 0.0}, {"waktu_tercepat", 0.0}, {"waktu_terlama", 0.0}};
    try {
        db::Result r = pool.query(kExamStatsSQL, bankID);
        s["jumlah_ujian"] = r[0]["jumlah_ujian"].asInt64();
        s["jumlah_dikerjakan"] = r[0]["jumlah_dikerjakan"].asInt64();
        for (const char* k : {"rata_skor", "skor_tertinggi", "skor_terendah", "rata_waktu_menit", "waktu_tercepat",
                              "waktu_terlama"})
            s[k] = r[0][k].asDouble();
    } catch (const db::Error& e) {
        config::printError("Error calculating exam stats:", e.what());
    }
    return s;
}

}  // namespace

void getStatistikBankSoal(web::Context& c) {
    const int bankID = c.paramInt("bankId");
    std::string bankCode;
    try {
        db::Result b = c.db->query(kBankCodeSQL, bankID);
        if (b.empty()) {
            c.error(404, "Bank soal tidak ditemukan");
            return;
        }
        bankCode = b[0]["code"].str();
    } catch (const db::Error&) {
        c.error(500, "Gagal memuat data");
        return;
    }
    auto soal = loadSoalStats(*c.db, bankID);
    if (!soal) {
        c.error(500, "Gagal memuat data");
        return;
    }

    // One read per figure over the whole bank; a failed one leaves its
    // figure empty or 0 on every question.
    std::unordered_map<int, web::Json> distribution, wrong;
    for (const SoalStats& s : *soal) {
        if (isChoiceType(s.tipe)) distribution[s.id] = web::Json::object();
        if (listsWrongAnswers(s.tipe)) wrong[s.id] = web::Json::array();
    }
    try {
        for (db::Row row : c.db->query(std::string(kDistributionSelect) + kCountedFromSQL + kDistributionTail, bankID)) {
            auto it = distribution.find(row["soal_id"].asInt());
            if (it != distribution.end()) addDistribution(it->second, row["answer_text"].str(), row["n"].asInt64());
        }
    } catch (const db::Error&) {
    }
    try {
        for (db::Row row : c.db->query(kWrongAnswersSQL, bankID)) {
            auto it = wrong.find(row["soal_id"].asInt());
            if (it != wrong.end()) it->second.push_back(row["answer_text"].str());
        }
    } catch (const db::Error&) {
    }
    try {
        std::unordered_map<int, double> index;
        for (db::Row row : c.db->query(kDiscriminationSQL, bankID))
            index[row["soal_id"].asInt()] =
                static_cast<double>(row["u"].asInt64() - row["l"].asInt64()) / static_cast<double>(row["g"].asInt64());
        for (SoalStats& s : *soal)
            if (auto it = index.find(s.id); it != index.end()) s.dayaBeda = it->second;
    } catch (const db::Error&) {
    }

    web::Json list = web::Json::array();
    for (const SoalStats& s : *soal) {
        auto d = distribution.find(s.id);
        auto w = wrong.find(s.id);
        list.push_back(web::Json{{"id", s.id},
                                 {"tipe_soal", s.tipe},
                                 {"pertanyaan", s.pertanyaan},
                                 {"opsi", decodedOrNull(s.opsi)},
                                 {"kunci_jawaban", decodedOrNull(s.kunci)},
                                 {"bobot", s.bobot},
                                 {"parsial", s.parsial},
                                 {"total_jawab", s.total},
                                 {"jumlah_benar", s.benar},
                                 {"jumlah_salah", s.salah},
                                 {"tingkat_kesukaran", s.kesukaran},
                                 {"daya_beda", s.dayaBeda},
                                 {"rekomendasi", recommendation(s, true)},
                                 {"distractor_data", d == distribution.end() ? web::Json(nullptr) : d->second},
                                 {"wrong_answers", w == wrong.end() ? web::Json(nullptr) : w->second}});
    }
    c.json(200, web::Json{{"data", web::Json{{"bank_nama", bankCode},
                                             {"soal", std::move(list)},
                                             {"exam_stats", examStats(*c.db, bankID)}}}});
}

// A missing bank or a failed read still gives a workbook, with the affected
// cells empty.
void exportStatistik(web::Context& c) {
    const int bankID = c.paramInt("bankId");
    std::string bankCode;
    try {
        db::Result b = c.db->query(kBankCodeSQL, bankID);
        if (!b.empty()) bankCode = b[0]["code"].str();
    } catch (const db::Error&) {
    }
    const std::vector<SoalStats> soal = loadSoalStats(*c.db, bankID).value_or(std::vector<SoalStats>{});

    std::string body;
    try {
        xlsx::Workbook wb;
        xlsx::Sheet& sh = wb.addSheet("Item Analysis");
        sh.writeText(0, 0, "Bank Soal");
        sh.writeText(0, 1, bankCode);
        const xlsx::Style header = spreadsheetHeaderStyle();
        const char* headers[] = {"No",    "ID",    "Tipe", "Bobot", "Total Jawab", "Benar",
                                 "Salah", "Tingkat Kesukaran (%)", "Daya Beda", "Rekomendasi"};
        for (int i = 0; i < 10; ++i) sh.writeText(2, i, headers[i], header);
        int r = 3;
        for (const SoalStats& s : soal) {
            sh.writeNumber(r, 0, r - 2);
            sh.writeNumber(r, 1, s.id);
            sh.writeText(r, 2, s.tipe);
            sh.writeNumber(r, 3, s.bobot);
            sh.writeNumber(r, 4, static_cast<double>(s.total));
            sh.writeNumber(r, 5, static_cast<double>(s.benar));
            sh.writeNumber(r, 6, static_cast<double>(s.salah));
            sh.writeText(r, 7, fmt::format("{:.1f}", s.kesukaran));
            sh.writeText(r, 8, "-");
            sh.writeText(r, 9, recommendation(s, false));
            ++r;
        }
        body = wb.save();
    } catch (const xlsx::Error& e) {
        config::printError("Error Export:", e.what());
        c.error(500, "Gagal export");
        return;
    }
    c.attachment("Item_Analysis_" + bankCode + ".xlsx", kXlsxContentType, std::move(body));
}
