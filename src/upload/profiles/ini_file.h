#pragma once
// An initialisation file ("[Section]" headers and "Key=Value" lines) held as its lines, so that
// writing one value keeps every other line of the file as it was.
//
// Rules kept: section and key names match without regard to ASCII letter case; a value reads
// as the text after the first "=", blanks at both ends removed, then one pair of enclosing
// quotes (double or single) removed; the first section or key of a name wins; writing an
// existing key replaces its value in place, a new key goes after the last key line of its
// section, a new section at the end of the file; a section keeps the spelling of its header.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace varnock {

class IniDocument {
  public:
    IniDocument() = default;
    // Lines end at LF; a CR before it is dropped.
    static IniDocument Parse(std::string_view text);
    // Every line followed by the file's line end (the first one found, LF for a new file).
    std::string Serialize() const;

    std::vector<std::string> SectionNames() const;
    bool HasSection(std::string_view section) const;
    std::optional<std::string> Read(std::string_view section, std::string_view key) const;
    std::string ReadString(std::string_view section, std::string_view key,
                           std::string_view default_value) const;

    // The value must hold no CR, LF or NUL; it is written so that Read gives it back exactly,
    // quoted when it begins or ends with a blank or would otherwise lose enclosing quotes.
    void WriteString(std::string_view section, std::string_view key, std::string_view value);
    // Removes every line of the key from the section (a later line of the same key would
    // otherwise be read in its place). Returns false when there was none.
    bool EraseKey(std::string_view section, std::string_view key);
    // Removes the header and every line up to the next header. Returns false when there
    // was no such section (nothing changes).
    bool EraseSection(std::string_view section);

  private:
    struct Range {
        std::size_t header;
        std::size_t end;  // one past the section's last line
    };
    std::optional<Range> FindSection(std::string_view section) const;

    std::vector<std::string> lines_;
    std::string line_end_ = "\n";
};

// The form in which a value is written after "=" so that reading gives it back exactly.
std::string EncodeIniValue(std::string_view value);

}  // namespace varnock
