#pragma once
// Letter case and blanks of names, keys, answers and lines: only ASCII letters have a case;
// bytes 128 to 255 are themselves, whatever the locale.

#include <string>
#include <string_view>

namespace varnock {

constexpr char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr unsigned char LowerAscii(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// Space, tab, CR, VT and FF: what a line of a text file or a server's reply is trimmed of.
constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

inline std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

inline std::string ToLowerAscii(std::string text) {
    for (char& c : text) c = LowerAscii(c);
    return text;
}

inline bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
    }
    return true;
}

// The order of every list of names and paths (<0, 0, >0): ASCII letters without regard to
// case, other bytes as themselves; texts equal but for case are ordered by their bytes.
int CompareNoCase(std::string_view a, std::string_view b);

inline bool LessNoCase(std::string_view a, std::string_view b) {
    return CompareNoCase(a, b) < 0;
}

}  // namespace varnock
