#pragma once

#include <QObject>
#include <initializer_list>

class QSocketNotifier;

namespace vessik {

// Turns termination signals into a Qt signal on the main thread. The handler only writes the
// signal's number into a pipe; everything else happens when the event loop reads it.
class SignalBridge : public QObject {
    Q_OBJECT

public:
    explicit SignalBridge(std::initializer_list<int> numbers, QObject* parent = nullptr);
    ~SignalBridge() override;

Q_SIGNALS:
    void received(int signal);

private:
    void drain();

    QSocketNotifier* notifier_ = nullptr;
};

} // namespace vessik
