// The real-window test's eyes on an X server:
//   vessik_windowshot grab <window id> <file.png>     the window as the server shows it
//   vessik_windowshot find-accent <file.png> <y0> <y1> where accent-coloured pixels gather
//                                                     between two rows: "x y", or nothing
//   vessik_windowshot lit <file.png> <x0> <y0> <x1> <y1>
//                                                     how many pixels of that box show a
//                                                     lit meter's green

#include "UI/Foundation/Theme.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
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

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "grab") return grab(argc, argv);
    if (command == "find-accent") return findAccent(argc, argv);
    if (command == "lit") return lit(argc, argv);
    std::fprintf(stderr, "usage: vessik_windowshot grab|find-accent|lit ...\n");
    return 2;
}
