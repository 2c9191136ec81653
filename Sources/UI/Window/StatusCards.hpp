#pragma once

#include "UI/Foundation/Icons.hpp"

#include <QColor>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace vessik {

class AppModel;
class Scheduler;
class TextButton;
class TimerHandle;

// Card surfaces are drawn by the parent column behind the card, so their shadows can fall
// into the spacing around it: this is the corner radius of the panel a card stands on.
inline constexpr const char* kPanelRadiusProperty = "vessikPanelRadius";

// A card that says why the mixer is not running: an icon, a title, a message wrapped over as
// many lines as it needs, and optionally one action.
class MessageCard : public QWidget {
    Q_OBJECT

public:
    MessageCard(Symbol icon, QColor tint, QString title, QString message,
                std::optional<QString> actionTitle, std::function<void()> action,
                QWidget* parent = nullptr);

    const QString& title() const { return title_; }
    const QString& message() const { return message_; }
    TextButton* actionButton() const { return button_; } // absent without title or action
    // Where the icon is drawn; it stays at the top however tall the message wraps.
    QRectF iconRect() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double textLeft() const;
    double textWidth(double width) const;

    Symbol icon_;
    QColor tint_;
    QString title_, message_;
    std::function<void()> action_;
    TextButton* button_ = nullptr;
};

// The guide shown while the loopback device is missing: what it is for, the command that
// creates it (copied on request), and a rescan.
class LoopbackSetupCard : public QWidget {
    Q_OBJECT

public:
    static constexpr double kCopiedSeconds = 1.6;

    LoopbackSetupCard(AppModel& model, Scheduler& scheduler, QWidget* parent = nullptr);
    ~LoopbackSetupCard() override;

    const QString& command() const { return command_; }
    bool copied() const { return copied_; }
    TextButton* copyButton() const { return copy_; }
    TextButton* rescanButton() const { return rescan_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static QString explanation();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Geometry {
        QRectF titleRow, explanation, commandWell, commandText;
        double height = 0;
    };
    Geometry geometry(double width) const;
    void copy();
    void setCopied(bool copied);

    AppModel& model_;
    Scheduler& scheduler_;
    QString command_;
    bool copied_ = false;
    TextButton* copy_;
    TextButton* rescan_;
    std::vector<std::unique_ptr<TimerHandle>> resets_;
};

} // namespace vessik
