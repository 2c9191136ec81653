/*
 * Builds the mixer window's source bar and the two device menus that open from it. A change in the
 * model reaches the bar through signals that all lead to SourceBar::refresh, which reads the model
 * again and sets texts, visibility and geometry. A click goes the other way: the handlers call the
 * model and leave the widgets alone, so the display changes when the model signals back. The menus
 * are filled by free functions, which the pickers receive as callbacks and run at each opening.
 */
#include "UI/Window/TopBar.hpp"

#include "App/AppModel.hpp"
#include "UI/Controls/MiniControls.hpp"
#include "UI/Foundation/Animations.hpp"
#include "UI/Foundation/KeyboardFocus.hpp"
#include "UI/Foundation/MenuLook.hpp"
#include "UI/Foundation/Shadow.hpp"
#include "UI/Foundation/Shapes.hpp"
#include "UI/Foundation/Surfaces.hpp"
#include "UI/Foundation/Theme.hpp"
#include "UI/Foundation/Typography.hpp"
#include "UI/Window/WindowText.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <cmath>

namespace vessik {
namespace {

// sizeHint measures with this style and paintEvent draws with it; both must use the same one, or
// the title no longer fits the room reserved for it.
const TextStyle kMenuLabel{10, FontWeight::semibold, FontDesign::rounded};
const TextStyle kRouting{11, FontWeight::medium, FontDesign::rounded};
const TextStyle kPill{10, FontWeight::semibold, FontDesign::rounded};

// A menu would read "&" as the mark of a shortcut letter; a device name is shown as it is.
QString menuText(QString text) {
    // "R&D Desk" becomes "R&&D Desk", which the menu shows as "R&D Desk" again.
    return text.replace(QLatin1Char('&'), QStringLiteral("&&"));
}

// Adds one device to the menu, which owns the returned action; the caller connects it, since each
// menu does something different with a picked device.
QAction* deviceRow(QMenu& menu, const AudioDeviceInfo& device, bool marked) {
    QAction* action = menu.addAction(menuText(deviceRowText(device)));
    if (marked) action->setIcon(MenuLook::checkmark());
    return action;
}

} // namespace

// The text is not escaped for a menu; deviceRow passes it through menuText for that.
QString deviceRowText(const AudioDeviceInfo& device) {
    return QString::fromStdString(device.name) + QStringLiteral(" \u00B7 ") +
           QString::number(device.outputChannels) + QStringLiteral(" out");
}

// Reads the model once, while the menu is being filled. The rows act later, so their handlers take
// the model as context object, which drops the connections if the model is destroyed first.
void fillSystemOutputMenu(QMenu& menu, AppModel& model) {
    const auto& loopback = model.loopback();
    if (loopback) {
        QAction* route = menu.addAction(
            menuText(QString::fromStdString(loopback->name) + QStringLiteral("  \u00B7  into this mixer")));
        // The mark depends on the routing state and not on a device comparison; when audio is not
        // routed here, the row carries the branch symbol as an offer.
        route->setIcon(model.systemAudioIsRouted() ? MenuLook::checkmark()
                                                   : MenuLook::symbolIcon(Symbol::arrowTriangleBranch));
        QObject::connect(route, &QAction::triggered, &model, [&model] { model.routeSystemAudioToLoopback(); });
        menu.addSeparator();
    }
    const auto& current = model.systemOutput();
    for (const AudioDeviceInfo& device : model.systemOutputCandidates()) {
        // The loopback device already has its own row at the top, so a candidate with the same uid
        // is left out to avoid listing it twice.
        if (loopback && device.uid == loopback->uid) continue;
        QAction* row = deviceRow(menu, device, current && current->uid == device.uid);
        // The device is captured by value: the loop's reference points into the candidate list,
        // which may have changed by the time the row is clicked.
        QObject::connect(row, &QAction::triggered, &model,
                         [&model, device] { model.setSystemOutput(device); });
    }
    menu.addSeparator();
    QAction* rescan = menu.addAction(QStringLiteral("Rescan devices"));
    QObject::connect(rescan, &QAction::triggered, &model, [&model] { model.refreshDevices(); });
}

void fillInterfaceMenu(QMenu& menu, AppModel& model,
                       std::function<void(const std::filesystem::path&)> revealFile) {
    // The selection may be absent, in which case no row is marked. Rows are compared by uid, and
    // the handler below keeps its own copy of that uid.
    const auto& selected = model.selectedOutputUID();
    for (const AudioDeviceInfo& device : model.outputCandidates()) {
        QAction* row = deviceRow(menu, device, selected && *selected == device.uid);
        QObject::connect(row, &QAction::triggered, &model,
                         [&model, uid = device.uid] { model.setSelectedOutputUID(uid); });
    }
    menu.addSeparator();
    QAction* safety = menu.addAction(QStringLiteral("Hold outputs silent until audio plays"));
    safety->setCheckable(true);
    // The state is set before the signal is connected, so filling the menu does not call back into
    // the model; only a later toggle does. The spectrum item below keeps the same order.
    safety->setChecked(model.safetyMuteEnabled());
    QObject::connect(safety, &QAction::toggled, &model,
                     [&model](bool on) { model.setSafetyMuteEnabled(on); });
    QAction* spectrum = menu.addAction(QStringLiteral("Show spectrum analyser"));
    spectrum->setCheckable(true);
    spectrum->setChecked(model.spectrumSettings().isVisible);
    QObject::connect(spectrum, &QAction::toggled, &model, [&model](bool on) {
        // The settings are replaced as a whole, so the handler starts from the model's current
        // ones and changes just the visibility. Copying them when the menu is filled instead could
        // undo a change made in between.
        SpectrumSettings s = model.spectrumSettings();
        s.isVisible = on;
        model.setSpectrumSettings(s);
    });
    menu.addSeparator();
    QObject::connect(menu.addAction(QStringLiteral("Rescan devices")), &QAction::triggered, &model,
                     [&model] { model.refreshDevices(); });
    QObject::connect(menu.addAction(QStringLiteral("Reset mix to defaults")), &QAction::triggered,
                     &model, [&model] { model.resetSettings(); });
    QObject::connect(menu.addAction(QStringLiteral("Reveal settings file")), &QAction::triggered,
                     &model, [&model, revealFile] {
                         // The callback may be empty, and calling an empty std::function throws;
                         // the command then does nothing. The path is asked for at the click, not
                         // when the menu is built.
                         if (revealFile) revealFile(model.settingsFileURL());
                     });
}

// --- DeviceMenuButton ------------------------------------------------------------------------

DeviceMenuButton::DeviceMenuButton(Symbol symbol, QColor color, std::function<void(QMenu&)> fill,
                                   QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol), color_(std::move(color)), fill_(std::move(fill)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The same corner radius as the panel drawn in paintEvent.
    KeyboardFocus::install(this, 6);
    connect(this, &QAbstractButton::clicked, this, &DeviceMenuButton::open);
}

// Adds up the pieces in the order paintEvent lays them out, so a changed gap or symbol size must
// be changed in both. Fractions round up: a symbol of 11, a title of 60.2 and chevrons of 6 give 8
// + 11 + 4 + 60.2 + 4 + 6 + 8 = 101.2, hence 102.
QSize DeviceMenuButton::sizeHint() const {
    const double w = 8 + Icons::width(symbol_, 9) + 4 + Typography::width(kMenuLabel, text()) + 4 +
                     Icons::width(Symbol::chevronUpChevronDown, 7) + 8;
    const double h = 4 + std::max(Typography::lineHeight(kMenuLabel), 9.0) + 4;
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

std::unique_ptr<QMenu> DeviceMenuButton::makeMenu() const {
    auto menu = std::make_unique<QMenu>();
    MenuLook::apply(*menu);
    // Needs a callable fill: there is no check for an empty one here.
    fill_(*menu);
    return menu;
}

void DeviceMenuButton::open() {
    // popup returns while the menu is still open, so a unique_ptr would destroy it at the end of
    // this function. Ownership is released and the menu deletes itself when it closes.
    auto* menu = makeMenu().release();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(mapToGlobal(QPoint(0, height() + 2)));
}

void DeviceMenuButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF r = rect();
    painter.fillPath(Shapes::roundedRect(r, 6), Theme::panelRaised());
    Shapes::innerBorder(painter, r, 6, Theme::hairline());
    // Set after the panel and border are painted, so a press dims only the symbols and the title.
    if (isDown()) painter.setOpacity(0.7);
    double x = 8;
    const double symbolWidth = Icons::width(symbol_, 9);
    Icons::draw(painter, symbol_, QRectF(x, 0, symbolWidth, r.height()), 9, color_);
    x += symbolWidth + 4;
    const double textWidth = Typography::width(kMenuLabel, text());
    Typography::draw(painter, QRectF(x, 0, textWidth + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     text(), kMenuLabel, color_);
    x += textWidth + 4;
    Icons::draw(painter, Symbol::chevronUpChevronDown,
                QRectF(x, 0, Icons::width(Symbol::chevronUpChevronDown, 7), r.height()), 7, color_);
}

// --- SafetyPill ------------------------------------------------------------------------------

SafetyPill::SafetyPill(QWidget* parent) : QAbstractButton(parent), opacity_(new AnimatedValue(this, 1)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setText(QStringLiteral("Held silent"));
    setToolTip(QStringLiteral("Waiting for system audio before opening the outputs, so a reconnected "
                              "interface cannot ring the room. Click to open them now."));
    setCursor(Qt::PointingHandCursor);
    // The shape is computed when asked for, because the pill has no final size yet in its
    // constructor.
    KeyboardFocus::install(this, [this] { return FocusShape::capsule(QRectF(rect())); });
}

QSize SafetyPill::sizeHint() const {
    const double w = 8 + Icons::width(Symbol::speakerSlashFill, 9) + 5 + Typography::width(kPill, text()) + 8;
    const double h = 5 + Typography::lineHeight(kPill) + 5;
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(h))};
}

