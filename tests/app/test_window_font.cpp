// The window font: the first family of its list that is installed, in an outline face where
// the family also comes as Type 1.

#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QRawFont>
#include <QString>

#include "app/gtest_qt_app.h"
#include "app/support/window_support.h"

namespace varnock {
namespace {

// The formats fontconfig has of one family ("Type 1", "CFF", "TrueType", ...).
QStringList Formats(const QString& family) {
    const QByteArray name = family.toUtf8();
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.constData()));
    FcObjectSet* wanted = FcObjectSetBuild(FC_FONTFORMAT, nullptr);
    FcFontSet* faces = FcFontList(nullptr, pattern, wanted);
    QStringList formats;
    for (int i = 0; faces != nullptr && i < faces->nfont; ++i) {
        FcChar8* format = nullptr;
        if (FcPatternGetString(faces->fonts[i], FC_FONTFORMAT, 0, &format) == FcResultMatch) {
            formats.append(QString::fromUtf8(reinterpret_cast<const char*>(format)));
        }
    }
    if (faces != nullptr) FcFontSetDestroy(faces);
    FcObjectSetDestroy(wanted);
    FcPatternDestroy(pattern);
    return formats;
}

// Liberation Sans (installed by the set-up) has Arial's widths: the layout's own size.
TEST(WindowFont, EightPointsForAFamilyOfArialWidths) {
    EXPECT_EQ(QFontInfo(WindowFont()).pointSize(), 8);
}

TEST(WindowFont, OutlineFaceWhenTheFamilyAlsoComesAsType1) {
    const QFont font = WindowFont();
    const QString family = QFontInfo(font).family().section(QLatin1String(" ["), 0, 0);
    const QStringList formats = Formats(family);
    if (!formats.contains(QStringLiteral("Type 1")) ||
        !(formats.contains(QStringLiteral("CFF")) ||
          formats.contains(QStringLiteral("TrueType")))) {
        GTEST_SKIP() << family.toStdString()
                     << " is not installed both as Type 1 and as OpenType or TrueType here";
    }
    // Only OpenType and TrueType faces have these tables.
    const QRawFont face = QRawFont::fromFont(font);
    EXPECT_TRUE(!face.fontTable("CFF ").isEmpty() || !face.fontTable("glyf").isEmpty())
        << QFontInfo(font).family().toStdString();
}

}  // namespace
}  // namespace varnock
