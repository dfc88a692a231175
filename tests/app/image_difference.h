#pragma once
// How far apart two pictures of the same size are: the largest difference of one channel of
// one pixel (0 to 255), where blends may round one step apart.

#include <QImage>
#include <algorithm>
#include <cstdlib>

namespace varnock::test {

inline int WorstChannelDifference(const QImage& a, const QImage& b) {
    int worst = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            worst = std::max({worst, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                              std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
        }
    }
    return worst;
}

}  // namespace varnock::test
