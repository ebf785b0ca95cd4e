/*
 * Implements the reply and body side of Context. The reply methods only fill in res (status,
 * headers and one body source) and send nothing themselves; attachment goes through data, and data
 * through text. The read side takes the body from memory or from its spool file, and the form
 * readers share one parse kept in impl, so the order in which a handler asks for values and files
 * does not matter. Files listed in impl are removed when the Context is destroyed.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "web/bind.h"
#include "web/http.h"
#include "util/file_io.h"
#include "web/internal.h"
#include "web/multipart.h"

namespace web {

namespace {

// Url-encoded bodies are read whole; this bounds what one may hold.
constexpr std::size_t kUrlEncodedLimit = 10 << 20;

std::string lowerMediaType(std::string_view contentType) {
    auto semi = contentType.find(';');
    auto t = contentType.substr(0, semi);
    while (!t.empty() && (t.front() == ' ' || t.front() == '\t')) t.remove_prefix(1);
    while (!t.empty() && (t.back() == ' ' || t.back() == '\t')) t.remove_suffix(1);
    std::string out(t);
    for (auto& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

}  // namespace

namespace {

// RFC 7230 token characters: such a name needs no quotes.
bool isTokenChar(unsigned char u) {
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(u)) != std::string_view::npos;
}

// RFC 8187 attr-char: what filename* carries without percent-encoding.
bool isAttrChar(unsigned char u) {
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9')) return true;
    // Narrower than the token set by %, ' and *: in filename* the first begins an escape and the
    // second sets off the charset, so they must be encoded.
    return std::string_view("!#$&+-.^_`|~").find(static_cast<char>(u)) != std::string_view::npos;
}

}  // namespace

std::string contentDisposition(std::string_view fileName, NameQuotes quotes) {
    std::string clean;
    clean.reserve(fileName.size());
    for (char ch : fileName) {
        // Through unsigned char, UTF-8 bytes compare as 0x80 and above; as a signed char they
        // would be negative and fall below 0x20, losing every non-ASCII letter.
        auto u = static_cast<unsigned char>(ch);
        if (u < 0x20 || u == 0x7f || ch == '"' || ch == '\\') continue;
        clean.push_back(ch);
    }
    bool ascii = true;
    bool token = !clean.empty();
    for (char ch : clean) {
        auto u = static_cast<unsigned char>(ch);
        if (u >= 0x80) ascii = false;
        if (!isTokenChar(u)) token = false;
    }
    if (ascii) {
        if (quotes == NameQuotes::WhenNeeded && token) return "attachment; filename=" + clean;
        return "attachment; filename=\"" + clean + "\"";
    }
    // Older clients read the plain name: each character beyond ASCII (one
    // UTF-8 lead byte and its continuation bytes) stands there as "_".
    std::string fallback;
    std::string encoded;
    static constexpr char kHex[] = "0123456789ABCDEF";
    // For "é.txt" the bytes C3 A9 give one "_" at the lead byte and nothing at the continuation
    // byte, so the fallback is "_.txt" while encoded is "%C3%A9.txt".
    for (char ch : clean) {
        auto u = static_cast<unsigned char>(ch);
        if (u < 0x80) fallback.push_back(ch);
        else if ((u & 0xC0) != 0x80) fallback.push_back('_');
        if (isAttrChar(u)) {
            encoded.push_back(ch);
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[u >> 4]);
            encoded.push_back(kHex[u & 0x0F]);
        }
    }
    return "attachment; filename=\"" + fallback + "\"; filename*=UTF-8''" + encoded;
}

Context::Context() : impl(std::make_unique<Impl>()) {}

Context::~Context() {
    for (const auto& p : impl->tempFiles) ::unlink(p.c_str());
}

void Context::deleteAfterResponse(std::string path) { impl->tempFiles.push_back(std::move(path)); }

std::string Context::param(std::string_view name) const {
    for (const auto& [k, v] : impl->params)
        if (k == name) return v;
    return {};
}

int Context::paramInt(std::string_view name) const { return toIntOrZero(param(name)); }

void Context::json(int status, const Json& body) {
    res.status = status;
    res.headers.set("Content-Type", "application/json; charset=utf-8");
    res.clearBody();
    // The replace handler turns invalid UTF-8 into U+FFFD; the default one would throw on such a
    // string. Indent -1 keeps the output on one line.
    res.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void Context::error(int status, std::string_view message) { json(status, Json{{"error", std::string(message)}}); }

void Context::text(int status, std::string body, std::string contentType) {
    res.status = status;
    res.headers.set("Content-Type", std::move(contentType));
    // Needed before the new body: bodyView prefers staticBody, and a set file takes the body's
    // place, so a leftover of either would hide this text.
    res.clearBody();
    res.body = std::move(body);
}

void Context::data(int status, std::string contentType, std::string body) {
    text(status, std::move(body), std::move(contentType));
}

void Context::attachment(std::string_view fileName, std::string contentType, std::string body) {
    res.headers.set("Content-Disposition", contentDisposition(fileName));
    data(200, std::move(contentType), std::move(body));
}

void Context::sendFile(const std::string& path, std::string contentType) {
    struct stat st {};
    // A missing path or a directory gives 404. On success res.status is left alone, so a status
    // set earlier stands.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        text(404, reasonPhrase(404));
        return;
    }
    res.headers.set("Content-Type", contentType.empty() ? mimeType(path) : std::move(contentType));
    res.clearBody();
    // Only the path is kept, so the file must still exist when the reply is sent; a generated one
    // belongs in deleteAfterResponse rather than being unlinked by the route.
    res.file = path;
}

std::string Context::bodyText() const {
    if (req.bodyFile.empty()) return req.body;
    return util::readWholeFile(req.bodyFile, "reading request body");
}

std::optional<Json> Context::jsonBody() const { return parseJson(bodyText()); }

namespace {
// Parses the form once; a malformed body is remembered and reported on every read.
const FormData& formOf(Context& c) {
    auto& im = *c.impl;
    if (!im.formParsed) {
        im.formParsed = true;
        // The boundary is taken from the header as received, since its letter case matters and the
        // lowered type has lost its parameters.
        std::string ct = c.req.header("Content-Type");
        std::string type = lowerMediaType(ct);
        if (type == "multipart/form-data") {
            auto boundary = multipartBoundary(ct);
            if (!boundary) {
                im.formError = "no multipart boundary param in Content-Type";
            } else {
                try {
                    im.form = c.req.bodyFile.empty() ? parseMultipart(c.req.body, *boundary)
                                                     : parseMultipartFile(c.req.bodyFile, *boundary);
                } catch (const MultipartError& e) {
                    im.formError = e.what();
                }
            }
        } else if (type == "application/x-www-form-urlencoded") {
            // Checked by size alone, so an oversized spool file is not loaded here. Any other
            // content type falls past both branches and leaves an empty form without an error.
            std::size_t size = c.req.bodyFile.empty() ? c.req.body.size() : c.req.bodySize;
            if (size > kUrlEncodedLimit) im.formError = "form body too large";
            else im.form.values = parseUrlEncoded(c.bodyText());
        }
    }
    if (im.formError) throw HttpError(400, *im.formError);
    return im.form;
}
}  // namespace

std::optional<std::string> Context::formValue(std::string_view name) {
    if (const std::string* v = formOf(*this).value(name)) return *v;
    return std::nullopt;
}

const UploadedFile* Context::formFile(std::string_view name) { return formOf(*this).file(name); }

// The pointers refer to files owned by the form in impl, so they are valid only while this Context
// lives.
std::vector<const UploadedFile*> Context::formFiles(std::string_view name) {
    std::vector<const UploadedFile*> out;
    for (const auto& f : formOf(*this).files)
        if (f->fieldName == name) out.push_back(f.get());
    return out;
}

}  // namespace web
