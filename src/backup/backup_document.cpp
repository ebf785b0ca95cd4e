/*
 * Turns database values into JSON text, compresses documents on the way out, and takes them apart
 * again on the way in. Reading is a pull chain: the JSON parser asks an istream for characters,
 * GunzipBuf inflates the next block to supply them, and Splitter receives the parser's events and
 * writes finished rows to one file per table. Splitter also asks GunzipBuf how far reading has
 * come, which is how the size of a row is measured. Failures are kept as flags in those two
 * objects, and readDocument turns them into one status once parsing has stopped.
 */
#include "backup/backup_document.h"

#include <zlib.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <istream>
#include <memory>
#include <streambuf>

#include <nlohmann/json.hpp>

#include "config/timezone.h"
#include "exam/answer_text.h"
#include "util/json.h"

namespace backup {

namespace {

struct Section {
    std::string name;
    std::vector<std::string> tables;
};

// Built on first use and kept until the program ends, so the references and views that
// sectionTables and sectionOf return into it stay valid. restoreOrder holds the same tables in
// another order, so a table added here belongs there too.
const std::vector<Section>& sections() {
    static const std::vector<Section> list = {
        {"log", {"audit_logs"}},
        {"hasil", {"peserta_ujian", "jawaban_ujian", "violation_log"}},
        {"ujian", {"ujian", "ujian_group", "jadwal_collaborators", "soal_anulir"}},
        {"master", {"lembaga", "levels", "groups", "programs", "mapel", "ruang", "tampilan", "keamanan"}},
        {"pengguna", {"users", "operator_groups", "siswa"}},
        {"bank_soal", {"bank_soal", "soal", "bank_soal_collaborators"}},
    };
    return list;
}

constexpr std::array<std::string_view, 7> kUserColumns = {"id",   "nama",       "email",     "password_hash",
                                                         "role", "created_at", "last_login"};

}  // namespace

const std::vector<std::string>& sectionTables(std::string_view section) {
    static const std::vector<std::string> none;
    for (const auto& s : sections())
        if (s.name == section) return s.tables;
    return none;
}

std::string_view sectionOf(std::string_view table) {
    for (const auto& s : sections())
        for (const auto& t : s.tables)
            if (t == table) return s.name;
    return "";
}

// Parents come before children, as with users before operator_groups, or bank_soal before soal.
// Inserting in this order lets each row find the rows it refers to, so a new table must go after
// all the tables it references.
const std::vector<std::string>& restoreOrder() {
    static const std::vector<std::string> order = {
        "lembaga",  "tampilan",      "keamanan", "levels",    "programs",    "mapel",
        "ruang",    "groups",        "users",    "operator_groups", "siswa", "bank_soal",
        "soal",     "bank_soal_collaborators", "ujian", "ujian_group", "jadwal_collaborators", "soal_anulir",
        "peserta_ujian", "jawaban_ujian", "violation_log", "audit_logs",
    };
    return order;
}

const std::vector<std::string>& sequenceResetTables() {
    static const std::vector<std::string> list = {
        "bank_soal",     "soal",          "siswa",      "users",         "groups",          "levels",
        "programs",      "mapel",         "ruang",      "ujian",         "peserta_ujian",   "jawaban_ujian",
        "audit_logs",    "violation_log", "vostrel_sessions", "soal_anulir",
    };
    return list;
}

// The two rules fail in opposite directions. A column newly added to users stays out of backups
// until kUserColumns names it, while a new column of another table is written at once unless it is
// excluded here.
bool columnWritten(std::string_view table, std::string_view column) {
    if (table == "users") {
        for (auto c : kUserColumns)
            if (c == column) return true;
        return false;
    }
    return !(table == "siswa" && column == "session_token");
}

std::string jsonString(std::string_view text) { return compactJson(nlohmann::json(std::string(text))); }

namespace {

// Looks only at the first character after an optional minus, which is enough to tell digits from
// words in the database's own numeric text: "-12.50" passes, "NaN" and "-Infinity" do not, nor
// does a lone "-".
bool isNumberText(std::string_view t) {
    if (t.empty()) return false;
    std::size_t i = t[0] == '-' ? 1 : 0;
    return i < t.size() && t[i] >= '0' && t[i] <= '9';
}

// "2025-01-02T03:04:05Z" from the database text, or nullopt for what the
// time helpers do not parse (infinity, years before 1 or after 9999).
std::optional<std::string> rfcOrNothing(std::string_view text, bool zoned) {
    if (!config::parseDbTimestamp(text)) return std::nullopt;
    return zoned ? config::rfc3339FromDbTz(text) : config::rfc3339WallClock(text);
}

}  // namespace

// Expects text in the form PostgreSQL prints. Integers and numerics are copied digit for digit and
// never pass through a double, so a numeric such as 12345678901234567890.10 keeps its digits and
// its trailing zero.
std::optional<std::string> valueJson(std::string_view type, std::string_view text) {
    if (type == "integer" || type == "bigint" || type == "smallint") return std::string(text);
    if (type == "numeric") {
        if (!isNumberText(text)) return std::nullopt;  // NaN, Infinity
        return std::string(text);
    }
    if (type == "real" || type == "double precision") {
        errno = 0;
        char* end = nullptr;
        // strtod needs a terminated string, which a string_view does not promise.
        const std::string s(text);
        const double d = std::strtod(s.c_str(), &end);
        // Refuses empty text, trailing characters, and the words strtod itself accepts, such as
        // "Infinity" and "NaN", since JSON has no number for them.
        if (end == s.c_str() || *end != '\0' || !std::isfinite(d)) return std::nullopt;
        return compactJson(nlohmann::json(d));
    }
    if (type == "boolean") return std::string(text == "t" ? "true" : "false");
    if (type == "json" || type == "jsonb") {
        auto parsed = util::parseJson(text);
        if (!parsed) return std::nullopt;
        return compactJson(*parsed);
    }
    if (type == "timestamp without time zone") {
        auto t = rfcOrNothing(text, false);
        if (!t) return std::nullopt;
        return jsonString(*t);
    }
    if (type == "timestamp with time zone") {
        auto t = rfcOrNothing(text, true);
        if (!t) return std::nullopt;
        return jsonString(*t);
    }
    if (type == "date") {
        // A date alone has no time part, so midnight is added to give it the shape of a timestamp:
        // "2025-01-02" is parsed as "2025-01-02 00:00:00".
        auto t = rfcOrNothing(std::string(text) + " 00:00:00", false);
        if (!t) return std::nullopt;
        return jsonString(*t);
    }
    // Types not named above, such as text or uuid, are written as JSON strings.
    return jsonString(text);
}

// ---- gzip writing ----

GzipWriter::GzipWriter(const std::string& path) {
    // ok_ becomes true only once both the file and the compressor are ready. Until then write()
    // does nothing and close() returns false, so a caller may skip testing ok() and still learn of
    // the failure at the end.
    out_ = std::fopen(path.c_str(), "wb");
    if (!out_) return;
    auto* z = new z_stream{};
    // 16 + window bits: a gzip wrapper whose header has no name and a zero time.
    if (deflateInit2(z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        delete z;
        return;
    }
    z_ = z;
    ok_ = true;
}

// Only releases resources. Without a close() before it, the pending bytes and the end of the gzip
// stream are not written, and the file is incomplete.
GzipWriter::~GzipWriter() {
    if (z_) {
        deflateEnd(static_cast<z_stream*>(z_));
        delete static_cast<z_stream*>(z_);
    }
    if (out_) std::fclose(out_);
}

void GzipWriter::write(std::string_view data) {
    if (!ok_) return;
    pending_.append(data);
    // Collects small writes into blocks of at least 65536 bytes, so deflate is not called for each
    // short piece of JSON.
    if (pending_.size() >= (1u << 16)) flush(false);
}

// Callers test ok_ first, because z_ is null when the constructor failed. With finish set, the
// compressor also emits what it holds back and the gzip trailer.
bool GzipWriter::flush(bool finish) {
    auto* z = static_cast<z_stream*>(z_);
    z->next_in = reinterpret_cast<Bytef*>(pending_.data());
    z->avail_in = static_cast<uInt>(pending_.size());
    std::array<unsigned char, 1 << 16> buf;
    int rc = Z_OK;
    do {
        z->next_out = buf.data();
        z->avail_out = buf.size();
        rc = deflate(z, finish ? Z_FINISH : Z_NO_FLUSH);
        // Z_BUF_ERROR is deliberately not treated as a failure: when the previous round filled the
        // buffer exactly, the next may have nothing left to give, and the loop then ends with n at
        // 0.
        if (rc == Z_STREAM_ERROR) {
            ok_ = false;
            break;
        }
        const std::size_t n = buf.size() - z->avail_out;
        if (n > 0 && std::fwrite(buf.data(), 1, n, out_) != n) {
            ok_ = false;
            break;
        }
    } while (z->avail_out == 0 || (finish && rc != Z_STREAM_END));
    pending_.clear();
    return ok_;
}

// Call once, after the last write. Disk errors may appear only when stdio empties its buffer, so
// the results of fflush and fclose both count. out_ is then cleared so that the destructor does
// not close the file again.
bool GzipWriter::close() {
    if (!ok_) return false;
    flush(true);
    if (std::fflush(out_) != 0) ok_ = false;
    if (std::fclose(out_) != 0) ok_ = false;
    out_ = nullptr;
    return ok_;
}

// ---- reading ----

namespace {

// The decompressed bytes of a gzip file (members one after another), counted
// against a cap; past the cap it ends early and says so.
class GunzipBuf : public std::streambuf {
public:
    GunzipBuf(std::FILE* in, const ReadLimits& limits) : in_(in), limits_(limits) {
        if (inflateInit2(&z_, 16 + MAX_WBITS) == Z_OK) init_ = true;
    }
    ~GunzipBuf() override {
        if (init_) inflateEnd(&z_);
    }
    // The reader's position in the decompressed data: bytes inflated so far less those still
    // waiting in the buffer. With 65536 inflated and 60000 unread it gives 5536.
    std::uint64_t produced() const { return produced_ - static_cast<std::uint64_t>(egptr() - gptr()); }
    bool overCap() const { return overCap_; }
    bool damaged() const { return damaged_; }

protected:
    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (!init_ || ended_) return traits_type::eof();
        // One inflate call may use up input without giving output, for example while reading a
        // header, so the loop runs until there are bytes to hand out or the data has ended.
        while (true) {
            if (z_.avail_in == 0) {
                const std::size_t n = std::fread(inBuf_.data(), 1, inBuf_.size(), in_);
                if (n == 0) {
                    // The file ends inside a member.
                    damaged_ = true;
                    ended_ = true;
                    return traits_type::eof();
                }
                consumed_ += n;
                z_.next_in = inBuf_.data();
                z_.avail_in = static_cast<uInt>(n);
            }
            z_.next_out = reinterpret_cast<Bytef*>(outBuf_.data());
            z_.avail_out = static_cast<uInt>(outBuf_.size());
            // Z_BUF_ERROR means no progress was possible. That is normal when input has run out,
            // and the next round reads more; with input left and no output it counts as damage.
            const int rc = inflate(&z_, Z_NO_FLUSH);
            const std::size_t got = outBuf_.size() - z_.avail_out;
            if (rc == Z_STREAM_END) {
                if (!nextMember()) ended_ = true;
            } else if ((rc != Z_OK && rc != Z_BUF_ERROR) || (rc == Z_BUF_ERROR && got == 0 && z_.avail_in > 0)) {
                damaged_ = true;
                ended_ = true;
            }
            if (got > 0) {
                produced_ += got;
                // Checked before setg, so a block that crosses a cap never reaches the parser.
                // With the default limits, 70,000,000 bytes produced are past the 64 MiB floor,
                // and 70,000,000 / 500 = 140,000; that stops reading if only 131,072 stored bytes
                // were read, but not after 196,608.
                if (produced_ > limits_.maxDocumentBytes ||
                    (produced_ > limits_.ratioFloor && produced_ / limits_.maxRatio > consumed_)) {
                    overCap_ = true;
                    ended_ = true;
                    return traits_type::eof();
                }
                setg(outBuf_.data(), outBuf_.data(), outBuf_.data() + got);
                return traits_type::to_int_type(*gptr());
            }
            // Reached only without output. When the last block did bring bytes, they are handed
            // out first and the next call reports the end.
            if (ended_) return traits_type::eof();
        }
    }

private:
    // After a member: another one follows only when gzip magic does.
    bool nextMember() {
        if (z_.avail_in == 0) {
            const std::size_t n = std::fread(inBuf_.data(), 1, inBuf_.size(), in_);
            if (n == 0) return false;
            consumed_ += n;
            z_.next_in = inBuf_.data();
            z_.avail_in = static_cast<uInt>(n);
        }
        // Other bytes after a member end the data quietly and are not counted as damage.
        if (z_.avail_in < 2 || z_.next_in[0] != 0x1f || z_.next_in[1] != 0x8b) return false;
        return inflateReset(&z_) == Z_OK;
    }

    std::FILE* in_;
    const ReadLimits& limits_;
    std::uint64_t consumed_ = 0;
    z_stream z_{};
    bool init_ = false, ended_ = false, overCap_ = false, damaged_ = false;
    std::uint64_t produced_ = 0;
    std::array<unsigned char, 1 << 16> inBuf_{};
    std::array<char, 1 << 16> outBuf_{};
};

using Json = nlohmann::json;

// Splits the document while it is parsed. Levels: 1 the document, 2 data,
// 3 a table's list, 4 a row, 5 and deeper a nested value of a column.
class Splitter : public nlohmann::json_sax<Json> {
public:
    // Keeps references to all its arguments, so they must outlive it. The callbacks below return
    // false to make the parser stop.
    Splitter(const std::set<std::string>& wanted, const std::string& dir, const ReadLimits& limits,
             const GunzipBuf& buf, ReadResult& out)
        : wanted_(wanted), dir_(dir), limits_(limits), buf_(buf), out_(out) {}
    ~Splitter() override { closeTable(); }

    bool failedWrite() const { return writeFailed_; }
    bool rowTooLarge() const { return rowTooLarge_; }
    bool finishedTop() const { return topDone_; }
    // May be called repeatedly. A failing fclose counts as a failed write, because the last
    // buffered rows may reach the disk only then.
    void closeTable() {
        if (file_) {
            if (std::fclose(file_) != 0) writeFailed_ = true;
            file_ = nullptr;
        }
    }

    bool null() override { return scalar(std::nullopt, Json(nullptr)); }
    bool boolean(bool v) override { return scalar(std::string(v ? "true" : "false"), Json(v)); }
    bool number_integer(number_integer_t v) override { return scalar(std::to_string(v), Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return scalar(std::to_string(v), Json(v)); }
    // A column keeps the number as the document spells it, so 1.10 stays "1.10"; inside a nested
    // value the parsed double is used instead.
    bool number_float(number_float_t v, const string_t& raw) override { return scalar(raw, Json(v)); }
    bool string(string_t& v) override { return scalar(v, Json(v)); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }

    bool key(string_t& k) override {
        if (!checkRow()) return false;
        if (skipFrom_ || level_ > 4) {
            // One string is enough for all depths: a nested container is attached to its parent
            // when it opens, before keys further in overwrite this one.
            if (!skipFrom_) nestedKey_ = k;
            return true;
        }
        if (level_ == 1) topKey_ = k;
        if (level_ == 2) {
            closeTable();
            table_ = nullptr;
            if (k == "users") out_.hasUsers = true;
            // Only names from wanted_ become part of a path. The pointer kept in table_ stays
            // valid as more tables are added, because std::map does not move its elements.
            if (wanted_.count(k)) {
                // A repeated key replaces what the earlier one gave.
                TableRows& t = out_.tables[k];
                t = TableRows{};
                t.file = dir_ + "/" + k + ".rows";
                file_ = std::fopen(t.file.c_str(), "wb");
                if (!file_) {
                    writeFailed_ = true;
                    return false;
                }
                table_ = &t;
            }
        }
        if (level_ == 4) column_ = k;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    bool checkRow() {
        // Applies only while a row of a wanted table is open; rowStart_ is empty otherwise, so
        // tables read past are bound by the document caps alone.
        if (level_ >= 4 && rowStart_ && buf_.produced() - *rowStart_ > limits_.maxRowBytes) {
            rowTooLarge_ = true;
            return false;
        }
        return true;
    }

    // A value in the current container.
    bool scalar(std::optional<std::string> text, Json value) {
        if (!checkRow()) return false;
        if (skipFrom_) return true;
        // level_ is here the container the value sits in. A value directly in a table's list is
        // counted in elements but gives no row, so the two counts differ when a list holds
        // anything but objects.
        switch (level_) {
            case 0: return false;  // the document is no object
            case 1: return topKey_ != "data" || !text;  // data may be null, nothing else
            case 2: return !text;  // a table list may be null
            case 3:
                if (table_) ++table_->elements;
                return true;
            case 4: row_[column_] = std::move(text); return true;
            default: addNested(std::move(value)); return true;
        }
    }

    bool open(bool object) {
        if (!checkRow()) return false;
        ++level_;
        // Four levels belong to the document itself, so a column value may nest kMaxJsonDepth
        // deep. The test stands before the skip test and so bounds skipped values too.
        if (level_ > util::kMaxJsonDepth + 4) return false;
        if (skipFrom_) return true;
        switch (level_) {
            case 1:
                if (!object) return false;
                return true;
            case 2:
                if (topKey_ != "data") {
                    skipFrom_ = level_;
                    return true;
                }
                return object;
            case 3:
                if (object) return false;  // a table is a list
                // Everything inside an unwanted list is then ignored, though level_ goes on
                // counting so that close() can recognize the matching end.
                if (!table_) skipFrom_ = level_;
                return true;
            case 4:
                if (table_) ++table_->elements;
                if (!object) {
                    skipFrom_ = level_;
                    return true;
                }
                row_.clear();
                rowStart_ = buf_.produced();
                return true;
            default:
                if (level_ == 5) {
                    nested_ = object ? Json::object() : Json::array();
                    stack_.assign(1, &nested_);
                } else {
                    Json child = object ? Json::object() : Json::array();
                    // The pointers on the stack stay valid because only the innermost container
                    // receives values; a parent cannot grow until its child has closed and been
                    // popped.
                    stack_.push_back(addNested(std::move(child)));
                }
                return true;
        }
    }

    bool close() {
        if (!checkRow()) return false;
        const int closing = level_--;
        if (skipFrom_) {
            // Skipping ends with the container that began it. For a list skipped at level 3, its
            // rows close at 4 and change nothing; the list's own close at 3 clears the mark.
            if (closing == skipFrom_) skipFrom_ = 0;
            return true;
        }
        if (closing == 1) topDone_ = true;
        if (closing == 2) {
            // The last table has no following key to close its file, so the end of data does it.
            closeTable();
            table_ = nullptr;
        }
        if (closing == 4) {
            rowStart_.reset();
            if (!table_) return true;
            Json line = Json::object();
            for (auto& [k, v] : row_) line[k] = v ? Json(*v) : Json(nullptr);
            // Line breaks inside values are escaped, which keeps one row on one line. Invalid
            // UTF-8 is replaced instead of throwing. A row {"id":7,"x":null} becomes
            // {"id":"7","x":null}.
            const std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
            if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
                writeFailed_ = true;
                return false;
            }
            ++table_->rows;
        }
        if (closing == 5) {
            // The whole nested value becomes the column's text, so [1,2] is stored as "[1,2]".
            // column_ still names the right column, since inner keys went to nestedKey_.
            row_[column_] = nested_.dump(-1, ' ', false, Json::error_handler_t::replace);
            nested_ = Json();
            stack_.clear();
        } else if (closing > 5) {
            stack_.pop_back();
        }
        return true;
    }

    // Adds a value to the innermost nested container; returns where it went.
    Json* addNested(Json value) {
        Json& parent = *stack_.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        // A repeated key inside a nested object overwrites the earlier value.
        Json& slot = parent[nestedKey_];
        slot = std::move(value);
        return &slot;
    }

    const std::set<std::string>& wanted_;
    const std::string& dir_;
    const ReadLimits& limits_;
    const GunzipBuf& buf_;
    ReadResult& out_;

    int level_ = 0;
    int skipFrom_ = 0;  // the level of a value read past, 0 when none
    bool topDone_ = false, writeFailed_ = false, rowTooLarge_ = false;
    std::string topKey_, column_, nestedKey_;
    TableRows* table_ = nullptr;
    std::FILE* file_ = nullptr;
    std::map<std::string, std::optional<std::string>> row_;
    std::optional<std::uint64_t> rowStart_;
    Json nested_;
    std::vector<Json*> stack_;
};

}  // namespace

ReadResult readDocument(const std::string& path, const std::set<std::string>& wanted, const std::string& dir,
                        const ReadLimits& limits) {
    ReadResult out;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(path.c_str(), "rb"), std::fclose);
    unsigned char magic[2] = {0, 0};
    // A file that cannot be opened or is shorter than two bytes also ends as NotGzip.
    if (!in || std::fread(magic, 1, 2, in.get()) != 2 || magic[0] != 0x1f || magic[1] != 0x8b) {
        out.status = ReadStatus::NotGzip;
        return out;
    }
    // The two bytes just tested are part of the gzip header, and inflate has to see them again.
    std::rewind(in.get());
    GunzipBuf buf(in.get(), limits);
    std::istream stream(&buf);
    bool parsed = false;
    {
        Splitter splitter(wanted, dir, limits, buf, out);
        try {
            // Not strict: what follows the document object is not read.
            parsed = Json::sax_parse(stream, &splitter, nlohmann::json::input_format_t::json, false);
        } catch (const std::exception&) {
            parsed = false;
        }
        // Must come before failedWrite(), since closing the last file can itself set that flag.
        splitter.closeTable();
        // The order matters: a failed write or a passed cap also cuts parsing short, so testing
        // parsed first would report both as BadDocument.
        if (splitter.failedWrite()) out.status = ReadStatus::WriteFailed;
        else if (buf.overCap() || splitter.rowTooLarge()) out.status = ReadStatus::TooLarge;
        else if (!parsed || !splitter.finishedTop()) out.status = ReadStatus::BadDocument;
    }
    // A failed read offers no partial tables, but row files already written remain under dir.
    if (out.status != ReadStatus::Ok) out.tables.clear();
    return out;
}

}  // namespace backup
