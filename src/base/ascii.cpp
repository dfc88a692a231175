#include "base/ascii.h"

#include <algorithm>

namespace varnock {

int CompareNoCase(std::string_view a, std::string_view b) {
    // Names mostly differ where their bytes differ: skip equal bytes at full speed, fold
    // letter case only where they do not.
    const std::size_t n = std::min(a.size(), b.size());
    std::size_t i = 0;
    while (true) {
        while (i < n && a[i] == b[i]) ++i;
        if (i == n) break;
        const unsigned char x = LowerAscii(static_cast<unsigned char>(a[i]));
        const unsigned char y = LowerAscii(static_cast<unsigned char>(b[i]));
        if (x != y) return x < y ? -1 : 1;
        ++i;
    }
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int raw = a.compare(b);
    return raw < 0 ? -1 : (raw > 0 ? 1 : 0);
}

}  // namespace varnock
