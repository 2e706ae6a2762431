// lumitravex: the program. One instance per user and display; both roles; a window, a tray icon and one
// shutdown for every way it can end.
#include <signal.h>

#include <QApplication>
#include <QIcon>
#include <QLatin1String>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/app_delegate.h"
#include "app/command_line.h"
#include "app/single_instance.h"
#include "app/stop_signals.h"
#include "app/system_parts.h"
#include "core/probe/frame_times_file.h"
#include "platform/display/run_loop.h"
#include "platform/log/log.h"
#include "platform/queue/main_queue.h"
#include "ui/queue/qt_main_queue.h"
#include "ui/queue/qt_run_loop.h"

namespace {

using namespace lumi;

// For the end that Qt does not announce: when the X server goes away Qt leaves through exit(), on the GUI
// thread, with its event loop gone; exit() still runs this.
app::AppDelegate* gDelegate = nullptr;
ui::QtMainQueue* gQueue = nullptr;
app::SingleInstance* gInstance = nullptr;

// The shutdown without Qt's loop: the main queue's tasks run here until the byes have left.
void shutdownWithoutLoop() {
    if (!gDelegate || !gQueue || !gQueue->isCurrent()) return;
    auto* delegate = std::exchange(gDelegate, nullptr);
    gQueue->divert();
    bool finished = false;
    delegate->shutdown([&finished] { finished = true; });
    if (!gQueue->drainUntil([&finished] { return finished; }, std::chrono::seconds(3)))
        platform::Log::session().warn("the shutdown did not finish within 3 s; leaving without it");
}

// When the X server goes away Qt says so, then calls exit(1) at once: exit() would run the static
// destructors while the capture and encode threads still work. The shutdown runs here instead, first,
// and the process leaves without the destructors (the X server is gone; nothing is left to undo there).
QtMessageHandler gQtHandler = nullptr;
void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (gQtHandler) gQtHandler(type, context, text);
    if (type != QtWarningMsg || !text.contains(QLatin1String("X11 connection broke"))) return;
    platform::Log::session().error("the X server went away: shutting down");
    shutdownWithoutLoop();
    // The destructors do not run on this way out: the next launch must not find our lock and socket.
    if (gInstance) gInstance->release();
    platform::Log::session().info("Lumitravex ends");
    std::fflush(nullptr);
    std::_Exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    // Answered before Qt starts, so it works without a display (package checks, scripts).
    const auto command = app::CommandLine::parse(std::vector<std::string>(argv + 1, argv + argc));
    switch (command.action) {
        case app::CommandLine::Action::help:
            std::fputs(app::CommandLine::usage(), stdout);
            return 0;
        case app::CommandLine::Action::version:
            std::printf("lumitravex %s\n", LUMI_VERSION);
            return 0;
        case app::CommandLine::Action::mistake:
            std::fprintf(stderr, "lumitravex: %s\n%s", command.mistake.c_str(), app::CommandLine::usage());
            return 2;
        case app::CommandLine::Action::run:
            break;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName("Lumitravex");
    QApplication::setDesktopFileName("lumitravex");
    // Every window, the guide and the settings as much as the main one, carries the program's icon from
    // the icon theme; a relocatable folder keeps it beside the program, where no theme is looked for.
    QIcon::setFallbackSearchPaths(QIcon::fallbackSearchPaths() << QApplication::applicationDirPath() +
                                                                      "/../share/icons/hicolor/128x128/apps");
    QApplication::setWindowIcon(QIcon::fromTheme("lumitravex"));
    // The program keeps running with its tray icon when every window is closed.
    QApplication::setQuitOnLastWindowClosed(false);

    const QStringList arguments = QApplication::arguments();
    app::AppDelegate::Options options;
    options.demo = arguments.contains("--demo");
    options.launchedAtLogin = arguments.contains("--launched-at-login");

    // A second launch on this display hands over and leaves before touching the port or the displays.
    const char* display = std::getenv("DISPLAY");
    const std::string folder = app::SingleInstance::runtimeFolder();
    const std::string name = app::SingleInstance::name(display ? display : "");
    auto instance = app::SingleInstance::acquire(folder, name);
    if (!instance) {
        const bool handed = app::SingleInstance::handOver(folder, name, arguments.mid(1));
        platform::Log::session().info("Lumitravex already runs on this display: {}",
                                      handed ? "asked it to show its window" : "it did not answer");
        return 0;
    }
    // Development switch for the pair latency benchmark: one line per picture drawn by the receiver role.
    if (const auto at = arguments.indexOf("--frame-times"); at >= 0 && at + 1 < arguments.size()) {
        if (auto error = core::writeFrameTimesTo(arguments[at + 1].toStdString())) {
            std::fprintf(stderr, "lumitravex: %s\n", error->c_str());
            return 2;
        }
    }

    auto queue = ui::QtMainQueue::make();
    platform::MainQueue::install(queue);
    // Display creation waits up to 11 s on this thread: its slices keep the windows and the main queue going.
    platform::RunLoop::install(std::make_shared<ui::QtRunLoop>());
    gQueue = queue.get();

    app::AppDelegate* delegate = nullptr;
    app::SystemParts system(argc, argv, queue);
    app::AppDelegate appDelegate(options, system.parts(delegate));
    delegate = &appDelegate;
    gDelegate = &appDelegate;
    std::atexit(&shutdownWithoutLoop);
    gInstance = instance.get();
    gQtHandler = qInstallMessageHandler(&onQtMessage);

    auto stopSignals = app::StopSignals::install([&](int) { appDelegate.quit(); });
    instance->listen([&](const QStringList&) { appDelegate.reopen(); });
    // The session's end (or anything else that ends the loop) runs the shutdown too.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&] {
        if (!appDelegate.shutDown()) shutdownWithoutLoop();
    });

    appDelegate.launch();
    application.exec();
    gDelegate = nullptr;
    gInstance = nullptr;
    platform::Log::session().info("Lumitravex ends");
    return 0;
}