// Jumps to zero first, since the value still stands at 1 from the start or from the previous fade;
// without the jump there would be nothing to animate.
void SafetyPill::appear() {
    opacity_->jump(0);
    opacity_->animate(1, 0.2, Animations::easeOut());
}

void SafetyPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The fade and the press multiply: pressed halfway through the fade, the pill is drawn at 0.5
    // * 0.7 = 0.35.
    painter.setOpacity(opacity_->value() * (isDown() ? 0.7 : 1.0));
    const QRectF r = rect();
    painter.fillPath(Shapes::capsule(r), withOpacity(Theme::meterAmber(), 0.12));
    Shapes::capsuleInnerBorder(painter, r, withOpacity(Theme::meterAmber(), 0.35));
    const double symbolWidth = Icons::width(Symbol::speakerSlashFill, 9);
    Icons::draw(painter, Symbol::speakerSlashFill, QRectF(8, 0, symbolWidth, r.height()), 9,
                Theme::meterAmber());
    // The 21 is the left margin 8, the gap 5 and the right margin 8, as in sizeHint.
    Typography::draw(painter, QRectF(8 + symbolWidth + 5, 0, r.width() - symbolWidth - 21, r.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text(), kPill, Theme::meterAmber());
}

// --- SourceBar -------------------------------------------------------------------------------

