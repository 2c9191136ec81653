// Draws every registered view offscreen, without audio hardware, into PNG files at 2x and 1x.
//   vessik_snapshots <folder> [name-filter]

#include "Main/ApplicationShell.hpp"
#include "Snapshots/SnapshotRegistry.hpp"
#include "UI/Foundation/Animations.hpp"
#include "UI/Foundation/Surfaces.hpp"

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <cstdio>
#include <filesystem>

using namespace vessik;

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    applyDarkAppearance(app);
    Animations::setEnabled(false);

    const std::filesystem::path folder = argc > 1 ? argv[1] : "snapshots";
    const std::string filter = argc > 2 ? argv[2] : "";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) {
        std::fprintf(stderr, "cannot create %s: %s\n", folder.c_str(), error.message().c_str());
        return 1;
    }

    // Every picture at 2x and at 1x, where small text and thin strokes are weakest:
    // "name.png" and "name@1x.png".
    constexpr int scales[] = {2, 1};
    int written = 0;
    for (const auto& snapshot : Snapshots::registry()) {
        if (!filter.empty() && snapshot.name.find(filter) == std::string::npos) continue;
        std::unique_ptr<QWidget> view = snapshot.make();
        view->setAttribute(Qt::WA_DontShowOnScreen);
        // An empty size takes the size the view was made at (a window fitted to its content).
        const QSize size = snapshot.size.isEmpty() ? view->size() : snapshot.size;
        view->resize(size);
        view->show(); // lays the view out and gives it a screen
        QCoreApplication::processEvents();

        for (int scale : scales) {
            QImage image(size * scale, QImage::Format_ARGB32_Premultiplied);
            image.setDevicePixelRatio(scale);
            {
                QPainter painter(&image);
                const QRectF all(QPointF(0, 0), QSizeF(size));
                painter.fillRect(all, Surfaces::materialBase());
                GlassBackground{}.paint(painter, all);
            }
            view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
            const auto file = folder / (snapshot.name + (scale == 1 ? "@1x.png" : ".png"));
            if (!image.save(QString::fromStdString(file.string()))) {
                std::fprintf(stderr, "cannot write %s\n", file.c_str());
                return 1;
            }
            ++written;
        }
    }
    std::printf("wrote %d snapshots to %s\n", written, folder.c_str());
    return 0;
}
