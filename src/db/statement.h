// A named SQL constant that each connection prepares once, on first use, and
// then runs by name: the server parses and plans it once per connection.
#pragma once

#include <string>
#include <string_view>

namespace db {

// Declared as a constant beside its handler. The name is the server-side
// statement name; one name stands for one text in the whole process, so a
// second Statement reusing a name with another text throws std::logic_error.
class Statement {
public:
    Statement(std::string name, std::string sql);
    const std::string& name() const { return name_; }
    const std::string& sql() const { return sql_; }

private:
    std::string name_, sql_;
};

}  // namespace db
