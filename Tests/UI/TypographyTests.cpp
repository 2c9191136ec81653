#include "UI/Foundation/Icons.hpp"
#include "UI/Foundation/Typography.hpp"
#include "UI/Support/WidgetTesting.hpp"

#include <QFontDatabase>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QSet>
#include <gtest/gtest.h>

namespace vessik {
namespace {

// Every weight the views name is a face of its own in the design's one family, heavier with
// each step, so nothing renders as a neighbouring weight or a synthesised one.
TEST(Typography, EveryWeightIsADistinctFaceOfTheDesignsOneFamily) {
    const FontWeight weights[] = {FontWeight::medium, FontWeight::semibold, FontWeight::bold,
                                  FontWeight::black};
    for (FontDesign design : {FontDesign::standard, FontDesign::rounded, FontDesign::monospaced}) {
        const QString family = Typography::family(design);
        QSet<QString> faces;
        int lastWeight = 0;
        for (FontWeight weight : weights) {
            const QFontInfo info(Typography::font({10, weight, design}));
            EXPECT_EQ(info.family(), family) << static_cast<int>(weight);
            EXPECT_TRUE(QFontDatabase::styles(family).contains(info.styleName()))
                << family.toStdString() << " " << info.styleName().toStdString();
            EXPECT_GT(info.weight(), lastWeight) << family.toStdString() << " " << static_cast<int>(weight);
            lastWeight = info.weight();
            faces.insert(info.styleName());
        }
        EXPECT_EQ(faces.size(), 4) << family.toStdString() << ": " << QStringList(faces.values()).join(", ").toStdString();
    }
}

struct ElisionCase {
    const char* text;
    const char* fitsExactly; // the available width is this text's
    const char* shown;
};

TEST(Typography, AnElidedLineDropsTrailingSpacesBeforeTheEllipsis) {
    const TextStyle style{8, FontWeight::semibold, FontDesign::rounded, 0.9};
    const ElisionCase cases[] = {
        {"In 1", "In 1", "In 1"},
        {"Studio Interface 4x4", "Studio Interface \u2026", "Studio Interface\u2026"},
        {"Studio Interface 4x4", "Studio Interface 4\u2026", "Studio Interface 4\u2026"},
        {"Left   Right", "Left   \u2026", "Left\u2026"},
        {"Speakers", "\u2026", "\u2026"},
    };
    for (const auto& c : cases) {
        const double available = Typography::width(style, QString::fromUtf8(c.fitsExactly));
        EXPECT_EQ(Typography::elided(style, QString::fromUtf8(c.text), available),
                  QString::fromUtf8(c.shown))
            << c.text << " in the width of " << c.fitsExactly;
    }
}

// The runs of lit pixels along a row, as [start, end) pairs; a pixel counts as lit above half
// opacity and as a gap below a quarter.
std::vector<std::pair<int, int>> litRuns(const QImage& image, int row) {
    std::vector<std::pair<int, int>> runs;
    int start = -1;
    for (int x = 0; x <= image.width(); ++x) {
        const int a = x < image.width() ? qAlpha(image.pixel(x, row)) : 0;
        if (a > 128 && start < 0) start = x;
        if (a < 64 && start >= 0) {
            runs.emplace_back(start, x);
            start = -1;
        }
    }
    return runs;
}

TEST(Icons, TheWaveformsBarsStayApartAtOneAndTwoTimes) {
    for (int scale : {1, 2}) {
        for (double left : {3.0, 3.3, 3.5}) { // wherever the label puts it
            QImage image(QSize(16, 12) * scale, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(scale);
            image.fill(Qt::transparent);
            {
                QPainter p(&image);
                Icons::draw(p, Symbol::waveform, QRectF(left, 1, Icons::width(Symbol::waveform, 7), 10),
                            7, Qt::white, true);
            }
            const auto runs = litRuns(image, image.height() / 2);
            EXPECT_GE(runs.size(), 5u) << scale << "x at " << left;
            int litPixels = 0;
            for (const auto& [from, to] : runs)
                litPixels += to - from;
            // Nothing between the bars is left half lit: every pixel is a bar or a gap.
            int between = 0;
            for (int x = runs.front().first; x < runs.back().second; ++x) {
                const int a = qAlpha(image.pixel(x, image.height() / 2));
                if (a >= 64 && a <= 128) ++between;
            }
            EXPECT_EQ(between, 0) << scale << "x at " << left;
            EXPECT_GT(litPixels, 0);
        }
    }
}

} // namespace
} // namespace vessik
