// The whole host role in one process over loopback: the real controller builds real host sessions
// (test pattern, a fake display registry, a recording injector) and connects a typed address served by
// the scripted receiver. Pairing, streaming, keyframes, input, loss and reconnection, and the end.
#include <gtest/gtest.h>

#include <dirent.h>

#include <filesystem>
#include <mutex>
#include <thread>

#include "core/probe/probe.h"
#include "fakes/fake_host_system.h"
#include "fakes/fake_session_display.h"
#include "fakes/fake_session_input.h"
#include "host/capture/test_pattern.h"
#include "host/controller/host_controller.h"
#include "host/controller/session_changes.h"
#include "host/controller/system_host.h"
#include "platform/fs/defaults.h"
#include "platform/queue/serial_queue.h"
#include "support/codec_pattern.h"
#include "support/fake_usbmuxd.h"
#include "support/scripted_receiver.h"

using namespace lumi;
using namespace lumi::host;
using namespace std::chrono_literals;
using core::MessageType;
using test::ScriptedReceiver;

namespace {

std::filesystem::path freshFolder() {
    auto dir = std::filesystem::temp_directory_path() /
               ("lumi-host-e2e-" + std::to_string(::getpid()) + "-" +
                std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    std::filesystem::create_directories(dir);
    return dir;
}

std::size_t threadCount() {
    std::size_t n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ++n;
        closedir(d);
    }
    return n;
}

// How close a decoded picture comes to the host's test pattern, at the bar position that fits it best.
double patternPSNR(const platform::PixelBuffer& picture) {
    auto pool = platform::PixelBufferPool::make(picture.width(), picture.height());
    auto candidate = pool->create();
    double best = 0;
    for (int tick = 0; tick < picture.width(); ++tick) {
        TestPattern::render(*candidate, tick);
        best = std::max(best, test::psnr(picture, *candidate));
    }
    return best;
}

core::InputEvent click(double x, double y) {
    core::InputEvent e;
    e.kind = core::InputEvent::Kind::down;
    e.x = x;
    e.y = y;
    return e;
}

class HostE2E : public ::testing::Test {
  public:
    void TearDown() override {
        quit();
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }

    void startReceiver(ScriptedReceiver::Pairing pairing) {
        threadsBefore = threadCount();
        ScriptedReceiver::Script script;
        script.pairing = pairing;
        script.info = core::ReceiverInfo{640, 360, 1, 30};
        script.info->supportsInput = true;
        receiver = ScriptedReceiver::start(std::move(script), folder / "receiver");
    }

    // A controller over real host sessions, then the receiver's address typed in and connected.
    void connect() {
        makeController();
        main->sync([&] {
            const std::string address = "127.0.0.1:" + std::to_string(receiver->port());
            ASSERT_FALSE(controller->addManualAddress(address));
            id = std::string(ReceiverList::manualPrefix) + address;
            for (const auto& r : controller->receivers())
                if (r.id == id) controller->connect(r);
        });
    }

    // With `overUSB`, a usbmuxd of the test's own has one tablet attached whose port leads to the receiver.
    void makeController(bool overUSB = false) {
        SystemHost::Options o;
        o.mainQueue = main;
        o.folder = folder;
        o.identity = identity;
        o.trust = trust;
        o.defaults = &defaults;
        o.probe = &probe;
        o.localName = "Bureau";
        o.screen = false;
        o.browse = false;
        o.watchUSB = overUSB;
        o.monitorPath = false;
        o.watchSession = false;
        o.displays = displays;
        o.equip = [injector = injector](HostSession& session) {
            session.injectorFactory = [injector](std::uint32_t) { return injector; };
        };
        o.permissions = std::make_unique<test::FakePermissions>(answers);
        o.sessionEnvironment.hardwareEncode = [](core::VideoCodec) { return false; };
        if (overUSB) {
            daemon = std::make_unique<test::FakeUsbmuxd>(folder);
            daemon->attached = {test::FakeUsbmuxd::device(7, "SERIAL-7")};
            daemon->tunnelPort = receiver->port();
            daemon->start();
            o.usbmuxSocket = daemon->path();
        }
        main->sync([&] {
            host = SystemHost::make(std::move(o));
            controller = host->controller();
            SessionChanges::Observer observer;
            observer.onState = [this](const std::string& id, const HostSessionState& s) {
                std::lock_guard lock(mutex);
                states.emplace_back(id, s);
            };
            observer.onStats = [this](const std::string&, const HostStats&) { ++statsReports; };
            changes.emplace(controller, std::move(observer));
        });
    }

