/*
 * Carries signals out of the handler, where hardly anything may be called, to slots run by the
 * event loop, over one process-wide pipe that outlives each bridge.
 */
#include "Main/SignalBridge.hpp"

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace vessik {
namespace {

int pipeFds[2] = {-1, -1};
std::vector<int> handled;

void onSignal(int number) {
    // write() may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const auto written = ::write(pipeFds[1], &byte, 1);
    errno = saved;
}

} // namespace

SignalBridge::SignalBridge(std::initializer_list<int> numbers, QObject* parent) : QObject(parent) {
    // Non-blocking at both ends: a full pipe drops a byte instead of hanging the handler, and
    // drain() stops once it is empty. On failure no handler is installed.
    if (pipeFds[0] < 0 && ::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    notifier_ = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &SignalBridge::drain);
    for (int number : numbers) {
        struct sigaction action {};
        action.sa_handler = onSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(number, &action, nullptr);
        handled.push_back(number);
    }
}

SignalBridge::~SignalBridge() {
    for (int number : handled) ::signal(number, SIG_DFL);
    handled.clear();
}

void SignalBridge::drain() {
    unsigned char byte = 0;
    while (::read(pipeFds[0], &byte, 1) == 1) Q_EMIT received(byte);
}

} // namespace vessik
