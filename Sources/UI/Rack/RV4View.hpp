#pragma once

#include "App/Binding.hpp"
#include "Audio/FXDeviceSettings.hpp"

#include <QWidget>

class QGraphicsOpacityEffect;
class QVariantAnimation;

namespace vessik {

class MeterModel;
class RV4MainRow;
class RV4Programmer;

// The front panel of an RV4 reverb device in the rack: one unit folded (the main row), three
// open (the main row, a rule and the remote programmer). It keeps no state of its own: every
// control reads the device record and writes the whole record back through `device`.
class RV4View : public QWidget {
    Q_OBJECT

public:
    static constexpr double kUnitHeight = 80;
    static constexpr double kRuleHeight = 2;
    static constexpr double kBypassedOpacity = 0.45;
    static constexpr double kFoldSeconds = 0.16;

    RV4View(Binding<FXDeviceSettings> device, int index, MeterModel& meters,
            QWidget* parent = nullptr);

    int index() const { return index_; }
    // 3 while the programmer is open, else 1.
    int units() const;
    // The opacity the content is drawn at: dimmed while the device is bypassed.
    double contentOpacity() const;

    RV4MainRow* mainRow() const { return mainRow_; }
    RV4Programmer* programmer() const { return programmer_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Called after the record changed elsewhere (the model published).
    void refresh();

Q_SIGNALS:
    // A control wrote the device record.
    void edited();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    FXDeviceSettings settings() const { return device_.get(); }
    void layoutChildren();
    void followRecord(bool animated);

    Binding<FXDeviceSettings> device_;
    int index_;
    QWidget* content_;
    RV4MainRow* mainRow_;
    RV4Programmer* programmer_;
    QGraphicsOpacityEffect* dimming_;
    QVariantAnimation* fold_;
    bool expanded_;
};

} // namespace vessik
