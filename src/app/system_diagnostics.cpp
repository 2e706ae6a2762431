/*
 * Gathers facts about the machine, the program and its controllers for a diagnostic report, and
 * supplies the actions that show or deliver it. seams hands these out as callbacks that ask for
 * the context at each call, and facts then reads the controllers directly. The hardware encoder
 * checks run ahead on a queue of their own, and facts takes their results as they stand. Parsing
 * works on text passed in, apart from the code that reads the system's files.
 */
#include "app/system_diagnostics.h"

#include <sys/utsname.h>

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProcess>
#include <QScreen>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>

#include "build_commit.h"
#include "core/video/codec_support.h"
#include "platform/fs/app_paths.h"
#include "platform/fs/atomic_file.h"
#include "platform/install/running_program.h"
#include "platform/log/log.h"
#include "platform/queue/serial_queue.h"
#include "platform/system/system_info.h"

#ifndef LUMI_VERSION
#define LUMI_VERSION ""
#endif

namespace lumi::app::SystemDiagnostics {

namespace {

namespace fs = std::filesystem;
using platform::Log;

// The package the program is shipped in.
constexpr std::string_view kPackage = "lumitravex";

// A file that cannot be opened gives an empty text, just like an empty file. Longer content is cut
// at the limit, by default 4 << 20 = 4,194,304 bytes, without any sign to the caller.
std::string readText(const fs::path& path, std::size_t limit = 4u << 20) {
    // In chunks, up to the limit: only what the file holds is allocated (files of /proc report no size).
    std::ifstream in(path, std::ios::binary);
    std::string text;
    std::array<char, 64 * 1024> chunk;
    while (in && text.size() < limit) {
        // The request shrinks near the limit: with 100,000 bytes allowed, the first read asks for
        // 65,536 and the second for 34,464.
        in.read(chunk.data(), static_cast<std::streamsize>(std::min(chunk.size(), limit - text.size())));
        // The last, short read puts the stream in a failed state but still delivers bytes, so
        // gcount is appended before the loop tests the stream.
        text.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

// The result points into the caller's text and must not outlive it. A carriage return is dropped
// only at the end, where a CRLF line leaves one.
std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::string processor() {
    utsname u{};
    const std::string machine = ::uname(&u) == 0 ? u.machine : "";
    // processorLabel stops at the first model name, so the read is limited to the start of a file
    // that repeats it for each core.
    return processorLabel(machine, readText("/proc/cpuinfo", 64 * 1024));
}

// Where the program came from, for the signature line: the Debian package when dpkg lists this very file.
DiagnosticTexts::Origin origin(const platform::RunningProgram& program) {
    DiagnosticTexts::Origin o;
    // A bundled program, or one not classed as system, gets an empty origin and no dpkg file is
    // read.
    if (!program.bundle.empty() || program.unbundled != platform::RunningProgram::Unbundled::system) return o;
    const std::string list = readText(fs::path("/var/lib/dpkg/info") / (std::string(kPackage) + ".list"));
    if (!listNames(list, program.executable.string())) return o;
    o.package = std::string(kPackage);
    // The status file describes every package dpkg knows, so its limit is raised to 64 MiB. If no
    // installed version is found, the package is still named.
    o.packageVersion = installedVersion(readText("/var/lib/dpkg/status", 64u << 20), kPackage);
    return o;
}

std::vector<ScreenFacts> screens() {
    std::vector<ScreenFacts> out;
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        // Qt gives the geometry in device-independent pixels, so the ratio is kept beside it: 1920
        // x 1080 at ratio 2 is 3840 x 2160 on the panel.
        out.push_back({screen->name().toStdString(), static_cast<double>(g.width()),
                       static_cast<double>(g.height()), screen->devicePixelRatio()});
    }
    return out;
}

void alert(const std::string& message, const std::string& informative) {
    QMessageBox box(QMessageBox::Information, "Lumitravex", QString::fromStdString(message), QMessageBox::Ok);
    box.setInformativeText(QString::fromStdString(informative));
    box.setDefaultButton(QMessageBox::Ok);
    box.setAccessibleName(QString::fromStdString(message));
    box.raise();
    box.activateWindow();
    // exec blocks the caller until the box is closed but runs a nested event loop, so other GUI
    // work goes on and state read before the call may be out of date after it.
    box.exec();
}

void setClipboard(const std::string& text) {
    if (auto* clipboard = QGuiApplication::clipboard()) {
        clipboard->clear();
        clipboard->setText(QString::fromStdString(text));
    }
}

// The opener is started detached and not waited for, so only a failure to start is noticed here,
// not one of its own later on.
void openFolder(const fs::path& folder) {
    const QString opener = QStandardPaths::findExecutable("xdg-open");
    if (opener.isEmpty()) {
        Log::session().warn("report: no file manager to show {} (xdg-open is missing)", folder.string());
        return;
    }
    // The folder is one argument of the program itself; no shell reads it.
    if (!QProcess::startDetached(opener, {QString::fromStdString(folder.string())}))
        Log::session().warn("report: could not start xdg-open for {}", folder.string());
}

}  // namespace

// Machine "x86_64" with a line "model name : Example CPU" gives "x86_64 Example CPU". Where
// cpuinfo has no such line the machine stands alone, and an empty machine becomes "?".
std::string processorLabel(std::string_view machine, std::string_view cpuinfo) {
    std::string label(machine.empty() ? "?" : machine);
    std::istringstream lines{std::string(cpuinfo)};
    std::string line;
    while (std::getline(lines, line)) {
        const auto colon = line.find(':');
        // The key is padded with a tab before the colon, so it is trimmed before the comparison.
        // Only the first colon splits the line; later ones stay in the model.
        if (colon == std::string::npos || trim(std::string_view(line).substr(0, colon)) != "model name")
            continue;
        const auto model = trim(std::string_view(line).substr(colon + 1));
        if (!model.empty()) label += " " + std::string(model);
        break;
    }
    return label;
}

std::optional<std::string> installedVersion(std::string_view status, std::string_view package) {
    // Stanzas separated by blank lines; the package's own has "Package:", "Status:" and "Version:".
    std::istringstream lines{std::string(status)};
    std::string line;
    bool ours = false, installed = false;
    std::optional<std::string> version;
    // Closes a stanza: returns its version if it was the wanted, installed package, else clears
    // all three values so that none leaks into the next stanza.
    auto finish = [&]() -> std::optional<std::string> {
        if (ours && installed && version) return version;
        ours = installed = false;
        version.reset();
        return std::nullopt;
    };
    while (std::getline(lines, line)) {
        const std::string_view l = trim(line);
        if (l.empty()) {
            if (auto v = finish()) return v;
            continue;
        }
        // The whole name is compared, so a package that merely starts with the wanted name does
        // not match.
        if (l.rfind("Package:", 0) == 0) ours = trim(l.substr(8)) == package;
        // The leading space matters: "install ok installed" passes, while "purge ok not-installed"
        // and "install ok half-installed" do not.
        if (l.rfind("Status:", 0) == 0) installed = trim(l.substr(7)).ends_with(" installed");
        if (l.rfind("Version:", 0) == 0) version = std::string(trim(l.substr(8)));
    }
    // The last stanza may end without a blank line, so it is closed here.
    return finish();
}

// A line has to equal the path in full: "/usr/bin/tool" is not found in a list that holds only
// "/usr/bin/tool-extra".
bool listNames(std::string_view list, std::string_view path) {
    std::istringstream lines{std::string(list)};
    std::string line;
    while (std::getline(lines, line))
        if (line == path) return true;
    return false;
}

std::shared_ptr<EncodeCheck> EncodeCheck::start() {
    auto check = std::make_shared<EncodeCheck>();
    // A queue of its own, which the check's owner stops (after the check at hand) when it goes.
    check->queue_ = platform::SerialQueue::make("lumitravex.app.diagnostics");
    // start returns before the checks are done, so facts may read a value that is not yet set. The
    // job holds the check weakly and locks it again for each codec: once the owner has let go, a
    // codec not yet begun is skipped.
    check->queue_->async([weak = std::weak_ptr<EncodeCheck>(check)] {
        if (auto c = weak.lock())
            c->h264_ = core::CodecSupport::hardwareEncode(core::VideoCodec::h264) ? 1 : 0;
        if (auto c = weak.lock())
            c->hevc_ = core::CodecSupport::hardwareEncode(core::VideoCodec::hevc) ? 1 : 0;
    });
    return check;
}

ReportFolder reportFolder() {
    if (fs::path desktop = platform::AppPaths::desktopDirectory(); !desktop.empty()) return {desktop, true};
    // No Desktop: a private folder of this process, never a predictable shared path.
    static std::mutex mutex;
    // Made once and kept for the life of the process, so later reports land in the same folder. If
    // creation fails it stays empty, the caller gets an empty path and the next call tries again.
    static fs::path made;
    std::lock_guard lock(mutex);
    if (made.empty()) {
        std::error_code ec;
        std::string pattern = (fs::temp_directory_path(ec) / "lumitravex-rapports-XXXXXX").string();
        // mkdtemp overwrites the six X characters in place, hence the writable string, and creates
        // the folder for this user alone.
        if (char* dir = ::mkdtemp(pattern.data())) made = dir;
    }
    return {made, false};
}

// Asks the file manager over D-Bus to show the file itself. Without a session bus, or when the
// call fails, the folder is opened instead.
void reveal(const fs::path& file) {
    const fs::path folder = file.parent_path();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder(folder);
        return;
    }
    QDBusMessage call =
        QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                       "org.freedesktop.FileManager1", "ShowItems");
    // ShowItems takes URIs, not paths: a space in the file name, for example, is sent as %20.
    call << QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string()))
                            .toString(QUrl::FullyEncoded)}
         << QString();
    // The call is asynchronous, so the GUI does not freeze while a file manager starts; after 5000
    // ms without an answer it counts as failed.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, [watcher, folder] {
        // Deletion waits for the event loop, because the watcher is still emitting this signal and
        // its error is read below.
        watcher->deleteLater();
        if (watcher->isError()) {
            Log::session().info("report: no file manager on the session bus ({}); opening the folder",
                                watcher->error().name().toStdString());
            openFolder(folder);
        }
    });
}

