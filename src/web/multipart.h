// Streaming multipart/form-data parser and url-encoded form parsing.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "web/http.h"

namespace web {

struct MultipartError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parsed form: plain values in order, and the uploaded files.
struct FormData {
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<std::unique_ptr<UploadedFile>> files;

    const std::string* value(std::string_view name) const;
    const UploadedFile* file(std::string_view name) const;
};

struct MultipartLimits {
    std::size_t fileMemory = 1 << 20;       // file parts above this go to a temp file
    std::size_t valueBytes = 16 << 20;      // all plain values together
    std::size_t headerBytes = 8192;         // one part's header block
    std::size_t maxParts = 1000;
};

// The boundary parameter of a multipart/form-data content type, or nullopt
// when the type is not multipart/form-data or the boundary is missing/invalid.
std::optional<std::string> multipartBoundary(std::string_view contentType);

// Feed the body in pieces of any size, then call finish(). Every error
// (bad framing, truncation, a limit) throws MultipartError; after an error
// the parser must not be used again.
class MultipartParser {
public:
    explicit MultipartParser(std::string boundary, MultipartLimits limits = {});
    ~MultipartParser();
    MultipartParser(const MultipartParser&) = delete;
    MultipartParser& operator=(const MultipartParser&) = delete;

    void feed(std::string_view data);
    void finish();  // throws unless the closing boundary was seen
    FormData take() { return std::move(form_); }
    const FormData& form() const { return form_; }

private:
    enum class State { Preamble, AfterBoundary, Headers, Body, Done };
    void step();
    bool parseHeaders(std::string_view block);
    void appendBody(std::string_view data);
    void endPart();

    std::string dashBoundary_;  // "--" + boundary
    std::string delimiter_;     // "\r\n--" + boundary
    MultipartLimits limits_;
    State state_ = State::Preamble;
    std::string buf_;
    std::size_t pos_ = 0;  // consumed prefix of buf_
    std::size_t parts_ = 0;
    std::size_t valueBytes_ = 0;

    // Current part.
    bool skip_ = false;
    bool isFile_ = false;
    std::string name_;
    std::string value_;
    std::unique_ptr<UploadedFile> file_;
    int fd_ = -1;

    FormData form_;
};

// Parses a whole multipart body.
FormData parseMultipart(std::string_view body, std::string_view boundary, MultipartLimits limits = {});
// Parses a multipart body held in a file, read in pieces.
FormData parseMultipartFile(const std::string& path, std::string_view boundary, MultipartLimits limits = {});

// application/x-www-form-urlencoded (also the query string): '&'-separated
// pairs, '+' as blank, percent escapes decoded. Pairs without a key are dropped.
std::vector<std::pair<std::string, std::string>> parseUrlEncoded(std::string_view text);

// Creates a private (0600) temporary file; returns its path and the open fd.
std::pair<std::string, int> makeTempFile(std::string_view prefix);

}  // namespace web
