// The real-window test's eyes on an X server:
//   vessik_windowshot grab <window id> <file.png>     the window as the server shows it
//   vessik_windowshot find-accent <file.png> <y0> <y1> where accent-coloured pixels gather
//                                                     between two rows: "x y", or nothing
//   vessik_windowshot lit <file.png> <x0> <y0> <x1> <y1>
//                                                     how many pixels of that box show a
//                                                     lit meter's green
//   vessik_windowshot changed <a.png> <b.png> <x0> <y0> <x1> <y1> [<dx> <dy>]
//                                                     how many pixels of that box in the
//                                                     first shot differ from the box moved
//                                                     by dx, dy in the second
//   vessik_windowshot dimmed <undimmed.png> <dimmed.png> <bottom> <bottom> <opacity>
//                                                     how far the dimmed window's rack strays
//                                                     from the undimmed one laid at that
//                                                     opacity over the window's background,
//                                                     wherever the rack moved to, above each
//                                                     shot's footer (its bottom row): "dy error"

#include "UI/Foundation/Theme.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int distance(QRgb a, const QColor& b) {
    return std::abs(qRed(a) - b.red()) + std::abs(qGreen(a) - b.green()) + std::abs(qBlue(a) - b.blue());
}

int grab(int argc, char** argv) {
    if (argc < 4) return 2;
    const WId id = static_cast<WId>(std::stoull(argv[2], nullptr, 0));
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return 1;
    const QPixmap shot = screen->grabWindow(id);
    if (shot.isNull() || !shot.save(QString::fromLocal8Bit(argv[3]))) return 1;
    std::printf("%dx%d\n", shot.width(), shot.height());
    return 0;
}

int findAccent(int argc, char** argv) {
    if (argc < 5) return 2;
    const QImage image(QString::fromLocal8Bit(argv[2]));
    const int y0 = std::atoi(argv[3]), y1 = std::atoi(argv[4]);
    const QColor accent = vessik::Theme::accent();
    long sx = 0, sy = 0, n = 0;
    for (int y = std::max(0, y0); y < std::min(image.height(), y1); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (distance(image.pixel(x, y), accent) < 60) {
                sx += x;
                sy += y;
                ++n;
            }
    if (n < 10) return 1;
    std::printf("%ld %ld\n", sx / n, sy / n);
    return 0;
}

int lit(int argc, char** argv) {
    if (argc < 7) return 2;
    const QImage image(QString::fromLocal8Bit(argv[2]));
    if (image.isNull()) return 1;
    const int x0 = std::atoi(argv[3]), y0 = std::atoi(argv[4]);
    const int x1 = std::atoi(argv[5]), y1 = std::atoi(argv[6]);
    // Tight enough to leave out the spectrum's teal and the bar's whitened highlight; the
    // bar's green body is what is counted.
    const QColor green = vessik::Theme::meterGreen();
    long n = 0;
    for (int y = std::max(0, y0); y < std::min(image.height(), y1); ++y)
        for (int x = std::max(0, x0); x < std::min(image.width(), x1); ++x)
            if (distance(image.pixel(x, y), green) < 40) ++n;
    std::printf("%ld\n", n);
    return 0;
}

int changed(int argc, char** argv) {
    if (argc < 8) return 2;
    const QImage a = QImage(QString::fromLocal8Bit(argv[2])).convertToFormat(QImage::Format_RGB32);
    const QImage b = QImage(QString::fromLocal8Bit(argv[3])).convertToFormat(QImage::Format_RGB32);
    if (a.isNull() || b.isNull()) return 1;
    const int x0 = std::atoi(argv[4]), y0 = std::atoi(argv[5]);
    const int x1 = std::atoi(argv[6]), y1 = std::atoi(argv[7]);
    const int dx = argc > 9 ? std::atoi(argv[8]) : 0, dy = argc > 9 ? std::atoi(argv[9]) : 0;
    const QRect inBoth = a.rect() & b.rect().translated(-dx, -dy);
    long n = 0;
    for (int y = std::max(inBoth.top(), y0); y < std::min(inBoth.bottom() + 1, y1); ++y)
        for (int x = std::max(inBoth.left(), x0); x < std::min(inBoth.right() + 1, x1); ++x)
            if (distance(a.pixel(x, y), QColor(b.pixel(x + dx, y + dy))) > 6) ++n;
    std::printf("%ld\n", n);
    return 0;
}

// The rack starts a little above the first row of its devices' blue-grey panels.
int rackTop(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        int n = 0;
        for (int x = 0; x < image.width(); ++x)
            if (distance(image.pixel(x, y), vessik::Rack::panel()) < 30) ++n;
        if (n > image.width() / 3) return std::max(0, y - 40);
    }
    return -1;
}

int dimmed(int argc, char** argv) {
    if (argc < 7) return 2;
    const QImage undimmed = QImage(QString::fromLocal8Bit(argv[2])).convertToFormat(QImage::Format_RGB32);
    const QImage dimmed = QImage(QString::fromLocal8Bit(argv[3])).convertToFormat(QImage::Format_RGB32);
    const int undimmedBottom = std::min(std::atoi(argv[4]), undimmed.height());
    const int dimmedBottom = std::min(std::atoi(argv[5]), dimmed.height());
    const double opacity = std::atof(argv[6]);
    const int top = rackTop(undimmed);
    if (undimmed.isNull() || dimmed.isNull() || top < 0) return 1;
    // Both shots lose their left and right 14 points to the column's padding and scroll bar.
    const int x0 = 14, x1 = std::min(undimmed.width(), dimmed.width()) - 14;
    const auto error = [&](int dy) {
        int worst = 0;
        for (int y = top; y < undimmedBottom && y + dy < dimmedBottom; ++y) {
            const QRgb background = dimmed.pixel(1, y + dy);
            for (int x = x0; x < x1; ++x) {
                const QRgb u = undimmed.pixel(x, y), d = dimmed.pixel(x, y + dy);
                for (int shift : {16, 8, 0}) {
                    const auto level = [shift](QRgb c) { return static_cast<int>((c >> shift) & 0xff); };
                    const double wanted = opacity * level(u) + (1 - opacity) * level(background);
                    worst = std::max(worst, static_cast<int>(std::lround(std::abs(level(d) - wanted))));
                }
            }
        }
        return worst;
    };
    int best = 0, bestError = 256;
    for (int dy = 0; dy < 400 && top + dy + 40 < dimmedBottom; ++dy)
        if (const int e = error(dy); e < bestError) {
            best = dy;
            bestError = e;
        }
    std::printf("%d %d\n", best, bestError);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "grab") return grab(argc, argv);
    if (command == "find-accent") return findAccent(argc, argv);
    if (command == "lit") return lit(argc, argv);
    if (command == "dimmed") return dimmed(argc, argv);
    if (command == "changed") return changed(argc, argv);
    std::fprintf(stderr, "usage: vessik_windowshot grab|find-accent|lit|changed|dimmed ...\n");
    return 2;
}
