// Times the document scanner and the formula converter on generated input,
// run by hand: omml_bench MODE SIZE
//   cells N     a document of N table cells as Word writes them (each with a
//               paragraph, a run and an inline formula), scanned and converted
//   runs N      one formula of N runs
//   empties N   one formula made of N empty elements (<m:e/>), the smallest
//               markup per element
//   nested N    N nested runs of one name (<w:r>…</w:r>), matched once
// Prints the input size, the output size and the time of the call.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "docx/omml_converter.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s cells|runs|empties|nested SIZE\n", argv[0]);
        return 2;
    }
    const std::string mode = argv[1];
    const long n = std::atol(argv[2]);
    std::string input;
    std::size_t outSize = 0;
    const auto start = std::chrono::steady_clock::now();
    auto elapsed = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    double built = 0;
    if (mode == "cells") {
        input = "<w:document><w:body><w:tbl>";
        for (long i = 0; i < n; ++i)
            input += "<w:tr><w:tc><w:tcPr><w:tcW w:w=\"100\"/></w:tcPr><w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr>"
                     "<w:r><w:t>Soal</w:t></w:r><m:oMath><m:f><m:num><m:r><m:t>1</m:t></m:r></m:num><m:den>"
                     "<m:r><m:t>2</m:t></m:r></m:den></m:f></m:oMath></w:p></w:tc></w:tr>";
        input += "</w:tbl></w:body></w:document>";
        built = elapsed();
        for (const auto& cell : omml::extractCellParagraphElements(input, {}))
            for (const auto& para : cell)
                for (const auto& e : para)
                    if (e.type == "eq") outSize += omml::convertOMMLToLatex(e.content).size();
    } else if (mode == "runs" || mode == "empties") {
        input = "<m:oMath>";
        for (long i = 0; i < n; ++i) input += mode == "runs" ? "<m:r><m:t>x</m:t></m:r>" : "<m:e/>";
        input += "</m:oMath>";
        built = elapsed();
        outSize = omml::convertOMMLToLatex(input).size();
    } else if (mode == "nested") {
        for (long i = 0; i < n; ++i) input += "<w:r>";
        for (long i = 0; i < n; ++i) input += "</w:r>";
        built = elapsed();
        outSize = static_cast<std::size_t>(omml::findMatchingClose(input, "w:r"));
    } else {
        std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
        return 2;
    }
    std::printf("%s %ld: input %zu bytes, output %zu, %.3f s\n", mode.c_str(), n, input.size(), outSize,
                elapsed() - built);
    return 0;
}
