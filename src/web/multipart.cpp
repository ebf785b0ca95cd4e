/*
 * Turns form bodies into name and value pairs and uploaded files. MultipartParser is a state
 * machine: feed() appends to buf_, and step() consumes it through pos_, going from the preamble to
 * a boundary line, a header block and a body, then back to the next boundary line. parseHeaders()
 * sets up the current part, appendBody() collects its bytes and endPart() moves it into form_. A
 * large file part moves from memory to a temp file, which the owning UploadedFile deletes when
 * destroyed. Callers feed all the data, call finish() to detect truncation, and then take() the
 * form.
 */
#include "web/multipart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "util/file_io.h"

namespace web {

namespace {

// Folds ASCII letters only and ignores the locale, so header names compare the same way on every
// system.
char lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

// Returns a view into the argument, so the result is valid only as long as the text behind it.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool isTSpecial(char ch) {
    return std::string_view("()<>@,;:\\\"/[]?=").find(ch) != std::string_view::npos;
}

// Turns a failed write into an exception. It reads errno right after the call, so nothing that
// could change errno may come between the two.
void writeAll(int fd, std::string_view data) {
    if (!util::writeAll(fd, data)) throw std::system_error(errno, std::generic_category(), "writing upload");
}

// Header parameters after the first ';' of a value: name=token or
// name="quoted", names lower-cased.
std::vector<std::pair<std::string, std::string>> parseParams(std::string_view s) {
    std::vector<std::pair<std::string, std::string>> out;
    std::size_t i = 0;
    // Each round reads one parameter and stops at its ';', which the next round skips. A name
    // without '=' is kept with an empty value, and a parameter without a name is dropped.
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ';' || s[i] == ' ' || s[i] == '\t')) ++i;
        std::size_t start = i;
        while (i < s.size() && s[i] != '=' && s[i] != ';') ++i;
        std::string name(trim(s.substr(start, i - start)));
        for (auto& ch : name) ch = lower(ch);
        std::string value;
        if (i < s.size() && s[i] == '=') {
            ++i;
            while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
            if (i < s.size() && s[i] == '"') {
                ++i;
                while (i < s.size() && s[i] != '"') {
                    // A backslash is an escape only before a special character, so \" gives a
                    // quote while the backslash in "C:\dir" stays, because d is not special. This
                    // keeps Windows paths in file names readable.
                    if (s[i] == '\\' && i + 1 < s.size() && isTSpecial(s[i + 1])) ++i;
                    value.push_back(s[i]);
                    ++i;
                }
                // Anything between the closing quote and the next ';' is skipped. A missing
                // closing quote ends the value at the end of the text.
                if (i < s.size()) ++i;  // closing quote
                while (i < s.size() && s[i] != ';') ++i;
            } else {
                std::size_t vs = i;
                while (i < s.size() && s[i] != ';') ++i;
                value = std::string(trim(s.substr(vs, i - vs)));
            }
        }
        if (!name.empty()) out.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

// RFC 5987 extended value: charset'language'percent-encoded.
std::optional<std::string> decodeExtValue(std::string_view v) {
    // UTF-8'en'a%20b gives "a b"; the language between the quotes is ignored. A missing quote or
    // another charset gives nullopt, which lets parseHeaders() fall back to the plain filename.
    auto q1 = v.find('\'');
    if (q1 == std::string_view::npos) return std::nullopt;
    auto q2 = v.find('\'', q1 + 1);
    if (q2 == std::string_view::npos) return std::nullopt;
    auto charset = v.substr(0, q1);
    if (!iequals(charset, "utf-8") && !iequals(charset, "us-ascii")) return std::nullopt;
    return percentDecode(v.substr(q2 + 1));
}

}  // namespace

// ---------------------------------------------------------------- UploadedFile

UploadedFile::UploadedFile(const UploadedFile& o)
    : fieldName(o.fieldName), fileName(o.fileName), contentType(o.contentType), size(o.size),
      memory_(o.memory_), tempPath_(o.tempPath_), ownsTemp_(false) {}

// The copy constructor takes the temp path but not its ownership, so a copy can read the file only
// while the owning object still exists. Assignment goes through a temporary copy and the move
// assignment, which deletes a file this object owned before.
UploadedFile& UploadedFile::operator=(const UploadedFile& o) {
    if (this == &o) return *this;
    UploadedFile tmp(o);
    *this = std::move(tmp);
    return *this;
}