    // Waits for the n-th report of a state named `name` (counting from 1).
    bool waitState(std::string_view name, int n = 1, std::chrono::milliseconds timeout = 10s) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            if (countStates(name) >= n) return true;
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }
    int countStates(std::string_view name) {
        std::lock_guard lock(mutex);
        int n = 0;
        for (const auto& [rid, s] : states) n += s.name() == name;
        return n;
    }
    std::vector<HostSessionState> statesCopy() {
        std::lock_guard lock(mutex);
        std::vector<HostSessionState> out;
        for (const auto& [rid, s] : states) out.push_back(s);
        return out;
    }
    template <class F>
    auto onMain(F f) {
        decltype(f()) result;
        main->sync([&] { result = f(); });
        return result;
    }

    // The application's quit: every session ended, the controller gone, then the receiver.
    void quit() {
        if (controller) {
            main->sync([&] { controller->terminate(); });
            if (receiver) receiver->waitFor([](ScriptedReceiver& r) { return r.closed; }, 5s);
            main->sync([&] {
                changes.reset();
                controller.reset();
                host.reset();
            });
        }
        if (daemon) daemon->stop();
        if (receiver) receiver->shutdown();
        receiver.reset();
    }

    std::filesystem::path folder = freshFolder();
    platform::Defaults defaults{folder / "defaults.json"};
    std::shared_ptr<platform::SerialQueue> main = platform::SerialQueue::make("lumitravex.test.main");
    core::Probe probe;
    std::shared_ptr<const core::DeviceIdentity> identity = core::DeviceIdentity::makeEphemeral();
    std::shared_ptr<core::TrustStore> trust =
        std::make_shared<core::TrustStore>(folder, core::TrustStore::hostFileName);
    std::shared_ptr<test::FakeSessionDisplays> displays = std::make_shared<test::FakeSessionDisplays>();
    std::shared_ptr<test::FakeSessionInjector> injector = std::make_shared<test::FakeSessionInjector>();
    std::shared_ptr<test::FakePermissions::Answers> answers =
        std::make_shared<test::FakePermissions::Answers>();
    std::shared_ptr<ScriptedReceiver> receiver;
    std::unique_ptr<test::FakeUsbmuxd> daemon;
    std::unique_ptr<SystemHost> host;
    std::shared_ptr<HostController> controller;
    std::optional<SessionChanges> changes;
    std::string id;
    std::size_t threadsBefore = 0;
    std::mutex mutex;
    std::vector<std::pair<std::string, HostSessionState>> states;
    std::atomic<int> statsReports{0};
};

