// Text formats with a clear opening: HTML (to its last </html>), XML (to its last '>'),
// PostScript (to its last %%EOF) and e-mail messages (RFC 5322 headers, then text).
// Each ends inside the run of text that starts at the header, so random bytes after the
// file cut it off.
#include <cstring>
#include <string_view>

#include "carve/format.h"

namespace carve {
namespace {

constexpr uint64_t kTextMax = 64 * MiB;

bool html(source& s, match_s& m) {
    const uint64_t run = text_run(s, 0, kTextMax);
    const uint64_t close = find_last(s, 0, run, "</html>", true);
    if (close != source::npos) {
        m.length = skip_eol(s, close + 7);
        return true;
    }
    if (run == s.size()) {
        m.ran_out = true;
        m.searched = true;
        return true;
    }
    return false;
}

bool xml(source& s, match_s& m) {
    const uint64_t run = text_run(s, 0, kTextMax);
    const uint64_t decl_end = s.find(5, run, "?>");
    if (decl_end == source::npos) return false;
    // A root element must follow the declaration.
    const uint64_t element = s.find(decl_end, run, "<");
    if (element == source::npos) return run == s.size() ? (m.ran_out = true) : false;
    const uint64_t last = find_last(s, element, run, ">", false);
    if (last == source::npos) return false;
    if (run == s.size() && run - last > 1) {
        m.ran_out = true;
        m.searched = true;
        return true;
    }
    m.length = skip_eol(s, last + 1);
    return true;
}

bool postscript(source& s, match_s& m) {
    const uint64_t run = text_run(s, 0, kTextMax);
    const uint64_t eof = find_last(s, 0, run, "%%EOF", false);
    if (eof == source::npos) {
        if (run == s.size()) {
            m.ran_out = true;
            return true;
        }
        return false;
    }
    m.length = skip_eol(s, eof + 5);
    return true;
}

bool email(source& s, match_s& m) {
    const uint64_t run = text_run(s, 0, kTextMax);
    // Header lines: "Name: value" or continuation lines, up to an empty line.
    uint64_t pos = 0;
    bool from = false, other = false;
    for (int lines = 0; lines < 1000; ++lines) {
        size_t got = 0;
        const uint8_t* p = s.peek_some(pos, 1024, &got);
        if (!p || got == 0 || pos >= run) return false;
        const auto* nl = static_cast<const uint8_t*>(std::memchr(p, '\n', got));
        if (!nl) return false;
        std::string_view line(reinterpret_cast<const char*>(p), size_t(nl - p));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        pos += uint64_t(nl - p) + 1;
        if (line.empty()) break;
        if (line[0] == ' ' || line[0] == '\t') {
            if (lines == 0) return false;
            continue;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) return false;
        for (size_t i = 0; i < colon; ++i)
            if (line[i] <= ' ' || line[i] > '~') return false;
        const std::string_view name = line.substr(0, colon);
        from |= name == "From";
        other |= name == "Date" || name == "Subject" || name == "To" || name == "Message-ID";
    }
    if (!from || !other || pos > run) return false;
    // The message is all the text; it ends with its last line break.
    if (run == s.size()) {
        m.length = run;
        return true;
    }
    const uint64_t last = find_last(s, pos > 0 ? pos - 1 : 0, run, "\n", false);
    m.length = last == source::npos ? run : last + 1;
    return true;
}

constexpr signature_s kHtml[] = {{"<!DOCTYPE html", 0, {}, true}, {"<html", 0, {}, true}};
constexpr signature_s kXml[] = {{"<?xml version="}};
constexpr signature_s kPs[] = {{"%!PS-Adobe-"}};
constexpr signature_s kEml[] = {{"Return-Path: "}, {"Received: "}, {"Delivered-To: "}, {"From: "},
                                {"MIME-Version: "}, {"Message-ID: "}, {"X-Mozilla-Status: "}};
constexpr const char* kHtmlTypes[] = {"html"};
constexpr const char* kXmlTypes[] = {"xml"};
constexpr const char* kPsTypes[] = {"ps"};
constexpr const char* kEmlTypes[] = {"eml"};

}  // namespace

extern const format_s kFormatHtml{"html", "html", "HTML page", kTextMax, kHtml, html, kHtmlTypes};
extern const format_s kFormatXml{"xml", "xml", "XML document", kTextMax, kXml, xml, kXmlTypes};
extern const format_s kFormatPs{"ps", "ps", "PostScript document", kTextMax, kPs, postscript, kPsTypes};
extern const format_s kFormatEml{"eml", "eml", "E-mail message", kTextMax, kEml, email, kEmlTypes};

}  // namespace carve