SourceBar::SourceBar(AppModel& model, std::function<void(const std::filesystem::path&)> revealFile,
                     QWidget* parent)
    : QWidget(parent), model_(model) {
    // The bar keeps a reference to the model, so the model must outlive it.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(11, 8, 11, 8);
    row->setSpacing(8);

    // An empty widget that only holds a place in the row; the bar's paintEvent draws the dot, with
    // a glow that reaches beyond these 7 points. The hairline below works the same way.
    dot_ = new QWidget(this);
    dot_->setFixedSize(7, 7);
    dot_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(dot_, 0, Qt::AlignVCenter);

    auto* text = new TextLine(QString(), kRouting, Theme::textSecondary(), this);
    text->setAttribute(Qt::WA_TransparentForMouseEvents);
    text_ = text;
    row->addWidget(text_, 0, Qt::AlignVCenter);
    // Pushes the controls to the right edge; hidden ones take no room in the row.
    row->addStretch(1);

    routeHere_ = new TextButton(QStringLiteral("Route here"), actionTextStyle(), Theme::accent(), this);
    connect(routeHere_, &QAbstractButton::clicked, this, [this] { model_.routeSystemAudioToLoopback(); });
    row->addWidget(routeHere_, 0, Qt::AlignVCenter);

    pill_ = new SafetyPill(this);
    connect(pill_, &QAbstractButton::clicked, this, [this] { model_.openOutputsNow(); });
    row->addWidget(pill_, 0, Qt::AlignVCenter);

    systemPicker_ = new DeviceMenuButton(Symbol::speakerWave2Fill, Theme::textSecondary(),
                                         [this](QMenu& menu) { fillSystemOutputMenu(menu, model_); }, this);
    systemPicker_->setToolTip(QStringLiteral("Where the system sends system audio"));
    row->addWidget(systemPicker_, 0, Qt::AlignVCenter);

    hairline_ = new QWidget(this);
    hairline_->setFixedSize(1, 16);
    hairline_->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(hairline_, 0, Qt::AlignVCenter);

    devicePicker_ = new DeviceMenuButton(
        Symbol::hifispeaker2Fill, Theme::textPrimary(),
        [this, revealFile](QMenu& menu) { fillInterfaceMenu(menu, model_, revealFile); }, this);
    row->addWidget(devicePicker_, 0, Qt::AlignVCenter);

    // The braced list needs one common type, so a signal with other parameters has to be connected
    // separately.
    for (auto signal : {&AppModel::systemOutputChanged, &AppModel::loopbackChanged,
                        &AppModel::isSafetyMutedChanged, &AppModel::outputCandidatesChanged,
                        &AppModel::selectedOutputUIDChanged, &AppModel::systemOutputCandidatesChanged})
        connect(&model_, signal, this, &SourceBar::refresh);
    // Must come last, as refresh uses the child widgets created above.
    refresh();
}

