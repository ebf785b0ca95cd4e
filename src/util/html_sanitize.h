// Removing what runs script from HTML written outside the editor (AI model
// output), before it is stored and later shown on exam pages as HTML.
#pragma once

#include <string>
#include <string_view>

namespace util {

// Drops script, style, iframe, object and embed elements (with their
// content), comments, on… event attributes and javascript:/vbscript: URLs in
// attributes. Every other tag, attribute and all text (LaTeX included) stay
// byte for byte. Tags are read the way a browser reads them, so what the
// browser would see as a tag is checked as one; a tag left open at the end
// of the text is dropped, as a browser drops it.
std::string removeScriptingHTML(std::string_view html);

}  // namespace util
