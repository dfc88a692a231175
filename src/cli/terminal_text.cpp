/*
 * Prepares text for a terminal and sizes help output. Each name is checked with a UTF-8 validator;
 * when any character would not print, the whole name is rewritten in $'...' form. Messages keep
 * their line ends, and every other control byte becomes an octal escape. Help text is wrapped line
 * by line, each continuation indented to a column worked out from that line's shape, to a width
 * read from $COLUMNS.
 */
#include "cli/terminal_text.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace varnock::cli {

namespace {

// The length of the UTF-8 character that starts at text[i] when it is well formed and
// printable, 0 otherwise (a control character, a C1 control, a broken or overlong sequence).
std::size_t PrintableLength(std::string_view text, std::size_t i) {
    // Bytes are read as unsigned, so lead bytes at or above 0x80 compare as large values rather
    // than as negative chars.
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
        // A continuation byte (10xxxxxx) or any of 0xf8..0xff cannot start a character.
        return 0;
    }
    // A sequence cut off by the end of the text counts as broken and is never read past the end.
    if (i + length > text.size()) return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xc0) != 0x80) return 0;
        code = (code << 6) | (byte(i + k) & 0x3fu);
    }
    // The smallest code point each length may carry: C0 80 decodes to 0, below 0x80, so it is
    // rejected as overlong, and F4 90 80 80 decodes to 0x110000, above the last code point.
    static constexpr std::uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10ffff) return 0;
    if (code >= 0xd800 && code <= 0xdfff) return 0;
    if (code >= 0x80 && code <= 0x9f) return 0;  // C1: some terminals obey them
    return length;
}

void AppendOctal(std::string& out, std::uint8_t byte) {
    // Room for a backslash, three octal digits and the terminating zero: a byte is at most 255,
    // octal 377, so it never needs a fourth digit.
    char escape[5];
    std::snprintf(escape, sizeof escape, "\\%03o", byte);
    out += escape;
}

}  // namespace

std::string QuoteName(std::string_view name) {
    bool plain = true;
    // This first pass only decides; one unprintable character sends the whole name through the
    // quoted form.
    for (std::size_t i = 0; i < name.size() && plain;) {
        const std::size_t length = PrintableLength(name, i);
        plain = length != 0;
        i += length;
    }
    if (plain) return std::string(name);
    std::string out = "$'";
    for (std::size_t i = 0; i < name.size();) {
        if (const std::size_t length = PrintableLength(name, i); length != 0) {
            // Inside $'...' a backslash or single quote would change the quoting, so each gets its
            // own backslash; in a plain name both stay as they are.
            if (name[i] == '\\' || name[i] == '\'') out += '\\';
            out.append(name.substr(i, length));
            i += length;
            continue;
        }
        // Unprintable bytes are taken one at a time, so a broken three-byte sequence gives three
        // escapes; a name of a, newline, b becomes $'a\nb'.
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
        // Only the line end is kept; a tab or carriage return becomes an escape such as \011.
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
        // before, previous and row hold rows i-2, i-1 and i, and the swaps rotate them, so only
        // three rows stay alive.
        std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
        for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
        for (std::size_t i = 1; i <= a.size(); ++i) {
            row[0] = i;
            for (std::size_t j = 1; j <= b.size(); ++j) {
                const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
                row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + cost});
                // A transposition: "ab" against "ba" costs one step from two rows back instead of
                // two substitutions.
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
        // A later candidate replaces the held one only with a smaller distance, or when the held
        // one is empty; with no candidates the result is the empty string.
        if (best.empty() || d < best_distance) {
            best = candidate;
            best_distance = d;
        }
    }
    // A third of the word may be wrong, at least one letter and at most three.
    const std::size_t allowed = std::clamp<std::size_t>(word.size() / 3, 1, 3);
    // allowed is word.size() / 3, held between 1 and 3: a 2-letter word may be 1 edit off, a
    // 7-letter word 2, and a 12-letter word 3 rather than 4.
    return best_distance <= allowed ? best : std::string();
}

namespace {

// CLI11 starts every description at this column.
constexpr std::size_t kDescriptionColumn = 30;

// The column continuation lines of line start at.
std::size_t HangingIndent(std::string_view line) {
    const std::size_t indent = line.find_first_not_of(' ');
    // A usage line hangs under its first option bracket: in "Usage: tool run [OPTIONS]" the " ["
    // is at 15, so the hang is 16; with no bracket, or one past column 40, it is 7.
    if (line.rfind("Usage: ", 0) == 0) {
        const std::size_t command_end = line.find(" [", 7);
        return command_end == std::string_view::npos || command_end > 40 ? 7 : command_end + 1;
    }
    // A line indented by two whose text resumes after a space exactly at column 30 is an option or
    // subcommand line, so it hangs at its description.
    if (indent == 2 && line.size() > kDescriptionColumn && line[kDescriptionColumn - 1] == ' ' &&
        line[kDescriptionColumn] != ' ') {
        return kDescriptionColumn;
    }
    return indent == std::string_view::npos ? 0 : indent;
}

void AppendWrapped(std::string& out, std::string_view line, std::size_t width) {
    // At least 20 columns are left for the text of a continuation line.
    const std::size_t own_indent = HangingIndent(line);
    // With widths from HelpWidth (40 or more), width - 20 cannot underflow; an indent of 30 at
    // width 40 is cut to 20.
    const std::size_t hang = std::min(own_indent, width - 20);
    std::string_view rest = line;
    // The first line is not broken inside its indent or name column.
    std::size_t floor = own_indent;
    std::size_t room = width;
    while (rest.size() > room) {
        std::size_t cut = rest.rfind(' ', room);
        // When the last space that fits lies inside the first line's indent or name column, the
        // first space past the room is used instead, giving a long line rather than a split name.
        if (cut == std::string_view::npos || cut <= floor) cut = rest.find(' ', room);
        if (cut == std::string_view::npos) break;  // one word to the end: left whole
        std::string_view piece = rest.substr(0, cut);
        while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
        out.append(piece);
        out.push_back('\n');
        out.append(hang, ' ');
        rest.remove_prefix(cut);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        floor = 0;
        // After the first piece the floor is dropped, and each continuation has width - hang
        // columns for its text.
        room = width - hang;
    }
    out.append(rest);
}

}  // namespace

std::string WrapHelp(std::string_view text, std::size_t width) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        AppendWrapped(out, text.substr(0, end), width);
        // A final line without a newline gets none; text ending in a newline leaves an empty rest,
        // so the loop stops with that newline kept.
        if (end == std::string_view::npos) break;
        out.push_back('\n');
        text.remove_prefix(end + 1);
    }
    return out;
}

std::size_t HelpWidth() {
    constexpr std::size_t kWidth = 80;
    const char* columns = std::getenv("COLUMNS");
    if (columns == nullptr) return kWidth;
    char* end = nullptr;
    const unsigned long value = std::strtoul(columns, &end, 10);
    // Anything that is not a whole decimal number, and any value of 80 or more, gives 80;
    // COLUMNS=60 gives 60 and COLUMNS=30 gives 40.
    if (end == columns || *end != '\0' || value >= kWidth) return kWidth;
    return std::max<std::size_t>(value, 40);
}

}  // namespace varnock::cli
