/*
 * Opens the device picker's menu off screen, draws it into an image and judges its look from the
 * pixels. The fixture launches a model with two devices and builds a source bar on it, and
 * openMenu() keeps the menu alive so that the tests can match actions and their geometry to the
 * picture. One test measures how far dividers stand out in a dark and a light palette at 1x and
 * 2x. The other compares the tick columns of rows with each other.
 */
#include "App/Support/ModelFixture.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Window/TopBar.hpp"

#include <QAction>
#include <QImage>
#include <QMenu>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>

namespace vessik::testing {
namespace {

// The window's dark menus, and a light desktop's.
QPalette darkPalette() {
    QPalette p;
    p.setColor(QPalette::Window, srgb(0.11, 0.12, 0.14));
    p.setColor(QPalette::Base, srgb(0.08, 0.085, 0.1));
    p.setColor(QPalette::Button, srgb(0.16, 0.17, 0.19));
    for (auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
        p.setColor(role, Theme::textPrimary());
    return p;
}

class MenuLook : public ModelFixture {
protected:
    void SetUp() override {
        world.addLoopback();
        addInterface("Studio");
        launch();
        bar = std::make_unique<SourceBar>(*model, nullptr);
    }
    // The bar was built on *model, so it goes before the fixture lets the model go.
    void TearDown() override { bar.reset(); }

    // The interface menu as it opens, drawn at `scale` in `palette`.
    QImage openMenu(const QPalette& palette, int scale = 1) {
        // Replaces the menu of an earlier call, so action pointers taken from that one are dead.
        menu = bar->devicePicker()->makeMenu();
        menu->setPalette(palette);
        // Lets show() lay the menu out without putting a window on the desktop.
        menu->setAttribute(Qt::WA_DontShowOnScreen);
        menu->adjustSize();
        menu->show();
        QImage image(menu->size() * scale, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(scale);
        image.fill(Qt::transparent);
        menu->render(&image);
        return image;
    }
    // Matches the whole text exactly and gives null when nothing matches. Call openMenu() first,
    // since it sets `menu`.
    QAction* action(const QString& text) const {
        for (QAction* a : menu->actions())
            if (a->text() == text) return a;
        return nullptr;
    }

    std::unique_ptr<SourceBar> bar;
    std::unique_ptr<QMenu> menu;
};

// The weights add up to 1, so the result runs from 0 to 255. Alpha is ignored.
double lightness(QRgb c) {
    return 0.2126 * qRed(c) + 0.7152 * qGreen(c) + 0.0722 * qBlue(c);
}

// How far the lightest and darkest pixel rows of a divider's box differ, in levels.
double dividerContrast(const QImage& image, const QRect& box, int scale) {
    double lightest = 0, darkest = 255;
    // QRect::bottom() is the last row inside the box, hence the + 1: top 10 and height 5 at 2x
    // cover pixel rows 20 to 29.
    for (int y = box.top() * scale; y < (box.bottom() + 1) * scale; ++y) {
        double sum = 0;
        int n = 0;
        // Leaves out 12 points at each end; the box must be over 25 points wide, or n stays 0.
        for (int x = (box.left() + 12) * scale; x < (box.right() - 12) * scale; ++x, ++n)
            sum += lightness(image.pixel(x, y));
        lightest = std::max(lightest, sum / n);
        darkest = std::min(darkest, sum / n);
    }
    return lightest - darkest;
}

TEST_F(MenuLook, DividersShowOnDarkAndLightMenus) {
    struct Case {
        const char* name;
        QPalette palette;
    };
    for (const Case& c : {Case{"dark", darkPalette()}, Case{"light", QPalette()}})
        for (int scale : {1, 2}) {
            const QImage image = openMenu(c.palette, scale);
            int dividers = 0;
            for (QAction* a : menu->actions()) {
                if (!a->isSeparator()) continue;
                ++dividers;
                EXPECT_GE(dividerContrast(image, menu->actionGeometry(a), scale), 24)
                    << c.name << " at " << scale << "x";
            }
            // Without this count, a menu that had lost its dividers would pass, as the loop would
            // check nothing.
            EXPECT_EQ(dividers, 2);
        }
}

// The picture of a row's leading column, where its tick goes, clear of the menu's frame.
QImage tickColumn(const QImage& image, const QRect& row) {
    // copy() counts in pixels and the row is in points, so the image must be drawn at 1x.
    return image.copy(row.left() + 2, row.top() + 3, 20, row.height() - 6);
}

int largestDifference(const QImage& a, const QImage& b) {
    int largest = 0;
    for (int y = 0; y < std::min(a.height(), b.height()); ++y)
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)),
                                std::abs(qGreen(p) - qGreen(q)), std::abs(qBlue(p) - qBlue(q))});
        }
    return largest;
}

TEST_F(MenuLook, AMarkedDeviceAndAToggleThatIsOnShowTheSameTick) {
    // Turned off before the menu is made, to give the test a toggle without a tick.
    SpectrumSettings s = model->spectrumSettings();
    s.isVisible = false;
    model->setSpectrumSettings(s);
    ASSERT_TRUE(model->safetyMuteEnabled());
    const QImage image = openMenu(darkPalette());
    QAction* device = menu->actions().front();
    QAction* on = action("Hold outputs silent until audio plays");
    QAction* off = action("Show spectrum analyser");
    QAction* command = action("Rescan devices");
    ASSERT_TRUE(device && on && off && command);
    // The device row has an icon while the toggle has a check state, so only the pixels can show
    // that both ticks look alike.
    ASSERT_FALSE(device->icon().isNull());
    const QImage marked = tickColumn(image, menu->actionGeometry(device));
    const QImage blank = tickColumn(image, menu->actionGeometry(command));
    EXPECT_GT(largestDifference(marked, blank), 100); // the tick shows
    EXPECT_LE(largestDifference(tickColumn(image, menu->actionGeometry(on)), marked), 2);
    EXPECT_LE(largestDifference(tickColumn(image, menu->actionGeometry(off)), blank), 2);
    EXPECT_TRUE(on->isCheckable() && on->isChecked()); // still a toggle to a screen reader
}

} // namespace
} // namespace vessik::testing