// Version 1.2 and build abc give "1.2 (build abc)"; an empty build shows as "?".
std::string launchVersion() {
    const std::string build = LUMI_BUILD_COMMIT;
    return std::string(LUMI_VERSION) + " (build " + (build.empty() ? "?" : build) + ")";
}

std::string launchSignature() {
    return DiagnosticTexts::signingDescription(origin(platform::RunningProgram::current()));
}

// A missing controller leaves its fields at their defaults, and f.host is assigned only when there
// is a host, so a partly started program can still be described.
DiagnosticFacts facts(const AppContext& context, const EncodeCheck* encode) {
    DiagnosticFacts f;
    f.version = LUMI_VERSION;
    f.build = LUMI_BUILD_COMMIT;
    f.model = platform::SystemInfo::modelIdentifier();
    f.osVersion = platform::SystemInfo::osVersion();
    f.processor = processor();
    const auto program = platform::RunningProgram::current();
    f.signature = DiagnosticTexts::signingDescription(origin(program));
    // For a bundled program this is the path of the bundle, not of the executable inside it.
    f.programPath = (program.bundle.empty() ? program.executable : program.bundle).string();
    f.screens = screens();
    if (const auto& receiver = context.receiver) {
        if (const auto& network = receiver->network()) {
            f.link = network->link();
            f.address = network->address();
        }
        f.fallbackPort = receiver->fallbackPort();
        f.receiverEnabled = receiver->isEnabled();
        f.forwardsKeyboard = receiver->forwardsKeyboard();
        if (const auto& display = receiver->display())
            f.mainScreen = receiver::ReceiverController::defaultDisplayInfo(*display);
        f.receiving = receiver->stats();
    }
    if (const auto& host = context.host) {
        HostFacts h;
        h.profile = host->profile();
        h.localCursor = host->localCursor();
        h.autoConnect = host->autoConnect();
        h.allowsTouchControl = host->allowsTouchControl();
        h.screenPermission = host->hasScreenPermission();
        h.accessibilityPermission = host->hasAccessibilityPermission();
        // Without a check the two encoder fields keep their defaults rather than claiming a
        // result.
        if (encode) {
            h.hardwareEncodeH264 = encode->h264();
            h.hardwareEncodeHEVC = encode->hevc();
        }
        for (const auto& r : host->receivers()) h.receivers.emplace_back(r.id, r.name);
        h.sessions = host->sessions();
        f.host = std::move(h);
    }
    return f;
}

// The callbacks own copies of context and encode, so the encoder check lives at least as long as
// the facts callback.
DiagnosticActions::Seams seams(std::function<const AppContext*()> context,
                               std::shared_ptr<EncodeCheck> encode) {
    DiagnosticActions::Seams s;
    s.streamedDisplays = [context] {
        // Asked for at each call, since the context may be gone by then; a null gives an empty
        // list here and default facts below.
        const AppContext* c = context();
        return c && c->host ? c->host->streamedDisplays()
                            : std::vector<std::pair<std::string, std::uint32_t>>{};
    };
    s.facts = [context, encode] {
        const AppContext* c = context();
        return c ? facts(*c, encode.get()) : DiagnosticFacts{};
    };
    s.computerName = [] { return platform::SystemInfo::computerName(); };
    s.alert = alert;
    s.report.setClipboard = setClipboard;
    s.report.reveal = reveal;
    s.report.folder = reportFolder;
    s.report.localNow = [] {
        // localtime_r fills the caller's own tm, where localtime would share one buffer across the
        // process.
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        ::localtime_r(&now, &local);
        return local;
    };
    return s;
}

}  // namespace lumi::app::SystemDiagnostics
