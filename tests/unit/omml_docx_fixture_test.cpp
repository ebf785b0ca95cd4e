// Documents written by a real word processor (tests/fixtures/docx, recipes in
// its README): for each NAME.scan.txt there, NAME.docx is read, scanned and
// its formulas converted, and the outline below must match the file. Set
// KELVARA_UPDATE_GOLDEN=1 to rewrite the files after checking a change by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "docx/omml_converter.h"

namespace {

using namespace omml;

// Writes cells, paragraphs and elements as indented text, numbered from 1. Formulas appear as
// their LaTeX, and a nested table is scanned from its own XML and outlined by a recursive call
// four spaces deeper.
void outline(std::ostringstream& out, const std::vector<CellParagraphs>& cells, const std::string& indent) {
    for (std::size_t c = 0; c < cells.size(); ++c) {
        out << indent << "cell " << c + 1 << "\n";
        for (std::size_t p = 0; p < cells[c].size(); ++p) {
            const Paragraph& para = cells[c][p];
            out << indent << "  paragraph " << p + 1;
            // List and alignment details are taken from the first element of a paragraph, so an
            // empty paragraph has none and prints just its number and a colon.
            if (!para.empty() && !para[0].numID.empty())
                out << " list=" << para[0].numID << ":" << para[0].numLevel << " " << para[0].numFmt;
            if (!para.empty() && !para[0].align.empty()) out << " align=" << para[0].align;
            out << ":";
            for (const auto& e : para) out << " " << e.type;
            out << "\n";
            for (const auto& e : para) {
                if (e.type == "eq") out << indent << "    " << convertOMMLToLatex(e.content) << "\n";
                if (e.type == "table") outline(out, extractCellParagraphElements(e.content, {}), indent + "    ");
            }
        }
    }
}

// Runs one document through extraction, numbering and scanning. A failed extraction becomes a
// single "error" line instead of an outline, so an expected file can also record a failure.
std::string describe(const std::filesystem::path& docx) {
    std::ostringstream out;
    const DocxPart doc = extractOMMLFromDocx(docx);
    if (!doc.error.empty()) return "error " + doc.error + "\n";
    const NumDefs numDefs = extractDocxNumbering(docx);
    out << "numbering\n";
    for (const auto& [key, format] : numDefs) out << "  " << key << " " << format << "\n";
    outline(out, extractCellParagraphElements(doc.text, numDefs), "");
    return out.str();
}

TEST(OmmlDocxFixtures, ScannedAndConverted) {
    const std::filesystem::path dir = std::filesystem::path(KELVARA_SOURCE_DIR) / "tests/fixtures/docx";
    std::vector<std::filesystem::path> expected;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        // ".scan.txt" has nine characters; requiring more than nine leaves a non-empty stem, and
        // the substr below cuts the same nine.
        if (name.size() > 9 && name.ends_with(".scan.txt")) expected.push_back(e.path());
    }
    // Directory order is unspecified, so sorting keeps the order of reported failures stable.
    std::sort(expected.begin(), expected.end());
    // Without a minimum, an empty fixture directory would let the loop pass with nothing compared.
    ASSERT_GE(expected.size(), 3u);
    const char* update = std::getenv("KELVARA_UPDATE_GOLDEN");
    for (const auto& want : expected) {
        const std::string stem = want.filename().string().substr(0, want.filename().string().size() - 9);
        const std::string actual = describe(dir / (stem + ".docx"));
        // Only the exact value "1" rewrites. Such a run compares nothing, so its passing says
        // nothing about the output.
        if (update && std::string(update) == "1") {
            std::ofstream(want, std::ios::binary) << actual;
            continue;
        }
        // Binary mode, as in the write above, keeps line endings untouched for a byte-by-byte
        // comparison.
        std::ifstream in(want, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(actual, text.str()) << stem;
    }
}

}  // namespace