TEST_F(HostE2E, PairsStreamsAndServesTheReceiver) {
    startReceiver(ScriptedReceiver::Pairing::accept);
    connect();
    ASSERT_TRUE(waitState("streaming"));

    // The code the host shows is the one the receiver shows.
    ASSERT_EQ(receiver->codesShown.size(), 1u);
    const auto shown = statesCopy();
    auto awaiting = std::find_if(shown.begin(), shown.end(), [](const HostSessionState& s) {
        return std::holds_alternative<HostSessionState::AwaitingApproval>(s.value);
    });
    ASSERT_NE(awaiting, shown.end());
    EXPECT_EQ(std::get<HostSessionState::AwaitingApproval>(awaiting->value).code, receiver->codesShown[0]);

    // The stream starts with the planned values, first frame a keyframe, and frames decode.
    ASSERT_TRUE(receiver->waitFor([](ScriptedReceiver& r) { return r.decodedFrames >= 10; }));
    const auto start = receiver->streamStartsCopy().front();
    EXPECT_EQ(start.width, 640);
    EXPECT_EQ(start.height, 360);
    EXPECT_EQ(start.fps, 30);
    ASSERT_FALSE(displays->requests().empty());
    EXPECT_EQ(displays->requests().front().first, id);
    EXPECT_EQ(displays->requests().front().second.pixelWidth, 640);
    const auto frames = receiver->framesCopy();
    EXPECT_TRUE(frames.front().isKeyframe);
    for (std::size_t i = 1; i < frames.size(); ++i)
        EXPECT_GT(frames[i].captureNanos, frames[i - 1].captureNanos);
    // What the receiver decodes is the host's pattern (about 80 dB here; another picture scores near 10).
    const auto picture = receiver->lastPicture();
    ASSERT_TRUE(picture);
    EXPECT_GT(patternPSNR(*picture), 30.0);

    // Pings are answered and statistics reach the controller.
    ASSERT_TRUE(receiver->waitFor([](ScriptedReceiver& r) { return r.count(MessageType::ping) >= 1; }));
    for (int i = 0; i < 300 && statsReports == 0; ++i) std::this_thread::sleep_for(10ms);
    EXPECT_GT(statsReports.load(), 0);
    EXPECT_TRUE(onMain([&] { return controller->sessions().at(id).stats.has_value(); }));

    // A keyframe on request, within three frames.
    const std::size_t before = receiver->framesCopy().size();
    receiver->send(MessageType::requestKeyframe, {});
    ASSERT_TRUE(receiver->waitFor([&](ScriptedReceiver& r) { return r.frames.size() >= before + 4; }));
    const auto after = receiver->framesCopy();
    bool keyframe = false;
    for (std::size_t i = before; i < before + 4; ++i) keyframe = keyframe || after[i].isKeyframe;
    EXPECT_TRUE(keyframe);

    // Input reaches the injector while the setting allows it, and not once it is off.
    receiver->sendJSON(MessageType::input, click(0.25, 0.5));
    for (int i = 0; i < 300 && injector->injected().empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(injector->injected().size(), 1u);
    EXPECT_EQ(injector->injected()[0].x, 0.25);
    main->sync([&] { controller->setAllowsTouchControl(false); });
    receiver->sendJSON(MessageType::input, click(0.75, 0.5));
    // Messages are handled in order: the keyframe it answers comes after the input was dropped.
    const std::size_t sent = receiver->framesCopy().size();
    receiver->send(MessageType::requestKeyframe, {});
    ASSERT_TRUE(receiver->waitFor([&](ScriptedReceiver& r) {
        for (std::size_t i = sent; i < r.frames.size(); ++i)
            if (r.frames[i].isKeyframe) return true;
        return false;
    }));
    EXPECT_EQ(injector->injected().size(), 1u);

    // The user disconnects: the receiver gets the bye, the session ends without an error.
    main->sync([&] { controller->disconnect(id); });
    ASSERT_TRUE(waitState("ended"));
    EXPECT_TRUE(receiver->waitFor([](ScriptedReceiver& r) { return r.byeReason == "Session terminée"; }))
        << "bye " << receiver->byeReason.value_or("none") << " closed " << receiver->closed << " last type "
        << static_cast<int>(receiver->types.back()) << " states " << statesCopy().size();
    const auto last = statesCopy().back();
    EXPECT_EQ(std::get<HostSessionState::Ended>(last.value), (HostSessionState::Ended{std::nullopt, false}));
    EXPECT_FALSE(onMain([&] { return controller->sessions().count(id) != 0; }));
}

TEST_F(HostE2E, ReconnectsAfterALossWithoutANewCode) {
    startReceiver(ScriptedReceiver::Pairing::accept);
    connect();
    ASSERT_TRUE(waitState("streaming"));
    // Cut only once the first stream start was read: one still in flight would be lost with the link.
    ASSERT_TRUE(
        receiver->waitFor([](ScriptedReceiver& r) { return r.count(MessageType::streamStart) == 1; }));
    receiver->abort();
    ASSERT_TRUE(waitState("ended"));
    {
        // The controller publishes the end, then at once the reconnection's connecting entry.
        const auto shown = statesCopy();
        auto ended =
            std::find_if(shown.rbegin(), shown.rend(), [](const HostSessionState& s) { return s.isEnded(); });
        ASSERT_NE(ended, shown.rend());
        EXPECT_TRUE(std::get<HostSessionState::Ended>(ended->value).isError);
    }
    // The first retry comes after a second; the receiver now knows the host.
    ASSERT_TRUE(waitState("streaming", 2, 15s));
    // The host shows streaming once its stream start has left; the receiver may read it a moment later.
    EXPECT_TRUE(
        receiver->waitFor([](ScriptedReceiver& r) { return r.count(MessageType::streamStart) == 2; }));
    EXPECT_EQ(receiver->codesShown.size(), 1u);
    EXPECT_EQ(countStates("awaitingApproval"), 1);
    ASSERT_TRUE(
        receiver->waitFor([](ScriptedReceiver& r) { return r.connections == 2 && r.decodedFrames >= 5; }));
    // A session that streamed again starts its retries over.
    EXPECT_FALSE(onMain([&] { return controller->reconnector().retryCount(id); }).value_or(0) > 0);
}

TEST_F(HostE2E, EndsWhenTheReceiverSaysGoodbyeAndLeavesNoThread) {
    startReceiver(ScriptedReceiver::Pairing::accept);
    connect();
    ASSERT_TRUE(waitState("streaming"));
    receiver->sendBye("L’autre Mac a mis fin à la session");
    ASSERT_TRUE(waitState("ended"));
    const auto last = statesCopy().back();
    EXPECT_EQ(std::get<HostSessionState::Ended>(last.value),
              (HostSessionState::Ended{"L’autre Mac a mis fin à la session", false}));
    // An orderly end by the receiver is not a loss: no reconnection.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(receiver->countNow(MessageType::streamStart), 1);
    EXPECT_FALSE(onMain([&] { return controller->isWanted(id); }));

    quit();
    // Every queue, encoder and capture thread of the host is gone once it quit.
    std::size_t now = threadCount();
    for (int i = 0; i < 300 && now > threadsBefore; ++i) {
        std::this_thread::sleep_for(10ms);
        now = threadCount();
    }
    EXPECT_LE(now, threadsBefore);
}

TEST_F(HostE2E, FindsAndStreamsToATabletOverUSB) {
    startReceiver(ScriptedReceiver::Pairing::accept);
    makeController(true);
    // The tablet's hello, fetched through the tunnel, lists it.
    std::optional<DiscoveredReceiver> tablet;
    for (int i = 0; i < 1000 && !tablet; ++i) {
        main->sync([&] {
            for (const auto& r : controller->receivers())
                if (r.usbDeviceID == 7) tablet = r;
        });
        if (!tablet) std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(tablet);
    EXPECT_EQ(tablet->name, "Tablette");
    id = tablet->id;
    main->sync([&] { controller->connect(*tablet); });
    ASSERT_TRUE(waitState("streaming"));
    EXPECT_EQ(receiver->codesShown.size(), 1u);
    ASSERT_TRUE(receiver->waitFor([](ScriptedReceiver& r) { return r.decodedFrames >= 5; }));
    // The listen, the hello's tunnel and the session's tunnel.
    EXPECT_GE(daemon->requests().size(), 3u);
}

}  // namespace
