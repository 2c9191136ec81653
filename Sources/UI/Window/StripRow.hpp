#pragma once

#include "UI/Window/WindowLayout.hpp"

#include <QWidget>
#include <vector>

namespace vessik {

class AppModel;
class ChannelStrip;
class SourceStrip;

// The row of strips: one per source, a hairline, the two output pairs. Its width follows the
// strip widths; the column it sits in scrolls it sideways when it is wider.
class StripRow : public QWidget {
    Q_OBJECT

public:
    // The strips' panels cast shadows past the row's content; the row keeps this much room
    // around it, left, right and below.
    static constexpr int kMargin = 10;

    explicit StripRow(AppModel& model, QWidget* parent = nullptr);

    void setRowWidth(double rowWidth);
    WindowLayout::StripWidths widths() const;
    // The height of the strips and their column headers, margins excluded.
    double contentHeight() const;

    const std::vector<SourceStrip*>& sourceStrips() const { return sources_; }
    const std::vector<ChannelStrip*>& pairStrips() const { return pairs_; }
    // The column labels in order, an empty text for a column without one.
    std::vector<QString> columnLabels() const;

Q_SIGNALS:
    void heightChanged();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void place();
    void updateSystemStrip();
    void refreshSettings();

    AppModel& model_;
    double rowWidth_ = 0;
    std::vector<SourceStrip*> sources_;
    std::vector<ChannelStrip*> pairs_;
    double hairlineX_ = 0;
    double height_ = 0;
};

} // namespace vessik
