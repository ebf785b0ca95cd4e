// A JSON reply written straight into one text, for lists too large to build
// as a Json tree first (a tree of tens of thousands of records costs more to
// allocate, copy and free than the query that fills it). Every value comes
// out byte for byte as Json::dump in Context::json writes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "web/http.h"

namespace web {

class JsonText {
public:
    void reserve(std::size_t bytes) { out_.reserve(bytes); }

    void beginObject();
    // An object that starts with the members of a Json object; more may
    // follow before endObject().
    void beginObject(const Json& members);
    void endObject();
    void beginArray();
    void endArray();
    // An object's key; its value follows.
    void key(std::string_view name);
    // Members already written as JSON ("a":1,"b":2), placed as they are.
    void members(std::string_view json);

    void value(std::string_view s);
    void value(const char* s) { value(std::string_view(s)); }
    void value(const std::string& s) { value(std::string_view(s)); }
    void value(long long n);
    void value(int n) { value(static_cast<long long>(n)); }
    void value(double d);
    void value(bool b);
    void value(std::nullptr_t);
    void value(const Json& v);
    template <class T>
    void value(const std::optional<T>& v) {
        if (v) value(*v);
        else value(nullptr);
    }

    template <class T>
    void field(std::string_view name, const T& v) {
        key(name);
        value(v);
    }

    std::string take() { return std::move(out_); }

private:
    void separate();  // the comma before a second and later element
    void open(char bracket);
    void close(char bracket);
    void string(std::string_view s);
    void write(const Json& v);  // as Json::dump writes it, straight into the text

    std::string out_;
    std::vector<bool> hasElement_;  // per open object or array: an element written yet
    bool afterKey_ = false;
};

// The members of a Json object as JsonText::members takes them.
std::string jsonMembers(const Json& object);

// Sends a JsonText reply with the Content-Type of Context::json.
void sendJsonText(Context& c, int status, JsonText&& body);

}  // namespace web
