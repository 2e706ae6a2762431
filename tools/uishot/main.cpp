// lumitravex-uishot: builds one named window of the program over preview models (empty, the demo data
// or a fixture file), saves it as a PNG and writes every visible text, one per line. A development tool:
// the pictures in docs/ui.md come from it.
#include <unistd.h>
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fixture.h"
#include "platform/fs/defaults.h"
#include "platform/login/login_item.h"
#include "ui/demo/demo_data.h"
#include "visible_texts.h"
#include "window_registry.h"

namespace {

using namespace lumi;

// The screenshot never changes the user's login item.
class StillLoginItem final : public platform::LoginItem {
  public:
    bool isEnabled() const override { return false; }
    // Refuses with an error instead of claiming a change that was not made.
    tl::expected<void, platform::LoginItemError> setEnabled(bool) override {
        return tl::unexpected(platform::LoginItemError::writeFailed);
    }
    // Reports success without doing anything.
    tl::expected<void, platform::LoginItemError> follow(const std::filesystem::path&) override { return {}; }
};

// The usage on stderr after a mistake (status 2), on stdout when asked for (status 0).
int usage(const char* why) {
    if (why) std::fprintf(stderr, "lumitravex-uishot: %s\n", why);
    // The list comes from the window registry, so a newly registered window shows up in the usage
    // without a change here.
    std::string names;
    for (const auto& [name, builder] : uishot::windows()) names += (names.empty() ? "" : "|") + name;
    std::fprintf(why ? stderr : stdout,
                 "usage: lumitravex-uishot --window %s [--demo | --fixture FILE] [--png FILE] [--texts FILE] "
                 "[--size WxH]\n",
                 names.c_str());
    return why ? 2 : 0;
}

// What the command line asked for. With neither png nor texts, the texts go to standard output;
// without a size, the window takes the one its content suggests.
struct Options {
    std::string window;
    bool demo = false;
    std::optional<std::string> fixture, png, texts;
    std::optional<QSize> size;
};

std::optional<QSize> parseSize(const std::string& text) {
    int w = 0, h = 0;
    char x = 0, rest = 0;
    // The fourth conversion catches trailing text: "800x600" fills three values and passes,
    // "800x600p" fills four and is refused. The x must be lower case.
    if (std::sscanf(text.c_str(), "%d%c%d%c", &w, &x, &h, &rest) != 3 || x != 'x' || w <= 0 || h <= 0 ||
        w > 8192 || h > 8192)
        return std::nullopt;
    return QSize(w, h);
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i onto the value, so the loop's own step then goes to the next argument. Call it
        // once per flag, since a second call would take another argument.
        const auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            return std::string(argv[++i]);
        };
        std::optional<std::string> v;
        if (arg == "--demo") {
            options.demo = true;
        } else if (arg == "--window" || arg == "--fixture" || arg == "--png" || arg == "--texts" ||
                   arg == "--size") {
            if (!(v = value())) return usage(("missing value after " + arg).c_str());
            if (arg == "--window") options.window = *v;
            if (arg == "--fixture") options.fixture = *v;
            if (arg == "--png") options.png = *v;
            if (arg == "--texts") options.texts = *v;
            // Stores the size and tests it in one step; an unreadable size ends the run with the
            // usage.
            if (arg == "--size" && !(options.size = parseSize(*v))) return usage("--size wants WxH");
        } else if (arg == "--help" || arg == "-h") {
            return usage(nullptr);
        } else {
            return usage(("unknown argument " + arg).c_str());
        }
    }
    if (options.demo && options.fixture) return usage("--demo and --fixture exclude each other");
    // Looked up before anything is created, so a wrong name leaves no folder behind. Without
    // --window the name is empty and is looked up the same way.
    const auto found = uishot::windows().find(options.window);
    if (found == uishot::windows().end()) return usage(("unknown window '" + options.window + "'").c_str());

    std::optional<nlohmann::json> fixture;
    if (options.fixture) {
        std::ifstream in(*options.fixture);
        if (!in)
            return std::fprintf(stderr, "lumitravex-uishot: cannot read %s\n", options.fixture->c_str()), 1;
        // The last argument turns exceptions off, so bad JSON comes back as a discarded value,
        // tested next.
        fixture = nlohmann::json::parse(in, nullptr, false);
        if (fixture->is_discarded())
            return std::fprintf(stderr, "lumitravex-uishot: %s is not JSON\n", options.fixture->c_str()), 1;
    }

    // Without a display, draw offscreen rather than fail.
    if (!std::getenv("QT_QPA_PLATFORM") && !std::getenv("DISPLAY")) setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Must come after the setenv above, because Qt chooses its platform when the application is
    // built, and before any widget is made.
    QApplication app(argc, argv);

    // Settings on a private file, so the user's own are never read or changed.
    const auto folder =
        std::filesystem::temp_directory_path() / ("lumitravex-uishot-" + std::to_string(getpid()));
    // The process id in the name keeps two runs at the same time from sharing settings.
    std::filesystem::create_directories(folder);
    // Failures past this point set the status and go on instead of returning, so the folder is
    // still removed at the end. The inner block makes sure that the window, the models and the
    // settings are destroyed before that.
    int status = 0;
    {
        platform::Defaults defaults(folder / "defaults.json");
        StillLoginItem loginItem;
        core::AppSettings settings(defaults, loginItem);
        core::UIState ui;
        ui::PreviewHostModel host;
        ui::PreviewReceiverModel receiver;
        uishot::Scene scene{options.demo, true, fixture, host, receiver, settings, ui, defaults};
        // The computer's own network, as a receiver would show it: a wired link counts four bars.
        ui::ReceiverState receiving;
        receiving.isEnabled = receiving.advertising = true;
        receiving.network = {true, core::LinkType::ethernet, "192.168.1.42", 4};
        // Published first as a base; a "receiver" in the fixture is published after it.
        receiver.publish(receiving);
        if (options.demo) host.publish(ui::DemoData::state());
        try {
            if (fixture) {
                // Three cases: an absent host leaves the preview model as it is, null takes the
                // host role away, and anything else must be an object or hostStateFrom throws.
                if (fixture->contains("host")) {
                    if (fixture->at("host").is_null())
                        scene.hasHost = false;
                    else
                        host.publish(uishot::hostStateFrom(fixture->at("host")));
                }
                if (fixture->contains("receiver"))
                    receiver.publish(uishot::receiverStateFrom(fixture->at("receiver")));
                // get<bool> throws the library's own exception here, not a FixtureError, which is
                // why the handler below catches std::exception.
                if (fixture->contains("receiverEnabled"))
                    settings.setReceiverEnabled(fixture->at("receiverEnabled").get<bool>());
            }
        } catch (const std::exception& error) {
            std::fprintf(stderr, "lumitravex-uishot: %s\n", error.what());
            status = 1;
        }

        // Declared after the models and the scene, so it is destroyed before them; the window is
        // built over them and must not outlive them.
        std::unique_ptr<QWidget> window;
        try {
            // Skipped after a fixture error, which leaves the window null and passes over the
            // drawing and the texts.
            if (status == 0) window = found->second(scene);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "lumitravex-uishot: %s\n", error.what());
            status = 1;
        }
        if (window) {
            if (options.size)
                window->resize(*options.size);
            else
                window->adjustSize();
            window->show();
            // Let layouts settle and the first paint happen.
            for (int i = 0; i < 5; ++i) {
                QApplication::processEvents();
                QApplication::sendPostedEvents();
            }
            // A picture that cannot be written does not stop the texts from being written; the run
            // still ends with status 1.
            if (options.png && !window->grab().save(QString::fromStdString(*options.png), "PNG")) {
                std::fprintf(stderr, "lumitravex-uishot: cannot write %s\n", options.png->c_str());
                status = 1;
            }
            // Gathered after the event rounds, when widgets have been shown and laid out.
            const QStringList texts = uishot::visibleTexts(*window);
            if (options.texts) {
                QFile out(QString::fromStdString(*options.texts));
                // Truncate empties an existing file first, so no lines of an earlier, longer run
                // remain.
                if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                    std::fprintf(stderr, "lumitravex-uishot: cannot write %s\n", options.texts->c_str());
                    status = 1;
                } else {
                    for (const QString& line : texts) out.write((line + "\n").toUtf8());
                }
            }
            // Standard output is used only when no file was asked for; with --png alone, no texts
            // are printed.
            if (!options.png && !options.texts)
                for (const QString& line : texts) std::printf("%s\n", line.toUtf8().constData());
        }
    }
    // Runs after the block has ended, when the settings object that uses defaults.json in this
    // folder is gone.
    std::filesystem::remove_all(folder);
    return status;
}
