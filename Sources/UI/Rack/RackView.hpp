#pragma once

#include "Audio/FXDeviceSettings.hpp"
#include "Audio/UUID.hpp"

#include <QImage>
#include <QString>
#include <QWidget>
#include <vector>

class QMenu;
class QVBoxLayout;

namespace vessik {

class AnimatedValue;
class AppModel;
class FXLadder;
class RackEars;

// The menu entry of a device kind: "DL1 Delay Line  ·  1U".
QString addMenuTitle(FXDeviceKind kind);
int addMenuUnits(FXDeviceKind kind);

// A perforated rail of the bay: 15 points wide, three holes per rack unit. Its bottom corner
// on the cabinet's outer edge follows the cabinet's rounded corner.
class RackRail : public QWidget {
    Q_OBJECT

public:
    enum class Side { left, right };
    static constexpr double kWidth = 15;
    static constexpr double kCabinetCornerRadius = 6;
    explicit RackRail(Side side, QWidget* parent = nullptr);

    // The hole centres of a rail `height` points tall.
    static std::vector<double> holeCentres(double height);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Side side_;
};

// The effects rack: a header with the title, the device count, the add menu (shown while
// the pointer is over the header and the rack has room) and the return meter; under it the
// bay, the devices of the chain in order between two rails, or an empty placeholder.
//
// Panels are kept per device id (a duplicated id still gets a panel per entry), so a move
// swaps two panels and each keeps its own state; every change of the chain gives each panel
// its device's new position. Removed panels go with deleteLater, since the remove control
// is inside the panel it removes.
//
// The widget is the cabinet grown by kShadowMargin on every side, so its shadow is drawn.
class RackView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kShadowMargin = 12;
    static constexpr double kHeaderHeight = 24;

    explicit RackView(AppModel& model, QWidget* parent = nullptr);
    ~RackView() override;

    QString countText() const;
    // The panels in chain order (none while the chain is empty).
    std::vector<RackEars*> panels() const;
    QWidget* header() const { return header_; }
    QWidget* emptyBay() const { return empty_; }
    QWidget* addButton() const { return addButton_; }
    QMenu* addMenu() const { return menu_; }
    bool isHoveringHeader() const { return hoveringHeader_; }
    // The add button's drawn opacity and whether it takes clicks.
    double addButtonOpacity() const;
    bool addButtonTakesClicks() const;
    FXLadder* returnMeter() const { return ladder_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    class ShadowPiece;
    struct Mounted {
        UUID id;
        int occurrence; // how many earlier entries share the id
        FXDeviceKind kind;
        RackEars* panel;
    };

    void syncChain();
    void setHoveringHeader(bool hovering);
    void updateAddButton();

    AppModel& model_;
    QWidget* cabinet_;
    QWidget* header_;
    QWidget* addButton_;
    AnimatedValue* addOpacity_;
    QMenu* menu_;
    FXLadder* ladder_;
    QWidget* column_;
    QVBoxLayout* columnLayout_;
    QWidget* empty_;
    QWidget* outline_;
    std::vector<Mounted> mounted_;
    QRect cabinetRect() const;
    // The picture of shadow piece `piece` at `dpr`, made at that ratio and marked as 1.
    const QImage& shadowPiece(int piece, double dpr);

    std::vector<QWidget*> shadows_;
    std::vector<QImage> shadowImages_;
    QSize shadowSize_;
    double shadowRatio_ = 0;
    bool hoveringHeader_ = false;
    bool pickedByKeys_ = false; // the last input on the add menu was a key
    bool addingByKeys_ = false; // while the model adds the device the keys picked
};

} // namespace vessik
