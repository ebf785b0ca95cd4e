// Rewriting media references of restored questions to their new URLs.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "handlers/bank/banksoal_backup.h"

namespace {

struct Case {
    std::string text;
    std::string want;
};

TEST(ReplaceMediaURLs, Table) {
    const std::map<std::string, std::string> urls = {
        {"a.png", "/storage/9/111_a.png"},
        {"a+b(1).png", "/storage/9/222_a+b(1).png"},
        {"back\\1.png", "/storage/9/333_back\\1.png"},
    };
    const std::vector<Case> cases = {
        {"<img src=\"/storage/5/a.png\">", "<img src=\"/storage/9/111_a.png\">"},
        {"/storage/a.png", "/storage/9/111_a.png"},
        {"/storage/uploads/12/a.png", "/storage/9/111_a.png"},
        {"/storage/5/sub/a.png", "/storage/9/111_a.png"},
        // The match need not end with the name.
        {"/storage/5/a.png.bak", "/storage/9/111_a.png.bak"},
        // What stands before /storage/ stays.
        {"<img src='http://host:8080/storage/5/a.png'>", "<img src='http://host:8080/storage/9/111_a.png'>"},
        {"x /storage/5/a.png y /storage/6/a.png", "x /storage/9/111_a.png y /storage/9/111_a.png"},
        {"/storage/5/b.png", "/storage/5/b.png"},
        {"/storage/5/xa.png", "/storage/5/xa.png"},
        {"a.png without a path", "a.png without a path"},
        // The run before the name holds no white space or quotes.
        {"/storage/x y/a.png", "/storage/x y/a.png"},
        // Names are matched literally, metacharacters and all.
        {"/storage/5/a+b(1).png", "/storage/9/222_a+b(1).png"},
        {"/storage/5/aab1.png", "/storage/5/aab1.png"},
        // The new URL is inserted as it stands.
        {"/storage/5/back\\1.png", "/storage/9/333_back\\1.png"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(replaceMediaURLs(c.text, urls), c.want) << c.text;
}

TEST(ReplaceMediaURLs, EmptyMapChangesNothing) {
    EXPECT_EQ(replaceMediaURLs("<img src=\"/storage/5/a.png\">", {}), "<img src=\"/storage/5/a.png\">");
}

}  // namespace
