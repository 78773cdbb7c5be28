#pragma once
// The deployment file's grammar, the one reader of it: the signature library and the program
// both read the file through here, so that a line means the same to each. The grammar is the
// one docs/configuration.md gives ("The deployment file"):
// - UTF-8, a byte order mark at the start passed over; lines end in LF or CR LF;
// - blanks (spaces, tabs) around a line, a section name and `=` do not count;
// - a line whose first character is `;` or `#` is a comment, and so is the rest of a line
//   from a `;` or `#` that begins a value or follows a blank;
// - `[name]` begins a section; lines before the first belong to the section with no name;
// - `key=value`; a value in double quotes is the text between them exactly, comment
//   characters and blanks included (there are no escapes);
// - section and key names compare without regard to case (ASCII letters);
// - the first line that sets a key in a section counts; lines of none of these forms are
//   passed over.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quill {

class IniFile {
public:
    struct Entry {
        std::string section, key, value;
    };

    static IniFile parse(std::string_view text);
    // The file at a UTF-8 path; empty when it cannot be read.
    static IniFile read(const std::string& path);

    // The value of `key` in `section`; nothing when no line sets it.
    std::optional<std::string> value(std::string_view section, std::string_view key) const;
    // The value of `key` in whichever section first sets it.
    std::optional<std::string> anyValue(std::string_view key) const;
    // One section's keys, as written, and values, in the file's order.
    std::vector<std::pair<std::string, std::string>> section(std::string_view name) const;

    const std::vector<Entry>& entries() const { return entries_; }

private:
    std::vector<Entry> entries_; // the first of each key of each section only
};

} // namespace quill
