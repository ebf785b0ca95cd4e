// Script removal from model HTML: what runs script goes, the rest of the
// markup and every LaTeX formula stay as written.
#include <gtest/gtest.h>

#include "util/html_sanitize.h"

namespace {

// Input without anything to remove must come back unchanged, including its quote style and
// unquoted attributes. The '<' in a formula or in "x<1" is the delicate part, since a careless
// reader would take it for a tag and swallow the text after it.
TEST(RemoveScriptingHTML, CleanMarkupAndLatexStayByteForByte) {
    const char* kept[] = {
        "<p>Hitung \\(\\frac{1}{2} + x^{2}\\) dan \\[\\sqrt{a<b}\\]</p>",
        "<p><strong>Tebal</strong> <em>miring</em></p><ul><li>satu</li></ul><ol><li>dua</li></ol>",
        "<table border=\"1\"><tr><th>A</th><td class='x'>1 &lt; 2 &amp; 3</td></tr></table>",
        "<p>a < b, 3 <= 4, x<1</p>",
        "<img src=\"/storage/12/a.png\" alt=\"gambar\" width=200/>",
        "<a href=\"https://example.org/x?a=1&b=2\">tautan</a><br/><br>",
        "Teks biasa tanpa tag, [⚠️ TAMBAHKAN GAMBAR DI SINI: {peta}]",
        "",
    };
    for (const char* html : kept) EXPECT_EQ(util::removeScriptingHTML(html), html) << html;
}

// Script, style and iframe go together with their content, and an unclosed script takes the rest
// of the text. For object only the tags go, so its param and fallback stay. Event handlers and
// script URLs cost the element just that attribute. URLs are judged after character references are
// resolved and case, leading spaces and tabs are ignored: "&#106;avascript:" and
// "java&Tab;script:" both count as javascript. A comment such as "<!-->" is already complete, so
// the "</p>" after it survives.
TEST(RemoveScriptingHTML, WhatRunsScriptIsRemoved) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"<p>Q<script>alert(1)</script></p>", "<p>Q</p>"},
        {"<p>Q<SCRIPT type=\"x\">if (a</b) alert(1)</SCRIPT >!</p>", "<p>Q!</p>"},
        {"A<script>never closed <p>gone</p>", "A"},
        {"A</script>B", "AB"},
        {"<style>p{color:red}</style><p>x</p>", "<p>x</p>"},
        {"<iframe src=\"https://evil.test\"><p>fallback</p></iframe>ok", "ok"},
        {"<object data=\"x.swf\"><param name=a value=b><p>fallback</p></object>",
         "<param name=a value=b><p>fallback</p>"},
        {"<embed src=\"x.swf\">after", "after"},
        {"<img src=x onerror=alert(1)>", "<img src=x>"},
        {"<p ONCLICK=\"a()\" class=\"k\" onmouseover='b()'>t</p>", "<p class=\"k\">t</p>"},
        {"<a/onclick=alert(1)>x</a>", "<a>x</a>"},
        {"<svg><a xlink:href=\"javascript:alert(1)\"><text>x</text></a></svg>", "<svg><a><text>x</text></a></svg>"},
        {"<a href=\" JaVaScRiPt:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"&#106;avascript:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"&#x6A;ava&#x09;script&colon;alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=\"java&Tab;script:alert(1)\">x</a>", "<a>x</a>"},
        {"<a href=vbscript:msgbox(1)>x</a>", "<a>x</a>"},
        {"<form action=\"javascript:x()\"><button formaction=javascript:y()>b</button></form>",
         "<form><button>b</button></form>"},
        {"<svg><animate attributeName=href values=\"javascript:alert(1)\"/></svg>",
         "<svg><animate attributeName=href /></svg>"},
        {"<p>x<!-- <script>alert(1)</script> --></p>", "<p>x</p>"},
        {"<p>x<!--></p>", "<p>x</p>"},
        {"<?php echo 1 ?>ok<!doctype html>", "ok"},
    };
    for (const auto& tc : cases) EXPECT_EQ(util::removeScriptingHTML(tc.in), tc.out) << tc.in;
}

// Removal closes up the text on both sides, so a lone '<' could meet "img ..." and form a live
// tag; escaping it prevents that. In the third case "<scr<script>" is one tag with an odd name,
// ending at the first '>'. The x is therefore plain text, and the two later "</script>" are stray
// end tags that are dropped.
TEST(RemoveScriptingHTML, RemovalNeverJoinsTextIntoANewTag) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        // A '<' of the text before a removed part is written as &lt;.
        {"<<!---->img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)>"},
        {"<<script></script>img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)>"},
        {"<scr<script>x</script>ipt>alert(1)</script>", "<scr<script>xipt>alert(1)"},
        // A tag the text leaves open is dropped, as a browser drops it.
        {"ok <img src=x onerror=alert(1)", "ok "},
        {"ok <a href=\"javascript:", "ok "},
    };
    for (const auto& tc : cases) EXPECT_EQ(util::removeScriptingHTML(tc.in), tc.out) << tc.in;
}

TEST(RemoveScriptingHTML, AttributeValuesCannotCloseAnElementEarly) {
    // Inside noscript or textarea a browser ends the element at the first
    // matching end tag, even one inside an attribute value.
    EXPECT_EQ(util::removeScriptingHTML("<noscript><p title=\"</noscript><img src=x onerror=alert(1)>\"></noscript>"),
              "<noscript><p title=\"&lt;/noscript&gt;&lt;img src=x onerror=alert(1)&gt;\"></noscript>");
    // Angle brackets inside a value are written as entities while the value keeps its own quote
    // character, here a single quote.
    EXPECT_EQ(util::removeScriptingHTML("<p title='a>b'>x</p>"), "<p title='a&gt;b'>x</p>");
}

}  // namespace