UploadedFile::UploadedFile(UploadedFile&& o) noexcept
    : fieldName(std::move(o.fieldName)), fileName(std::move(o.fileName)),
      contentType(std::move(o.contentType)), size(o.size), memory_(std::move(o.memory_)),
      tempPath_(std::move(o.tempPath_)), ownsTemp_(o.ownsTemp_) {
    // Ownership of the temp file passes to the new object. The source must lose it here, or its
    // destructor would delete the file the new object now refers to.
    o.tempPath_.clear();
    o.ownsTemp_ = false;
}

UploadedFile& UploadedFile::operator=(UploadedFile&& o) noexcept {
    if (this == &o) return *this;
    // The file owned so far has to go before its path is overwritten, since nothing else would
    // delete it later.
    if (ownsTemp_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
    fieldName = std::move(o.fieldName);
    fileName = std::move(o.fileName);
    contentType = std::move(o.contentType);
    size = o.size;
    memory_ = std::move(o.memory_);
    tempPath_ = std::move(o.tempPath_);
    ownsTemp_ = o.ownsTemp_;
    o.tempPath_.clear();
    o.ownsTemp_ = false;
    return *this;
}

UploadedFile::~UploadedFile() {
    if (ownsTemp_ && !tempPath_.empty()) ::unlink(tempPath_.c_str());
}

std::string UploadedFile::bytes() const {
    // A part spooled by the parser has no memory copy; one spooled later by
    // path() keeps it.
    if (tempPath_.empty() || !memory_.empty()) return memory_;
    return util::readWholeFile(tempPath_, "reading upload");
}

// Gives a path even for an upload held in memory by writing it to a temp file on the first call;
// later calls return the same path. The file is deleted with the owning object, so the path must
// not be used after that. The call changes the object although it is const, so threads sharing one
// need their own locking.
const std::string& UploadedFile::path() const {
    if (tempPath_.empty()) {
        auto [p, fd] = makeTempFile("kelvara-upload");
        try {
            writeAll(fd, memory_);
        } catch (...) {
            ::close(fd);
            ::unlink(p.c_str());
            throw;
        }
        ::close(fd);
        // The path is stored only after the whole write succeeded. A failed call leaves the object
        // as it was, and a later call starts again with a new file.
        tempPath_ = std::move(p);
        ownsTemp_ = true;
    }
    return tempPath_;
}

// -------------------------------------------------------------------- FormData

const std::string* FormData::value(std::string_view name) const {
    // The first match wins when a name occurs more than once. The pointer refers into this form
    // and is null when the name is absent, which differs from a field that was sent empty.
    for (const auto& [k, v] : values)
        if (k == name) return &v;
    return nullptr;
}

const UploadedFile* FormData::file(std::string_view name) const {
    // The form keeps ownership of the file; the returned pointer must not be deleted or outlive
    // the form.
    for (const auto& f : files)
        if (f->fieldName == name) return f.get();
    return nullptr;
}

// ------------------------------------------------------------------- helpers

std::pair<std::string, int> makeTempFile(std::string_view prefix) {
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    // mkostemp replaces the six X characters in this buffer, so it must be a writable string, and
    // it holds the real path only after the call. The caller takes over both the descriptor and
    // the file and has to close the one and delete the other.
    std::string tmpl = (dir / (std::string(prefix) + "-XXXXXX")).string();
    int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "creating temporary file");
    ::fchmod(fd, 0600);
    return {tmpl, fd};
}

