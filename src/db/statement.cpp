#include "db/statement.h"

#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace db {

namespace {

// Every name given so far and its text. Function-local, so statements
// declared at namespace scope in any file can register during start-up.
struct Names {
    std::mutex mu;
    std::unordered_map<std::string, std::string> text;
};
Names& names() {
    static Names* n = new Names();  // never destroyed: statements of other files may outlive it
    return *n;
}

}  // namespace

Statement::Statement(std::string name, std::string sql) : name_(std::move(name)), sql_(std::move(sql)) {
    // The name is spelled into DEALLOCATE, so it stays a plain identifier.
    bool plain = !name_.empty() && name_.size() < 64;
    for (char ch : name_) plain = plain && ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '_');
    if (!plain) throw std::logic_error("prepared statement name \"" + name_ + "\" is not a lower-case identifier");
    Names& n = names();
    std::lock_guard lock(n.mu);
    auto [it, added] = n.text.emplace(name_, sql_);
    if (!added && it->second != sql_)
        throw std::logic_error("prepared statement name \"" + name_ + "\" already stands for another text");
}

}  // namespace db
