/*
 * Holds an initialisation file as its lines, without line ends, plus the one line end to write
 * back, so editing an entry leaves every other line as it was. Every lookup goes through
 * FindSection, which takes the first header of a name and runs to the next header. Read,
 * WriteString and EraseKey then scan only that range with ParseKeyLine. DecodeValue and
 * EncodeIniValue make a written value read back unchanged.
 */
#include "upload/profiles/ini_file.h"

#include <stdexcept>

#include "base/ascii.h"

namespace varnock {

namespace {

// The name of a "[name]" line: between the first "[" and the last "]".
std::optional<std::string_view> HeaderName(std::string_view line) {
    line = TrimBlanks(line);
    if (line.empty() || line.front() != '[') return std::nullopt;
    const auto close = line.rfind(']');
    // The last "]" closes the name, so "[a]b]" names "a]b" and "[a] x" names "a". "[]" gives an
    // empty name, while "[" and "[abc" are no header.
    if (close == 0 || close == std::string_view::npos) return std::nullopt;
    return line.substr(1, close - 1);
}

struct KeyLine {
    std::string_view key;
    std::string_view value;  // raw, after the first "="
};

std::optional<KeyLine> ParseKeyLine(std::string_view line) {
    if (HeaderName(line)) return std::nullopt;
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    return KeyLine{TrimBlanks(line.substr(0, eq)), line.substr(eq + 1)};
}

std::string DecodeValue(std::string_view raw) {
    std::string_view value = TrimBlanks(raw);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
}

bool HasLineBreakOrNul(std::string_view s) {
    // The view is three characters long so the NUL is searched for too; the literal on its own
    // would end at it.
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

std::string EncodeIniValue(std::string_view value) {
    const bool needs_quotes =
        !value.empty() && (IsBlank(value.front()) || IsBlank(value.back()) ||
                           (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
                            value.back() == value.front()));
    // A value that is itself wrapped in quotes, such as "a", is written as ""a"" and reads back as
    // "a". A lone quote character stays bare, because reading strips only pairs.
    if (!needs_quotes) return std::string(value);
    // Enclosing quotes are removed exactly once on reading, after the blanks outside them.
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted += '"';
    quoted += value;
    quoted += '"';
    return quoted;
}

IniDocument IniDocument::Parse(std::string_view text) {
    IniDocument doc;
    bool line_end_known = false;
    while (!text.empty()) {
        const auto lf = text.find('\n');
        std::string_view line = text.substr(0, lf);
        if (lf == std::string_view::npos) {
            text = {};
        } else {
            text.remove_prefix(lf + 1);
            const bool crlf = !line.empty() && line.back() == '\r';
            if (!line_end_known) {
                // The first line ending in LF decides the line end for the whole file. Text with
                // no LF keeps the default LF.
                doc.line_end_ = crlf ? "\r\n" : "\n";
                line_end_known = true;
            }
        }
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Text ending in LF adds no empty last line, so "a\n" serializes back to "a\n". Text
        // without a final LF gains one.
        doc.lines_.emplace_back(line);
    }
    return doc;
}

std::string IniDocument::Serialize() const {
    std::string out;
    for (const auto& line : lines_) {
        out += line;
        out += line_end_;
    }
    return out;
}

std::vector<std::string> IniDocument::SectionNames() const {
    std::vector<std::string> names;
    for (const auto& line : lines_) {
        if (auto name = HeaderName(line)) names.emplace_back(*name);
    }
    return names;
}

std::optional<IniDocument::Range> IniDocument::FindSection(std::string_view section) const {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        const auto name = HeaderName(lines_[i]);
        if (!name || !EqualNoCase(*name, section)) continue;
        // The section runs to the next header or the end of the file. A later section of the same
        // name is never found.
        std::size_t end = i + 1;
        while (end < lines_.size() && !HeaderName(lines_[end])) ++end;
        return Range{i, end};
    }
    return std::nullopt;
}

bool IniDocument::HasSection(std::string_view section) const {
    return FindSection(section).has_value();
}

std::optional<std::string> IniDocument::Read(std::string_view section, std::string_view key) const {
    const auto range = FindSection(section);
    if (!range) return std::nullopt;
    for (std::size_t i = range->header + 1; i < range->end; ++i) {
        const auto kv = ParseKeyLine(lines_[i]);
        if (kv && EqualNoCase(kv->key, key)) return DecodeValue(kv->value);
    }
    return std::nullopt;
}

std::string IniDocument::ReadString(std::string_view section, std::string_view key,
                                    std::string_view default_value) const {
    auto value = Read(section, key);
    return value ? std::move(*value) : std::string(default_value);
}

void IniDocument::WriteString(std::string_view section, std::string_view key,
                              std::string_view value) {
    if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) || HasLineBreakOrNul(value)) {
        // The check runs before any line changes, so a refused write leaves the document as it
        // was.
        throw std::invalid_argument("line break in an initialisation-file entry");
    }
    const std::string encoded = EncodeIniValue(value);
    const auto range = FindSection(section);
    if (!range) {
        if (!lines_.empty() && !TrimBlanks(lines_.back()).empty()) lines_.emplace_back();
        lines_.push_back("[" + std::string(section) + "]");
        lines_.push_back(std::string(key) + "=" + encoded);
        return;
    }
    std::size_t insert_at = range->header + 1;
    for (std::size_t i = range->header + 1; i < range->end; ++i) {
        const auto kv = ParseKeyLine(lines_[i]);
        if (kv && EqualNoCase(kv->key, key)) {
            lines_[i] = std::string(kv->key) + "=" + encoded;
            return;
        }
        // insert_at follows the last non-blank line of any kind, so blank lines ending the section
        // stay after the new key. For example, ["[A]","x=1","","[B]"] gets y=2 at index 2.
        if (!TrimBlanks(lines_[i]).empty()) insert_at = i + 1;
    }
    lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(insert_at),
                  std::string(key) + "=" + encoded);
}

bool IniDocument::EraseKey(std::string_view section, std::string_view key) {
    const auto range = FindSection(section);
    if (!range) return false;
    bool erased = false;
    // The loop walks backwards from one past the section's last line, so each erase shifts only
    // lines already visited. Every duplicate of the key is removed.
    for (std::size_t i = range->end; i-- > range->header + 1;) {
        const auto kv = ParseKeyLine(lines_[i]);
        if (kv && EqualNoCase(kv->key, key)) {
            lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(i));
            erased = true;
        }
    }
    return erased;
}

bool IniDocument::EraseSection(std::string_view section) {
    const auto range = FindSection(section);
    if (!range) return false;
    // Only the first section of the name is removed; a later one of that name then becomes the one
    // found.
    lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(range->header),
                 lines_.begin() + static_cast<std::ptrdiff_t>(range->end));
    return true;
}

}  // namespace varnock
