#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace vessik {

// The symbols the views show, by the meaning of the system symbol each stands for. Every
// symbol is drawn here, as vector paths, so it scales with the text beside it.
enum class Symbol {
    waveform,                    // "waveform"
    sliders,                     // "slider.horizontal.3"
    chevronUp,                   // "chevron.up"
    chevronDown,                 // "chevron.down"
    chevronRight,                // "chevron.right"
    xmark,                       // "xmark"
    arrowTriangleBranch,         // "arrow.triangle.branch"
    speakerSlashFill,            // "speaker.slash.fill"
    speakerWave2Fill,            // "speaker.wave.2.fill"
    hifispeaker2Fill,            // "hifispeaker.2.fill"
    hifispeakerAndHomepodFill,   // "hifispeaker.and.homepod.fill"
    chevronUpChevronDown,        // "chevron.up.chevron.down"
    checkmark,                   // "checkmark"
    exclamationmarkTriangleFill, // "exclamationmark.triangle.fill"
    rectangleCompressVertical,   // "rectangle.compress.vertical"
    power,                       // "power"
    powerCircle,                 // "power.circle"
    plusCircleFill,              // "plus.circle.fill"
};

namespace Icons {

// Draws `symbol` centred in `rect`, as tall as `size` points, in the weight of bold text
// when `bold` is set.
void draw(QPainter& painter, Symbol symbol, const QRectF& rect, double size, const QColor& color,
          bool bold = false);
// The width the symbol takes at `size`.
double width(Symbol symbol, double size);

} // namespace Icons
} // namespace vessik
