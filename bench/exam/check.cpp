// Checks a load run against the database: every answer the server accepted
// is stored as the last accepted text, every attempt was completed exactly
// once, and every stored score equals a fresh run of the score engine.
//
//   exam_check --host H --port P --user U --db NAME --ujian ID --out DIR
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "db/pool.h"
#include "exam/answer_text.h"
#include "exam/score_engine.h"

// Compares three sources for one exam: the load generator's two files, the rows in the database,
// and scores computed again here. The first pass reads the stored answers into a map and looks up
// each accepted answer in it; the second walks the attempts in the database and sets each against
// its line in submits.tsv. Both add to one failure count, which decides the last line printed and
// the exit code.
int main(int argc, char** argv) {
    std::map<std::string, std::string> a;
    // Arguments are read as name and value pairs. A name left out reads as an empty string, which
    // std::stoi rejects with an exception, so --ujian has to be given.
    for (int i = 1; i + 1 < argc; i += 2) a[argv[i]] = argv[i + 1];
    db::ConnectSettings cs;
    cs.host = a["--host"];
    cs.port = a["--port"];
    cs.user = a["--user"];
    cs.dbname = a["--db"];
    cs.timezone = "Asia/Jakarta";
    const int ujianID = std::stoi(a["--ujian"]);
    const std::string out = a["--out"];
    db::Pool pool(cs, db::PoolLimits{.maxConns = 4, .minConns = 1});
    pool.open();
    int failures = 0;

    // 1. Stored answers.
    std::map<std::pair<int, int>, std::string> stored;
    for (db::Row r : pool.query("SELECT siswa_id, soal_id, answer_text FROM jawaban_ujian WHERE ujian_id = $1", ujianID))
        stored[{r[0].asInt(), r[1].asInt()}] = r[2].str();
    std::ifstream saves(out + "/expected_saves.tsv");
    std::string line;
    long long checked = 0, missing = 0, differing = 0;
    while (std::getline(saves, line)) {
        std::istringstream f(line);
        int siswa = 0, soal = 0;
        std::string tipe, jawaban;
        f >> siswa >> soal >> tipe;
        // Skips the one tab after the type, so that getline takes the JSON whole, spaces included.
        f.get();
        std::getline(f, jawaban);
        ++checked;
        auto it = stored.find({siswa, soal});
        // The file holds the JSON as sent; the expected text is what storedAnswerText makes of it
        // for this type.
        const std::string want = storedAnswerText(tipe, nlohmann::json::parse(jawaban));
        if (it == stored.end()) {
            if (++missing <= 5) std::printf("  missing: student %d question %d\n", siswa, soal);
        } else if (it->second != want) {
            if (++differing <= 5)
                std::printf("  differs: student %d question %d stored %s want %s\n", siswa, soal, it->second.c_str(),
                            want.c_str());
        }
    }
    std::printf("accepted answers checked: %lld, missing %lld, different %lld\n", checked, missing, differing);
    failures += static_cast<int>(missing + differing);

    // 2. Attempts completed exactly once; 3. scores equal a fresh scoring.
    std::map<int, std::pair<int, double>> submitted;  // siswa → (200 replies, score replied)
    std::ifstream submits(out + "/submits.tsv");
    while (std::getline(submits, line)) {
        std::istringstream f(line);
        int siswa = 0, ok = 0;
        double score = -1;
        f >> siswa >> ok >> score;
        submitted[siswa] = {ok, score};
    }
    long long attempts = 0, notCompleted = 0, notOnce = 0, wrongScore = 0, scoreFailed = 0;
    for (db::Row r : pool.query("SELECT siswa_id, status, score FROM peserta_ujian WHERE ujian_id = $1", ujianID)) {
        ++attempts;
        const int siswa = r[0].asInt();
        if (r[1].str() != "completed") ++notCompleted;
        auto s = submitted.find(siswa);
        // No line, no accepted submission and more than one all count here.
        if (s == submitted.end() || s->second.first != 1) ++notOnce;
        auto fresh = calculateScoreInternal(pool, ujianID, siswa, false);
        if (!fresh) {
            ++scoreFailed;
            continue;
        }
        const double storedScore = r[2].asDouble();
        // A missing score is wrong too. The fresh score must match within 1e-9; the replied one,
        // which went through JSON and text, within 1e-6. An attempt without a submission line
        // skips the second comparison, as it was already counted above.
        if (r[2].isNull() || std::fabs(fresh->score - storedScore) > 1e-9 ||
            (s != submitted.end() && std::fabs(s->second.second - storedScore) > 1e-6)) {
            if (++wrongScore <= 5)
                std::printf("  score: student %d stored %.12g fresh %.12g replied %.12g\n", siswa, storedScore,
                            fresh->score, s == submitted.end() ? -1 : s->second.second);
        }
    }
    std::printf("attempts: %lld (expected %zu), not completed %lld, not submitted exactly once %lld, "
                "score differs %lld, scoring failed %lld\n",
                attempts, submitted.size(), notCompleted, notOnce, wrongScore, scoreFailed);
    failures += static_cast<int>(notCompleted + notOnce + wrongScore + scoreFailed);
    // Also catches a student in submits.tsv who has no attempt row, which the loop over attempts
    // cannot see.
    if (attempts != static_cast<long long>(submitted.size())) ++failures;

    std::printf(failures == 0 ? "CHECK PASSED\n" : "CHECK FAILED\n");
    return failures == 0 ? 0 : 1;
}
