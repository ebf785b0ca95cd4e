// Writes a question document for the Word import benchmark, run by hand:
//   docx_bench_make QUESTIONS PICTURES FORMULAS OUT.docx
// Questions cycle through the six types; the pictures (1200 × 800 JPEGs,
// each of other pixels) and the formulas (a fraction and a root in text)
// are spread over the questions in turn. Prints the file size.
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "util/zip.h"

namespace {

// Builds the document as strings: the small functions each return a piece of WordprocessingML, and
// main nests them into one table per question. Each picture is added to the zip as its question is
// written, while its relationship goes into a second string. document.xml and its relationships
// are added after the loop, when both strings are complete. One number, rel, ties a picture's
// drawing, its file name and its relationship together, so the three must change together.
std::string jpeg(int shade) {
    VipsImage *xy = nullptr, *scaled = nullptr, *cast = nullptr, *first = nullptr, *rgb = nullptr, *noise = nullptr,
              *sum = nullptr;
    // Scales x (0 to 1199) and y (0 to 799) to just under 200 and shifts each by the shade, so the
    // highest value before noise stays below 255. Shade 101 shifts x by 1 and y by 11; the pair of
    // shifts repeats after 150 shades.
    double a[2] = {200.0 / 1200, 200.0 / 800}, b[2] = {double(shade % 50), double(shade % 30)};
    vips_xyz(&xy, 1200, 800, nullptr);
    vips_linear(xy, &scaled, a, b, 2, nullptr);
    // The noise has one band, which libvips adds to both bands of the ramp. It also keeps the JPEG
    // from shrinking as far as a smooth ramp would.
    vips_gaussnoise(&noise, 1200, 800, "mean", 0.0, "sigma", 8.0, nullptr);
    vips_add(scaled, noise, &sum, nullptr);
    // The cast clips, so noise that pushes a value below 0 or above 255 does not wrap around.
    vips_cast(sum, &cast, VIPS_FORMAT_UCHAR, nullptr);
    vips_extract_band(cast, &first, 0, nullptr);
    VipsImage* parts[2] = {cast, first};
    vips_bandjoin(parts, &rgb, 2, nullptr);
    vips_image_set_int(rgb, "interpretation", VIPS_INTERPRETATION_sRGB);
    void* buf = nullptr;
    size_t len = 0;
    if (vips_jpegsave_buffer(rgb, &buf, &len, "Q", 85, nullptr) != 0) {
        std::fprintf(stderr, "%s\n", vips_error_buffer());
        std::exit(1);
    }
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    for (VipsImage* img : {xy, scaled, noise, sum, cast, first, rgb}) g_object_unref(img);
    return out;
}

std::string para(const std::string& inner) { return "<w:p><w:pPr><w:jc w:val=\"left\"/></w:pPr>" + inner + "</w:p>"; }
// Text goes in unescaped, so callers must pass text without markup characters. The preserve
// attribute keeps the outer spaces of texts such as " nilai ", which could otherwise be dropped.
std::string run(const std::string& text, const std::string& props = "") {
    return "<w:r>" + (props.empty() ? "" : "<w:rPr>" + props + "</w:rPr>") + "<w:t xml:space=\"preserve\">" + text +
           "</w:t></w:r>";
}
// The content must be whole paragraphs, since a table cell has to end with one.
std::string cell(const std::string& content) {
    return "<w:tc><w:tcPr><w:tcW w:w=\"4000\" w:type=\"dxa\"/></w:tcPr>" + content + "</w:tc>";
}
std::string row(const std::string& key, const std::string& valueParas) {
    return "<w:tr>" + cell(para(run(key))) + cell(valueParas) + "</w:tr>";
}
std::string kv(const std::string& key, const std::string& text) { return row(key, para(run(text))); }

std::string formula(int n) {
    return "<m:oMath><m:f><m:num><m:r><m:t>" + std::to_string(n) +
           "</m:t></m:r></m:num><m:den><m:r><m:t>2</m:t></m:r></m:den></m:f><m:r><m:t>+</m:t></m:r><m:rad><m:radPr>"
           "<m:degHide m:val=\"1\"/></m:radPr><m:deg/><m:e><m:r><m:t>x</m:t></m:r></m:e></m:rad></m:oMath>";
}

// The extent is in EMU, 914400 to the inch: about 3.3 by 2.2 inches, the 3:2 shape of the 1200 ×
// 800 pixels.
std::string picture(int rel) {
    return "<w:r><w:drawing><wp:inline><wp:extent cx=\"3000000\" cy=\"2000000\"/><wp:docPr id=\"" +
           std::to_string(rel) +
           "\" name=\"Gambar\"/><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed=\"rId" +
           std::to_string(rel) + "\"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s QUESTIONS PICTURES FORMULAS OUT.docx\n", argv[0]);
        return 2;
    }
    const int questions = std::atoi(argv[1]), pictures = std::atoi(argv[2]), formulas = std::atoi(argv[3]);
    if (VIPS_INIT(argv[0])) return 1;
    std::string body, rels;
    util::zip::Writer zip;
    int picturesLeft = pictures, formulasLeft = formulas, rel = 100;
    static const char* types[] = {"pg", "pgk", "essay", "isian", "matriks", "menjodohkan"};
    for (int q = 0; q < questions; ++q) {
        // Pictures and formulas go to the questions in turn, as evenly as their counts allow.
        const int myPictures = picturesLeft / (questions - q) + (picturesLeft % (questions - q) ? 1 : 0);
        // What is left is divided by the questions left, rounded up: 10 formulas over 4 questions
        // go out as 3, 3, 2, 2. The divisor is at least 1 inside the loop, and at the last
        // question it is 1, so nothing remains.
        const int myFormulas = formulasLeft / (questions - q) + (formulasLeft % (questions - q) ? 1 : 0);
        picturesLeft -= myPictures;
        formulasLeft -= myFormulas;
        std::string teks = run("Soal nomor " + std::to_string(q + 1) + " dengan ") + run("tebal", "<w:b/>");
        for (int f = 0; f < myFormulas; ++f) teks += run(" nilai ") + formula(q + f);
        for (int p = 0; p < myPictures; ++p) {
            ++rel;
            teks += picture(rel);
            const std::string name = "image" + std::to_string(rel) + ".jpeg";
            zip.add("word/media/" + name, jpeg(rel));
            // The target is relative to word/, the folder of document.xml, so it leaves out the
            // word/ that the zip name has.
            rels += "<Relationship Id=\"rId" + std::to_string(rel) +
                    "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/image\" "
                    "Target=\"media/" + name + "\"/>";
        }
        const std::string type = types[q % 6];
        std::string t = "<w:tbl><w:tblPr><w:tblW w:w=\"0\" w:type=\"auto\"/></w:tblPr>" + kv("No", std::to_string(q + 1)) +
                        kv("Tipe", type) + row("Teks", para(teks));
        if (type == "pg" || type == "pgk") {
            for (const char* o : {"A", "B", "C", "D", "E"}) t += kv(o, std::string("Pilihan ") + o);
            t += kv("KJ", type == "pg" ? "C" : "A, C");
        } else if (type == "essay") {
            t += kv("KJ", "Jawaban model");
        } else if (type == "isian") {
            t += kv("KJ", "satu | dua");
        } else if (type == "matriks") {
            t += kv("Kolom_Jawaban", "Benar, Salah") + kv("P1", "Pernyataan satu") + kv("P2", "Pernyataan dua") +
                 kv("KJ1", "Benar") + kv("KJ2", "Salah");
        } else {
            t += kv("Pilihan", "Merah, Hijau") + kv("P1", "Darah") + kv("P2", "Daun") + kv("KJ1", "Merah") +
                 kv("KJ2", "Hijau");
        }
        t += kv("Bobot", "2") + kv("Pembahasan", "Pembahasan soal " + std::to_string(q + 1)) + "</w:tbl>";
        // Word joins tables that follow each other directly, so an empty paragraph keeps the
        // questions apart.
        body += t + para(run(""));
    }
    zip.add("[Content_Types].xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Types "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>");
    // Declares the prefixes the fragments use; a fragment with a new prefix needs its namespace
    // added here, or a namespace-aware parser rejects the part.
    zip.add("word/document.xml",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
            "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\" "
            "xmlns:m=\"http://schemas.openxmlformats.org/officeDocument/2006/math\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\" "
            "xmlns:wp=\"http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing\" "
            "xmlns:a=\"http://schemas.openxmlformats.org/drawingml/2006/main\" "
            "xmlns:pic=\"http://schemas.openxmlformats.org/drawingml/2006/picture\"><w:body>" +
                body + "<w:sectPr/></w:body></w:document>");
    zip.add("word/_rels/document.xml.rels",
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Relationships "
            "xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">" +
                rels + "</Relationships>");
    auto bytes = zip.finish();
    if (!bytes) return 1;
    std::ofstream(argv[4], std::ios::binary) << *bytes;
    std::printf("%s: %d questions, %d pictures, %d formulas, %zu bytes\n", argv[4], questions, pictures, formulas,
                bytes->size());
    return 0;
}
