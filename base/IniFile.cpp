/*
 * Parses the text in one pass, line by line, into a flat list of entries, each carrying its
 * section's name. Lookups scan that list in file order, so the earliest match answers. The parser
 * uses the same lookup to drop repeated keys, which keeps the list free of duplicates. Helpers
 * work on views into the text, and the strings are copied only when an entry is stored.
 */
#include "IniFile.h"

#include "Utf8Path.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace quill {
namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view trimmed(std::string_view s) {
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

bool isComment(char c) {
    return c == ';' || c == '#';
}

// True when nothing but blanks and a comment is left.
bool onlyComment(std::string_view rest) {
    rest = trimmed(rest);
    return rest.empty() || isComment(rest.front());
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i]))
            return false;
    }
    return true;
}

// The value part of a line, after `=`, without its comment and quotes.
std::string_view valueOf(std::string_view text) {
    // For text of blanks alone the search gives npos, and substr would throw on it; min turns it
    // into the text's end, which yields an empty value.
    text = text.substr(std::min(text.find_first_not_of(kBlanks), text.size()));
    if (!text.empty() && text.front() == '"') {
        const size_t close = text.find('"', 1);
        // Quotes count only when nothing but a comment follows: "a;b" ; note gives a;b, while "a"
        // b falls through to the unquoted rule and keeps its quotes.
        if (close != std::string_view::npos && onlyComment(text.substr(close + 1)))
            return text.substr(1, close - 1);
    }
    for (size_t i = 0; i < text.size(); ++i) {
        // Without a blank before it the sign belongs to the value: a;b stays whole, a ;b becomes
        // a.
        if (isComment(text[i]) && (i == 0 || text[i - 1] == ' ' || text[i - 1] == '\t')) {
            text = text.substr(0, i);
            break;
        }
    }
    return trimmed(text);
}

} // namespace

IniFile IniFile::parse(std::string_view text) {
    IniFile file;
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::string section;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A last line without a line feed consumes all that is left, which ends the loop.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        line = trimmed(line);
        if (line.empty() || isComment(line.front()))
            continue;
        if (line.front() == '[') {
            const size_t close = line.find(']');
            // A malformed header changes nothing, so the keys after it still go to the section
            // before it.
            if (close != std::string_view::npos && onlyComment(line.substr(close + 1)))
                section = trimmed(line.substr(1, close - 1));
            continue;
        }
        // The first = splits the line, so a=b=c sets a to b=c.
        const size_t eq = line.find('=');
        if (eq == std::string_view::npos)
            continue;
        const std::string_view key = trimmed(line.substr(0, eq));
        // Asks the partly built file, so a key already set in this section, in whatever letter
        // case, keeps its first value.
        if (key.empty() || file.value(section, key))
            continue;
        file.entries_.push_back(
            Entry{section, std::string(key), std::string(valueOf(line.substr(eq + 1)))});
    }
    return file;
}

IniFile IniFile::read(const std::string& path) {
    std::ifstream in(utf8Path(path), std::ios::binary);
    if (!in)
        return IniFile();
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return parse(text);
}

std::optional<std::string> IniFile::value(std::string_view section, std::string_view key) const {
    for (const Entry& e : entries_)
        if (sameName(e.section, section) && sameName(e.key, key))
            return e.value;
    return std::nullopt;
}

std::optional<std::string> IniFile::anyValue(std::string_view key) const {
    for (const Entry& e : entries_)
        if (sameName(e.key, key))
            return e.value;
    return std::nullopt;
}

std::vector<std::pair<std::string, std::string>> IniFile::section(std::string_view name) const {
    std::vector<std::pair<std::string, std::string>> values;
    for (const Entry& e : entries_)
        if (sameName(e.section, name))
            values.emplace_back(e.key, e.value);
    return values;
}

} // namespace quill
