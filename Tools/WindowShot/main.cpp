// The real-window test's eyes on an X server:
//   vessik_windowshot grab <window id> <file.png>     the window as the server shows it
//   vessik_windowshot find-accent <file.png> <y0> <y1> where accent-coloured pixels gather
//                                                     between two rows: "x y", or nothing
//   vessik_windowshot changed <a.png> <b.png> <x0> <y0> <x1> <y1>
//                                                     how many pixels of that box differ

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

int changed(int argc, char** argv) {
    if (argc < 8) return 2;
    const QImage a(QString::fromLocal8Bit(argv[2])), b(QString::fromLocal8Bit(argv[3]));
    const int x0 = std::atoi(argv[4]), y0 = std::atoi(argv[5]), x1 = std::atoi(argv[6]), y1 = std::atoi(argv[7]);
    long n = 0;
    for (int y = y0; y < y1 && y < a.height() && y < b.height(); ++y)
        for (int x = x0; x < x1 && x < a.width() && x < b.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) ++n;
    std::printf("%ld\n", n);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "grab") return grab(argc, argv);
    if (command == "find-accent") return findAccent(argc, argv);
    if (command == "changed") return changed(argc, argv);
    std::fprintf(stderr, "usage: vessik_windowshot grab|find-accent|changed ...\n");
    return 2;
}
