// The backup document (".kva"): the sections and their tables, the JSON text
// of a column value, the gzip file writer, and a streaming reader that splits
// a document into one file of rows per table without holding it in memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace backup {

// The tables of a section in reading order; empty for a name that is no section.
const std::vector<std::string>& sectionTables(std::string_view section);
// The section that backs a table up, "" for a table in none.
std::string_view sectionOf(std::string_view table);
// The tables a document may hold, each after the tables it refers to.
const std::vector<std::string>& restoreOrder();
// Tables whose id sequence follows their rows after a restore.
const std::vector<std::string>& sequenceResetTables();
// Columns of a table the backup leaves out: of users all but the seven it
// names, and the live student session tokens.
bool columnWritten(std::string_view table, std::string_view column);

// The JSON text of a column value from its database text and catalog type
// (information_schema data_type); nullopt when the value has no JSON form
// (a NaN or infinite number, a time that does not parse).
std::optional<std::string> valueJson(std::string_view dataType, std::string_view text);
// A JSON string with the escapes of compactJson.
std::string jsonString(std::string_view text);

// gzip into a file: default level, one member, no name or time in the header.
class GzipWriter {
public:
    explicit GzipWriter(const std::string& path);
    ~GzipWriter();
    GzipWriter(const GzipWriter&) = delete;
    GzipWriter& operator=(const GzipWriter&) = delete;
    bool ok() const { return ok_; }
    void write(std::string_view data);  // buffered; failures show in close()
    bool close();

private:
    void* z_ = nullptr;
    std::FILE* out_ = nullptr;
    std::string pending_;
    bool ok_ = false;
    bool flush(bool finish);
};

// What one reading may take: decompressed bytes of the whole document and
// of one row (the part of the document a row spans), and past ratioFloor
// bytes at most maxRatio decompressed bytes per stored byte (a JSON dump
// stays far below; a decompression bomb does not).
struct ReadLimits {
    std::uint64_t maxDocumentBytes = 8ull << 30;
    std::uint64_t maxRowBytes = 256ull << 20;
    std::uint64_t ratioFloor = 64ull << 20;
    std::uint64_t maxRatio = 500;
};

enum class ReadStatus {
    Ok,
    NotGzip,      // the file does not start as gzip data
    BadDocument,  // damaged gzip data, or no document object of the expected shape
    TooLarge,     // past a cap of ReadLimits
    WriteFailed,  // a row file could not be written
};

// One table as the document holds it.
struct TableRows {
    std::string file;         // one JSON object a line: column → text or null
    long long elements = 0;   // list elements, objects or not
    long long rows = 0;       // objects among them (lines of the file)
};

struct ReadResult {
    ReadStatus status = ReadStatus::Ok;
    bool hasUsers = false;                  // data has the key users, whatever its value
    std::map<std::string, TableRows> tables;  // the wanted tables the document holds
};

// Reads the gzip document at path. Rows of the wanted tables go into files
// under dir as objects from column name to the text the database takes for
// the value: texts as they are, numbers as written, true/false, nested
// values as their JSON text, null as null. Other tables are read past.
ReadResult readDocument(const std::string& path, const std::set<std::string>& wanted, const std::string& dir,
                        const ReadLimits& limits = {});

}  // namespace backup