std::optional<std::string> multipartBoundary(std::string_view contentType) {
    auto semi = contentType.find(';');
    auto type = trim(contentType.substr(0, semi));
    if (!iequals(type, "multipart/form-data")) return std::nullopt;
    if (semi == std::string_view::npos) return std::nullopt;
    for (auto& [k, v] : parseParams(contentType.substr(semi + 1))) {
        // Only the first boundary parameter counts: if it is empty, longer than 256 bytes or holds
        // a line break or NUL, the result is nullopt even when another one follows.
        if (k != "boundary") continue;
        if (v.empty() || v.size() > 256) return std::nullopt;
        for (char ch : v)
            if (ch == '\r' || ch == '\n' || ch == '\0') return std::nullopt;
        return v;
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> parseUrlEncoded(std::string_view text) {
    std::vector<std::pair<std::string, std::string>> out;
    // Pairs are split before they are decoded, so an escaped %26 or %3D stays part of its key or
    // value. For example, a=1&&b&=3 gives a with "1" and b with an empty value; the empty pair and
    // the one without a key are dropped.
    while (!text.empty()) {
        auto amp = text.find('&');
        auto pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        if (pair.empty()) continue;
        auto eq = pair.find('=');
        std::string key = percentDecode(pair.substr(0, eq), true);
        if (key.empty()) continue;
        std::string value = eq == std::string_view::npos ? std::string() : percentDecode(pair.substr(eq + 1), true);
        out.emplace_back(std::move(key), std::move(value));
    }
    return out;
}

// --------------------------------------------------------------------- parser

MultipartParser::MultipartParser(std::string boundary, MultipartLimits limits)
    : dashBoundary_("--" + boundary), delimiter_("\r\n--" + boundary), limits_(limits) {
    // With an empty boundary the delimiter would be just a line break and two dashes, and any line
    // of content starting with dashes would end a part.
    if (boundary.empty()) throw MultipartError("missing boundary");
    // The first boundary may open the body without a preceding line break.
    buf_ = "\r\n";
}

MultipartParser::~MultipartParser() {
    if (fd_ >= 0) ::close(fd_);
}

void MultipartParser::feed(std::string_view data) {
    if (state_ == State::Done) return;  // epilogue is ignored
    buf_.append(data);
    step();
    // The consumed prefix is removed only now, because step() works on views into buf_ that an
    // earlier erase would invalidate.
    if (pos_ > 0) {
        buf_.erase(0, pos_);
        pos_ = 0;
    }
}

// feed() cannot tell a pause from the end of the input, so truncation shows only here. Without
// this call a cut-off body would look like a form with fewer parts.
void MultipartParser::finish() {
    if (state_ == State::Done) return;
    if (state_ == State::Preamble) throw MultipartError("multipart: boundary not found");
    throw MultipartError("multipart: unexpected end of body");
}

void MultipartParser::step() {
    for (;;) {
        // Each turn handles one state. Leaving the switch means the state changed and the rest of
        // the buffer is looked at again; a return means more input is needed. The view is rebuilt
        // each turn because pos_ has moved.
        std::string_view avail(buf_.data() + pos_, buf_.size() - pos_);
        switch (state_) {
        case State::Preamble: {
            // Find a delimiter that is really followed by "--", padding or a line end.
            std::size_t from = 0;
            for (;;) {
                auto p = avail.find(delimiter_, from);
                if (p == std::string_view::npos) {
                    // Keep a tail that could start a delimiter.
                    if (avail.size() >= delimiter_.size()) pos_ += avail.size() - (delimiter_.size() - 1);
                    return;
                }
                auto after = avail.substr(p + delimiter_.size());
                // The byte after the delimiter has not arrived yet, so the delimiter stays at the
                // front of the buffer and is judged on the next feed.
                if (after.empty()) {
                    pos_ += p;
                    return;
                }
                char ch = after[0];
                if (ch == '-' || ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') {
                    pos_ += p + delimiter_.size();
                    state_ = State::AfterBoundary;
                    break;
                }
                from = p + 1;
            }
            break;
        }
        case State::AfterBoundary: {
            // Two bytes are needed to tell the closing "--" from a normal line end.
            if (avail.size() < 2) return;
            if (avail[0] == '-' && avail[1] == '-') {
                state_ = State::Done;
                pos_ = buf_.size();
                return;
            }
            std::size_t i = 0;
            while (i < avail.size() && (avail[i] == ' ' || avail[i] == '\t')) ++i;
            // An unfinished boundary line stays in the buffer and is scanned again on each feed,
            // so this limit also bounds how much padding can pile up.
            if (i > 256) throw MultipartError("multipart: malformed boundary line");
            if (i == avail.size()) return;
            if (avail[i] == '\n') {
                pos_ += i + 1;
            } else if (avail[i] == '\r') {
                if (i + 1 == avail.size()) return;
                if (avail[i + 1] != '\n') throw MultipartError("multipart: malformed boundary line");
                pos_ += i + 2;
            } else {
                throw MultipartError("multipart: malformed boundary line");
            }
            state_ = State::Headers;
            break;
        }
        case State::Headers: {
            // The block ends at the first empty line (CRLF or bare LF).
            std::size_t lineStart = 0, end = std::string_view::npos;
            for (;;) {
                auto nl = avail.find('\n', lineStart);
                if (nl == std::string_view::npos) break;
                auto line = avail.substr(lineStart, nl - lineStart);
                if (line.empty() || line == "\r") {
                    end = nl + 1;
                    break;
                }
                lineStart = nl + 1;
                if (lineStart > limits_.headerBytes) break;
            }
            // The same limit whether the block arrives whole or in pieces.
            if (end == std::string_view::npos) {
                // At exactly headerBytes without an end, the end can only lie beyond the limit, so
                // >= here agrees with > below.
                if (avail.size() >= limits_.headerBytes) throw MultipartError("multipart: part header too large");
                return;
            }
            if (end > limits_.headerBytes) throw MultipartError("multipart: part header too large");
            // Parts are counted before their headers are read, so parts that are later skipped
            // count towards the limit too.
            if (++parts_ > limits_.maxParts) throw MultipartError("multipart: too many parts");
            parseHeaders(avail.substr(0, lineStart));
            pos_ += end;
            state_ = State::Body;
            break;
        }
        case State::Body: {
            std::size_t from = 0;
            for (;;) {
                auto p = avail.find(delimiter_, from);
                if (p == std::string_view::npos) {
                    if (avail.size() >= delimiter_.size()) {
                        // The last bytes may be the start of a delimiter cut off between two
                        // feeds, so one less than its length is held back. With a 5-byte delimiter
                        // and 12 bytes available, 8 are passed on and 4 are kept.
                        std::size_t n = avail.size() - (delimiter_.size() - 1);
                        appendBody(avail.substr(0, n));
                        pos_ += n;
                    }
                    return;
                }
                auto after = avail.substr(p + delimiter_.size());
                // The delimiter text counts as a boundary only before "--", a blank, a tab or a
                // line end. With boundary X, a line starting --Xy is content. A missing next byte,
                // or a single '-', leaves the question open until more data comes.
                bool decided = true, boundary = false;
                if (after.empty()) {
                    decided = false;
                } else if (after[0] == '-') {
                    if (after.size() < 2) decided = false;
                    else boundary = after[1] == '-';
                } else {
                    boundary = after[0] == ' ' || after[0] == '\t' || after[0] == '\r' || after[0] == '\n';
                }
                if (!decided) {
                    // The bytes before the possible delimiter are content either way and can go
                    // now. The delimiter itself stays buffered, to be checked again with the next
                    // bytes.
                    appendBody(avail.substr(0, p));
                    pos_ += p;
                    return;
                }
                if (boundary) {
                    // The last piece has to be added before endPart(), which moves the part into
                    // the form. The line break before the dashes belongs to the delimiter and not
                    // to the content.
                    appendBody(avail.substr(0, p));
                    endPart();
                    pos_ += p + delimiter_.size();
                    state_ = State::AfterBoundary;
                    break;
                }
                from = p + 1;
            }
            break;
        }
        case State::Done:
            pos_ = buf_.size();
            return;
        }
    }
}

bool MultipartParser::parseHeaders(std::string_view block) {
    std::string disposition, contentType;
    // Points to the header that a folded line continues; the folded text is joined to it with one
    // blank.
    std::string* last = nullptr;
    while (!block.empty()) {
        auto nl = block.find('\n');
        auto line = block.substr(0, nl);
        block = nl == std::string_view::npos ? std::string_view() : block.substr(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty()) continue;
        if (line[0] == ' ' || line[0] == '\t') {  // folded continuation
            if (!last) throw MultipartError("multipart: malformed part header");
            last->push_back(' ');
            last->append(trim(line));
            continue;
        }
        auto colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) throw MultipartError("multipart: malformed part header");
        auto name = trim(line.substr(0, colon));
        auto value = trim(line.substr(colon + 1));
        if (iequals(name, "Content-Disposition")) {
            disposition = std::string(value);
            last = &disposition;
        } else if (iequals(name, "Content-Type")) {
            contentType = std::string(value);
            last = &contentType;
        } else {
            last = nullptr;
        }
    }

    // Set before the early returns below, so a part that is not form-data or has no name keeps
    // skip_ true. Its body is then still scanned for the delimiter, but its bytes are dropped.
    skip_ = true;
    isFile_ = false;
    name_.clear();
    value_.clear();
    file_.reset();

    auto semi = disposition.find(';');
    if (!iequals(trim(std::string_view(disposition).substr(0, semi)), "form-data")) return false;
    std::optional<std::string> fileName, fileNameExt;
    bool haveName = false;
    if (semi != std::string::npos) {
        for (auto& [k, v] : parseParams(std::string_view(disposition).substr(semi + 1))) {
            if (k == "name" && !haveName) {
                name_ = v;
                haveName = true;
            } else if (k == "filename" && !fileName) {
                fileName = v;
            } else if (k == "filename*" && !fileNameExt) {
                fileNameExt = decodeExtValue(v);
            }
        }
    }
    if (name_.empty()) return false;  // a part without a name is ignored
    skip_ = false;
    // The extended name wins wherever it stands: filename="a.txt"; filename*=UTF-8''b%20c.txt
    // gives "b c.txt". An empty or missing file name makes the part a plain value.
    std::string fname = fileNameExt ? *fileNameExt : fileName.value_or("");
    if (!fname.empty()) {
        isFile_ = true;
        file_ = std::make_unique<UploadedFile>();
        file_->fieldName = name_;
        file_->fileName = std::move(fname);
        file_->contentType = contentType;
    }
    return true;
}

void MultipartParser::appendBody(std::string_view data) {
    if (skip_ || data.empty()) return;
    if (!isFile_) {
        // This total runs over all plain values of the form and is not reset per part, so many
        // small fields can reach the limit together.
        valueBytes_ += data.size();
        if (valueBytes_ > limits_.valueBytes) throw MultipartError("multipart: form values too large");
        value_.append(data);
        return;
    }
    file_->size += data.size();
    if (fd_ < 0) {
        // With the default limit of 1048576 bytes, 1000000 held bytes and a new piece of 65536
        // make 1065536, so the part moves to a temp file. A part of exactly the limit stays in
        // memory.
        if (file_->memory_.size() + data.size() <= limits_.fileMemory) {
            file_->memory_.append(data);
            return;
        }
        auto [p, fd] = makeTempFile("kelvara-upload");
        // The descriptor and the path get their owners before the first write. If that write
        // throws, the parser's destructor closes the file and the UploadedFile deletes it.
        fd_ = fd;
        file_->tempPath_ = std::move(p);
        file_->ownsTemp_ = true;
        writeAll(fd_, file_->memory_);
        // The memory must be empty once the part is in a file: bytes() takes an empty memory_
        // together with a path as the sign to read the file.
        file_->memory_.clear();
        file_->memory_.shrink_to_fit();
    }
    writeAll(fd_, data);
}

void MultipartParser::endPart() {
    // Closing the descriptor also resets it to -1, which appendBody() reads as "still in memory"
    // for the next file part.
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (skip_) return;
    if (isFile_) {
        form_.files.push_back(std::move(file_));
    } else {
        form_.values.emplace_back(std::move(name_), std::move(value_));
    }
    name_.clear();
    value_.clear();
    skip_ = true;
}

FormData parseMultipart(std::string_view body, std::string_view boundary, MultipartLimits limits) {
    MultipartParser p(std::string(boundary), limits);
    p.feed(body);
    p.finish();
    return p.take();
}

FormData parseMultipartFile(const std::string& path, std::string_view boundary, MultipartLimits limits) {
    // Created before the file is opened, so a refused boundary throws while there is no descriptor
    // to close.
    MultipartParser p(std::string(boundary), limits);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "reading request body");
    std::string buf(65536, '\0');
    try {
        for (;;) {
            ssize_t n = ::read(fd, buf.data(), buf.size());
            if (n < 0) {
                // A read interrupted by a signal has delivered nothing and is simply repeated.
                if (errno == EINTR) continue;
                throw std::system_error(errno, std::generic_category(), "reading request body");
            }
            if (n == 0) break;
            p.feed(std::string_view(buf.data(), static_cast<std::size_t>(n)));
        }
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);
    p.finish();
    return p.take();
}

}  // namespace web