QString SourceBar::routingText() const {
    // The loopback device is tested before its name is read, as it may be absent.
    if (model_.systemAudioIsRouted() && model_.loopback())
        return QStringLiteral("System audio \u2192 ") + QString::fromStdString(model_.loopback()->name);
    return QStringLiteral("System audio is going somewhere else");
}

QColor SourceBar::dotColor() const {
    return model_.systemAudioIsRouted() ? Theme::meterGreen() : Theme::meterAmber();
}

void SourceBar::refresh() {
    // The cast is valid because the constructor puts a TextLine in this plain QWidget pointer.
    static_cast<TextLine*>(text_)->setText(routingText());
    // The offer needs a loopback device to route to, and disappears once audio arrives here.
    routeHere_->setVisible(!model_.systemAudioIsRouted() && model_.loopback().has_value());
    const bool showPill = model_.isSafetyMuted();
    // Tested before setVisible changes the answer, so the fade runs only when the pill goes from
    // hidden to shown, not at each refresh during a hold.
    if (showPill && pill_->isHidden()) pill_->appear();
    pill_->setVisible(showPill);
    const auto& out = model_.systemOutput();
    systemPicker_->setText(out ? QString::fromStdString(out->name) : QStringLiteral("Unknown"));
    const auto selected = model_.selectedOutput();
    devicePicker_->setText(selected ? QString::fromStdString(selected->name) : QStringLiteral("No device"));
    systemPicker_->updateGeometry();
    devicePicker_->updateGeometry();
    // The dot is painted by the bar itself, so updating the children would not recolour it.
    update();
}

QSize SourceBar::sizeHint() const {
    // The width hint is fixed, so long device names do not widen it; the height follows the row.
    return {400, layout()->sizeHint().height()};
}

void SourceBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    WellBackground{7}.paint(painter, rect());
    const QColor color = dotColor();
    const QRectF dot = dot_->geometry();
    // The glow goes down first, so that the solid dot covers its centre.
    Shadow::draw(painter, {dot, 3.5}, withOpacity(color, 0.7), 4);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(dot);
    painter.fillRect(hairline_->geometry(), Theme::hairline());
}

} // namespace vessik
