#pragma once

#include "App/Binding.hpp"
#include "Audio/FXDeviceSettings.hpp"

#include <QWidget>

namespace vessik {

class MeterModel;
class RV4MainRow;
class RV4Programmer;

// The body of the RV4 reverb's front panel, inside its rack frame: the main row, and while the
// device is open the rule and the remote programmer under it. It keeps no state of its own:
// every control reads the device record and writes the whole record back through `device`.
class RV4Panel : public QWidget {
    Q_OBJECT

public:
    static constexpr double kRuleHeight = 2;

    RV4Panel(Binding<FXDeviceSettings> device, MeterModel& meters, QWidget* parent = nullptr);

    // 3 while the programmer is open, else 1.
    int units() const;

    RV4MainRow* mainRow() const { return mainRow_; }
    RV4Programmer* programmer() const { return programmer_; }

    QSize sizeHint() const override;

    // Called after the record changed elsewhere (the model published).
    void refresh();

Q_SIGNALS:
    // A control wrote the device record.
    void edited();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutChildren();

    Binding<FXDeviceSettings> device_;
    RV4MainRow* mainRow_;
    RV4Programmer* programmer_;
};

} // namespace vessik
