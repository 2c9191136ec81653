#pragma once

#include <QAbstractButton>
#include <QStringList>
#include <QWidget>
#include <vector>

namespace vessik {

class AccessibleText;
class AppModel;

// The bar pinned to the window's bottom edge: whether the engine runs, and its sample rate,
// buffer and source count while it has a sample rate. At its trailing end sits the button
// that fits the window to its content (the desktop's title bar has no toolbar of ours).
class FooterBar : public QWidget {
    Q_OBJECT

public:
    explicit FooterBar(AppModel& model, QWidget* parent = nullptr);

    // The row's texts in order: the chip's title, then the figures when the rate is above 0.
    static QStringList items(bool ready, double sampleRate, int bufferFrames, int sourceCount);
    QStringList items() const;

    QAbstractButton* fitButton() const { return fit_; }
    void setCanFit(bool canFit);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

Q_SIGNALS:
    void fitRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Where each item of the row is drawn, in order.
    std::vector<QRectF> itemRects(const QStringList& list) const;
    // Repaints, and offers the row's texts to accessibility clients where they are drawn.
    void refresh();

    AppModel& model_;
    QAbstractButton* fit_;
    std::vector<AccessibleText*> texts_;
};

} // namespace vessik
