/*
 * Finds why a text is not one strict JSON document with an object or an array at the top, and
 * turns that into a place, a reason and an excerpt. Text in another encoding is first converted to
 * UTF-8 with GLib, so every position is taken in the UTF-8 form. problemOfUTF8 skips a leading
 * byte order mark and white space, and judges at once a start that is neither "{" nor "[".
 * Otherwise it runs a SAX reader that keeps no values over the whole text, and takes where that
 * reader stops as the offset to report. placeOf, excerptAround and readerReason build the three
 * parts from that offset and the reader's message, and problemLines lays them out as report lines.
 */
#include "JSONProblem.h"
#include "GLibPtr.h"

#include "CommandOutput.h"

#include <VisibleText.h>
#include <glib.h>
#include <nlohmann/json.hpp>

namespace QuorlaTest {

using QuorlaGLib::GText;

namespace {

using json = nlohmann::json;

// A reader that keeps nothing and remembers where it stopped.
struct StopFinder : nlohmann::json_sax<json> {
    std::size_t position = 0; // bytes read when it stopped, the bad one included
    std::string message;

    // Every value callback returns true and stores nothing, so reading goes on without building a
    // document in memory.
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    // Returning false makes sax_parse stop at the first error, so position and message always
    // describe that one error.
    bool parse_error(std::size_t at, const std::string&,
                     const nlohmann::detail::exception& error) override {
        position = at;
        message = error.what();
        return false;
    }
};

// Only the four JSON white-space characters count; a form feed or a non-breaking space is text
// here, as in the JSON grammar.
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// A UTF-8 continuation byte has the form 10xxxxxx. Skipping these makes columns and excerpt edges
// count whole characters rather than bytes.
bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// "line L, column C" of byte `offset`; columns count characters.
std::string placeOf(std::string_view text, std::size_t offset) {
    std::size_t line = 1, column = 1;
    for (std::size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else if (!isContinuationByte(text[i])) {
            ++column;
        }
    }
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

// `text` in double quotes, with quotes, backslashes and control characters
// escaped, so that it stays on one line and its ends are plain to see.
std::string quoted(std::string_view text) {
    // Only quotes and backslashes are escaped here; control characters are left to
    // QuorlaText::visibleText, which is applied to the text already escaped.
    std::string escaped;
    for (char c : text) {
        if (c == '"' || c == '\\')
            escaped += '\\';
        escaped += c;
    }
    return "\"" + QuorlaText::visibleText(escaped) + "\"";
}

// Takes up to excerptSide bytes on each side of offset. Each cut point is moved toward offset off
// continuation bytes, so no character is split. With offset 200, begin starts at 80 and end at
// 320, or at the text's size if that is smaller.
std::string excerptAround(std::string_view text, std::size_t offset) {
    std::size_t begin = offset > excerptSide ? offset - excerptSide : 0;
    while (begin > 0 && begin < offset && isContinuationByte(text[begin]))
        ++begin;
    std::size_t end = std::min(text.size(), offset + excerptSide);
    while (end < text.size() && end > offset && isContinuationByte(text[end]))
        --end;
    // The left part ends just before the byte where reading stopped, and the right part starts
    // with that byte. "…" marks a side that stops short of the text's start or end.
    return (begin > 0 ? "…" : "") + quoted(text.substr(begin, offset - begin)) + " ▶ " +
           quoted(text.substr(offset, end - offset)) + (end < text.size() ? "…" : "");
}

// The reader's own words without its tags and without the text it quotes,
// which the excerpt shows better: "unexpected '}'; expected string literal".
std::string readerReason(std::string message) {
    // The reason is what follows the first " - " in the message. Without one, it is what follows
    // the last ": ", which drops any tag and place ahead of it.
    if (auto dash = message.find(" - "); dash != std::string::npos)
        message.erase(0, dash + 3);
    else if (auto colon = message.rfind(": "); colon != std::string::npos)
        message.erase(0, colon + 2);
    // Cuts out the quoted last-read text; 14 is the length of "; last read: '". Its closing quote
    // is the first "'" that is followed by ";" or ends the message, so a quote inside the excerpt
    // does not end it early. With no closing quote, everything from the marker on is dropped.
    if (auto quote = message.find("; last read: '"); quote != std::string::npos) {
        auto close = message.find("'", quote + 14);
        while (close != std::string::npos && close + 1 < message.size() &&
               message[close + 1] != ';')
            close = message.find("'", close + 1);
        message.erase(quote, close == std::string::npos ? std::string::npos : close + 1 - quote);
    }
    return QuorlaText::visibleText(message);
}

std::optional<JSONProblem> problemOfUTF8(std::string_view text) {
    // A UTF-8 byte order mark is skipped, so it is never taken for the first character. Offsets
    // still count its bytes.
    std::size_t start = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    while (start < text.size() && isSpace(text[start]))
        ++start;
    // The where and excerpt are empty, since the problem belongs to the whole text and not to a
    // place in it.
    if (start == text.size())
        return JSONProblem{"", "nothing but white space", ""};

    // json::accept, with comments not allowed, tells a lone scalar such as 42 from text that is
    // not JSON at all. In both cases the place reported is the first character.
    if (text[start] != '{' && text[start] != '[') {
        std::string_view rest = text.substr(start);
        bool scalar = json::accept(rest.begin(), rest.end(), false);
        return JSONProblem{placeOf(text, start),
                           scalar ? "a single value, not an object or an array"
                                  : "expected \"{\" or \"[\" to begin the document",
                           excerptAround(text, start)};
    }

    StopFinder finder;
    // Strict reading allows nothing but white space after the document, so trailing text also
    // stops the reader. Success means there is no problem to report.
    if (json::sax_parse(text.begin(), text.end(), &finder, nlohmann::detail::input_format_t::json,
                        true, false))
        return std::nullopt;
    // position counts the bad byte, so the offset is one before it; for example, a position of 9
    // gives offset 8. The offset is 0 when nothing was read, and it is clamped to the text's size.
    std::size_t offset = std::min(finder.position > 0 ? finder.position - 1 : 0, text.size());
    std::string reason = finder.message.ends_with("expected end of input")
                             ? "text after the end of the JSON document"
                             : readerReason(finder.message);
    // The rest of the text after a complete document starts at its first
    // character that is not white space.
    if (reason.starts_with("text after")) {
        // The reader may stop past the first byte of the extra text. Stepping back over bytes that
        // are not white space, but not past a "}" or "]" and not before start, lands on that first
        // byte. In "{} echo", a stop anywhere inside "echo" walks back to its "e".
        while (offset > start && !isSpace(text[offset - 1]) && text[offset - 1] != '}' &&
               text[offset - 1] != ']')
            --offset;
    }
    return JSONProblem{placeOf(text, offset), reason, excerptAround(text, offset)};
}

} // namespace

std::optional<JSONProblem> findJSONProblem(std::string_view bytes) {
    // Its size says it all.
    if (bytes.empty())
        return std::nullopt;
    // Any other encoding is converted whole to UTF-8 first, so the place and the excerpt refer to
    // the converted text. A conversion that fails is itself the problem, with no place.
    const std::string_view encoding = jsonEncoding(bytes);
    if (encoding == "UTF-8")
        return problemOfUTF8(bytes);
    gsize written = 0;
    GText utf8(g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8",
                         std::string(encoding).c_str(), nullptr, &written, nullptr));
    if (!utf8)
        return JSONProblem{"", "not valid " + std::string(encoding) + " text", ""};
    // written gives the converted length, so a NUL byte inside the text does not cut the view
    // short.
    return problemOfUTF8(std::string_view(utf8.get(), written));
}

// An empty where drops the place and its ": ". For example, lead "data: " with the white-space
// problem gives "data: nothing but white space".
std::vector<std::string> problemLines(const std::string& lead, const JSONProblem& problem) {
    std::vector<std::string> lines;
    lines.push_back(lead + (problem.where.empty() ? "" : problem.where + ": ") + problem.reason);
    if (!problem.excerpt.empty())
        lines.push_back("  excerpt: " + problem.excerpt);
    return lines;
}

} // namespace QuorlaTest
