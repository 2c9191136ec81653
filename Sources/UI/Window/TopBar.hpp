#pragma once

#include "Audio/CoreAudioSupport.hpp"
#include "UI/Foundation/Icons.hpp"

#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>

class QMenu;

namespace vessik {

class AnimatedValue;
class AppModel;
class TextButton;

// A device as a menu row shows it: "Studio · 8 out".
QString deviceRowText(const AudioDeviceInfo& device);

// Fills the menu of the system's output device: the loopback row first (when there is a
// loopback device), then every other possible output, then "Rescan devices".
void fillSystemOutputMenu(QMenu& menu, AppModel& model);
// Fills the menu of the interface the mixer plays through, with the mixer's toggles and
// maintenance commands.
void fillInterfaceMenu(QMenu& menu, AppModel& model,
                       std::function<void(const std::filesystem::path&)> revealFile);

// The label of a device menu: a symbol, the device name on one line, and the chevrons; it
// opens the menu that `fill` builds afresh each time, so the rows are always current.
class DeviceMenuButton : public QAbstractButton {
    Q_OBJECT

public:
    DeviceMenuButton(Symbol symbol, QColor color, std::function<void(QMenu&)> fill,
                     QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // The menu as it would open now; for tests.
    std::unique_ptr<QMenu> makeMenu() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void open();

    Symbol symbol_;
    QColor color_;
    std::function<void(QMenu&)> fill_;
};

// "Held silent": shown while the safety mute holds the outputs; a click opens them now.
class SafetyPill : public QAbstractButton {
    Q_OBJECT

public:
    explicit SafetyPill(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // Fades in when it appears.
    void appear();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AnimatedValue* opacity_;
};

// The top bar: whether the system's audio comes into the mixer, the offer to route it here,
// the safety pill and the two device menus. It keeps no state; every control calls the model.
class SourceBar : public QWidget {
    Q_OBJECT

public:
    SourceBar(AppModel& model, std::function<void(const std::filesystem::path&)> revealFile,
              QWidget* parent = nullptr);

    QString routingText() const;
    QColor dotColor() const;
    TextButton* routeHereButton() const { return routeHere_; }
    SafetyPill* safetyPill() const { return pill_; }
    DeviceMenuButton* systemOutputPicker() const { return systemPicker_; }
    DeviceMenuButton* devicePicker() const { return devicePicker_; }

    // Follows the model's properties that the bar shows.
    void refresh();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AppModel& model_;
    QWidget* dot_;
    QWidget* text_;
    TextButton* routeHere_;
    SafetyPill* pill_;
    DeviceMenuButton* systemPicker_;
    QWidget* hairline_;
    DeviceMenuButton* devicePicker_;
};

} // namespace vessik
