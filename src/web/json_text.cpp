/*
 * Builds JSON text by appending directly to one string. Callers nest begin and end calls and put
 * values between them, and each element first passes through separate(), which uses a stack of
 * flags, one per open container, to decide on a comma. Strings that need escaping, doubles and
 * Json values are handed to the nlohmann writer, so their format matches a normal dump.
 */
#include "web/json_text.h"

#include <charconv>

namespace web {

namespace {

std::string dumped(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

// What dumped() does, appended to a text instead of a string of its own.
void dumpInto(std::string& out, const Json& v) {
    // This uses the library's internal serializer, whose interface may change with a library
    // update. The replace handler turns invalid UTF-8 into U+FFFD where the default one would
    // throw.
    nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char>(out), ' ',
                                              Json::error_handler_t::replace);
    writer.dump(v, false, false, 0);
}

// Printable ASCII without quote or backslash is written as it is; anything
// else goes through the Json writer, which owns the escaping rules.
bool plainText(std::string_view s) {
    for (unsigned char ch : s)
        if (ch < 0x20 || ch > 0x7E || ch == '"' || ch == '\\') return false;
    return true;
}

}  // namespace

void JsonText::separate() {
    // A value after a key belongs to the element the key already counted, so it takes no comma.
    if (afterKey_) {
        afterKey_ = false;
        return;
    }
    if (hasElement_.empty()) return;
    if (hasElement_.back()) out_.push_back(',');
    hasElement_.back() = true;
}

void JsonText::open(char bracket) {
    separate();
    out_.push_back(bracket);
    hasElement_.push_back(false);
}

void JsonText::close(char bracket) {
    out_.push_back(bracket);
    hasElement_.pop_back();
}

void JsonText::beginObject() { open('{'); }

void JsonText::beginObject(const Json& members) {
    if (!members.is_object()) return beginObject();
    separate();
    write(members);
    // {"a":1} stays open as {"a":1 with its flag true, so the next key adds a comma; {} leaves {
    // with its flag false.
    out_.pop_back();  // its '}'
    hasElement_.push_back(!members.empty());
}
void JsonText::endObject() { close('}'); }
void JsonText::beginArray() { open('['); }
void JsonText::endArray() { close(']'); }

void JsonText::key(std::string_view name) {
    separate();
    string(name);
    out_.push_back(':');
    afterKey_ = true;
}

void JsonText::members(std::string_view json) {
    if (json.empty()) return;
    separate();
    out_.append(json);
}

void JsonText::value(std::string_view s) {
    separate();
    string(s);
}

void JsonText::string(std::string_view s) {
    if (plainText(s)) {
        out_.push_back('"');
        out_.append(s);
        out_.push_back('"');
    } else {
        write(Json(s));
    }
}

void JsonText::value(long long n) {
    separate();
    // The longest long long has 20 characters with its sign, so to_chars cannot run out of room.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    out_.append(buf, end);
}

void JsonText::value(double d) {
    separate();
    write(Json(d));
}

void JsonText::value(bool b) {
    separate();
    out_.append(b ? "true" : "false");
}

void JsonText::value(std::nullptr_t) {
    separate();
    out_.append("null");
}

void JsonText::value(const Json& v) {
    separate();
    write(v);
}

void JsonText::write(const Json& v) { dumpInto(out_, v); }

std::string jsonMembers(const Json& object) {
    // The argument must be an object, since the outer two characters are cut unchecked; {} gives
    // an empty text, which members() skips.
    std::string text = dumped(object);
    return text.size() < 2 ? std::string() : text.substr(1, text.size() - 2);
}

void sendJsonText(Context& c, int status, JsonText&& body) {
    c.data(status, "application/json; charset=utf-8", body.take());
}

}  // namespace web
