/*
 * Carries stop signals into the event loop through a pipe: the handler writes one byte, the
 * notifier wakes the loop, and the loop drains the pipe into onSignal_. The handler finds the
 * write end in a process-wide atomic, so install stores it before setting the handlers and the
 * destructor restores the default actions before withdrawing it.
 */
#include "app/stop_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/log/log.h"

namespace lumi::app {

namespace {

std::atomic<int> gWriteEnd{-1};
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

extern "C" void onStopSignal(int signal) {
    // write may change errno, which the interrupted code may be about to read.
    const int saved = errno;
    const int fd = gWriteEnd.load();
    if (fd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);  // a full pipe already holds a stop
    }
    errno = saved;
}

}  // namespace

std::unique_ptr<StopSignals> StopSignals::install(std::function<void(int)> onSignal) {
    int fds[2];
    // Non-blocking at both ends: the handler never waits on a full pipe, and the draining loop
    // stops when the pipe is empty.
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
        platform::Log::session().error("cannot create the signal pipe: errno {}", errno);
        return nullptr;
    }
    std::unique_ptr<StopSignals> stop(new StopSignals());
    stop->read_ = platform::UniqueFd(fds[0]);
    stop->write_ = platform::UniqueFd(fds[1]);
    stop->onSignal_ = std::move(onSignal);
    gWriteEnd = stop->write_.get();
    stop->notifier_ = std::make_unique<QSocketNotifier>(stop->read_.get(), QSocketNotifier::Read);
    // raw points at the heap object, so it stays valid when the returned unique_ptr is moved.
    QObject::connect(stop->notifier_.get(), &QSocketNotifier::activated, stop->notifier_.get(),
                     [raw = stop.get()] {
                         unsigned char byte = 0;
                         while (::read(raw->read_.get(), &byte, 1) == 1) {
                             platform::Log::session().info("signal {} received: quitting", int(byte));
                             if (raw->onSignal_) raw->onSignal_(byte);
                         }
                     });
    struct sigaction action = {};
    action.sa_handler = &onStopSignal;
    sigemptyset(&action.sa_mask);
    // System calls that can be restarted resume after the handler instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (int s : kSignals) ::sigaction(s, &action, nullptr);
    // Signals blocked by whoever started us would never arrive.
    sigset_t set;
    // The mask belongs to the calling thread; threads it starts later inherit it.
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return stop;
}

StopSignals::~StopSignals() {
    struct sigaction action = {};
    // From here on a stop signal ends the process at once.
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int s : kSignals) ::sigaction(s, &action, nullptr);
    gWriteEnd = -1;
}

}  // namespace lumi::app
