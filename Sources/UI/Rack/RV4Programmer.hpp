#pragma once

#include "App/Binding.hpp"
#include "Audio/FXDeviceSettings.hpp"
#include "UI/Rack/FXPages.hpp"

#include <QRectF>
#include <QWidget>
#include <array>

class QPainter;

namespace vessik {

class FXGraph;
class Knob;
class RackButton;

// The RV4 panel's lower panel: the branding plate with the page selector, a column of knobs,
// the LCD with its two columns of rows and the time plot, and a second column of knobs. The
// page shown is the device's `editPage`.
class RV4Programmer : public QWidget {
    Q_OBJECT

public:
    static constexpr double kHeight = 158;
    static constexpr double kRowWidth = 84;
    // Text that does not fit its row shrinks this far before it is cut.
    static constexpr double kMinimumTextScale = 0.7;

    struct LCDRow {
        QString name, value;
        bool active = true;
        bool operator==(const LCDRow&) const = default;
    };
    static std::array<LCDRow, 4> rows(const FXPages::Column& column, const FXParameters& p);
    static FXEditPage nextPage(FXEditPage page);
    static QString pageTitle(FXEditPage page); // "Reverb", "Eq", "Gate"

    explicit RV4Programmer(Binding<FXDeviceSettings> device, QWidget* parent = nullptr);

    FXGraph* graph() const { return graph_; }
    // The rectangle of the LCD row `row` of the left (or right) column, for tests.
    QRectF rowRect(bool left, int row) const;

    // Called after the record changed elsewhere: rebuilds the knobs when the page changed.
    void refresh();

Q_SIGNALS:
    void edited();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    FXDeviceSettings settings() const { return device_.get(); }
    void write(const FXDeviceSettings& settings);
    void buildKnobs(FXEditPage page);
    void layoutChildren();
    void paintFace(QPainter& painter) const;

    Binding<FXDeviceSettings> device_;
    FXEditPage knobPage_ = FXEditPage::reverb;
    std::array<RackButton*, 3> pages_{};
    RackButton* editMode_;
    std::array<Knob*, 8> knobs_{}; // left column top to bottom, then the right
    FXGraph* graph_;

    QRectF branding_, display_, title_, subtitle_;
    std::array<QRectF, 4> leftRows_{}, rightRows_{};
};

} // namespace vessik
