#include "cli/terminal_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace varnock::cli {

namespace {

// The length of the UTF-8 character that starts at text[i] when it is well formed and
// printable, 0 otherwise (a control character, a C1 control, a broken or overlong sequence).
std::size_t PrintableLength(std::string_view text, std::size_t i) {
    const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
    const std::uint8_t lead = byte(i);
    if (lead < 0x20 || lead == 0x7f) return 0;
    if (lead < 0x80) return 1;
    std::size_t length = 0;
    std::uint32_t code = 0;
    if ((lead & 0xe0) == 0xc0) {
        length = 2;
        code = lead & 0x1fu;
    } else if ((lead & 0xf0) == 0xe0) {
        length = 3;
        code = lead & 0x0fu;
    } else if ((lead & 0xf8) == 0xf0) {
        length = 4;
        code = lead & 0x07u;
    } else {
        return 0;
    }
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3fu);
    }
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10ffff) return 0;
    if (code >= 0xd800 && code <= 0xdfff) return 0;
    if (code >= 0x80 && code <= 0x9f) return 0;  // C1: some terminals obey them
    return length;
}

void AppendOctal(std::string& out, std::uint8_t byte) {
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\%03o", byte);
    out += escape;
}

}  // namespace

std::string QuoteName(std::string_view name) {
    bool plain = true;
    for (std::size_t i = 0; i < name.size() && plain;) {
        const std::size_t length = PrintableLength(name, i);
        plain = length != 0;
        i += length;
    }
    if (plain) return std::string(name);
    std::string out = "$'";
    for (std::size_t i = 0; i < name.size();) {
        if (const std::size_t length = PrintableLength(name, i); length != 0) {
            if (name[i] == '\\' || name[i] == '\'') out += '\\';
            out.append(name.substr(i, length));
            i += length;
            continue;
        }
        switch (name[i]) {
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                AppendOctal(out, static_cast<std::uint8_t>(name[i]));
        }
        ++i;
    }
    out += '\'';
    return out;
}

std::string EscapeControls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = text[i] == '\n' ? 1 : PrintableLength(text, i);
        if (length != 0) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            AppendOctal(out, static_cast<std::uint8_t>(text[i]));
            ++i;
        }
    }
    return out;
}

std::string NearestName(std::string_view word, const std::vector<std::string>& candidates) {
    // Optimal string alignment distance over three rows.
    auto distance = [](std::string_view a, std::string_view b) {
        std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
        for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            row[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j) {
                const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
                row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + cost});
                if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                    row[j] = std::min(row[j], before[j - 2] + 1);
            }
            before.swap(previous);
            previous.swap(row);
        }
        return previous[b.size()];
    };
    std::string best;
    std::size_t best_distance = 0;
    for (const std::string& candidate : candidates) {
        const std::size_t d = distance(word, candidate);
        if (best.empty() || d < best_distance) {
            best = candidate;
            best_distance = d;
        }
    }
    // A third of the word may be wrong, at least one letter and at most three.
    const std::size_t allowed = std::clamp<std::size_t>(word.size() / 3, 1, 3);
    return best_distance <= allowed ? best : std::string();
}

}  // namespace varnock::cli
