#pragma once

class QWidget;

namespace vessik::Layers {

// Draws `widget` with everything in it as one layer at `opacity`; 1 removes the layer.
//
// The trap: Qt never paints beneath an opaque widget (Qt::WA_OpaquePaintEvent), even where a
// translucent layer lets what lies beneath show through, so the old picture stays there and
// each repaint lays the layer over it again. While a layer is on, no widget inside it is
// opaque, including those created or shown later; each becomes opaque again when it goes.
void setOpacity(QWidget* widget, double opacity);

// The opacity of the layer `widget` has of its own (1 when none).
double opacity(const QWidget* widget);

// Whether `widget` lies inside a translucent layer (its own included): a widget that makes
// itself opaque while it paints asks this first.
bool insideTranslucentLayer(const QWidget* widget);

} // namespace vessik::Layers
