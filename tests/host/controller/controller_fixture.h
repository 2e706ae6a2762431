/*
 * Sets up a host controller whose surroundings are all in the test's hands. make() hands the
 * controller fakes that share state with the fixture, so a test changes an answer or plays an
 * event through the fixture and then reads the result from the fake sessions, the recorded events
 * or the controller itself. Timers run when the test advances the loop. The fixture owns what the
 * controller points to and has to outlive it.
 */
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/identity/device_identity.h"
#include "core/identity/trust_store.h"
#include "core/probe/probe.h"
#include "fakes/fake_app_folder.h"
#include "fakes/fake_controller_session.h"
#include "fakes/fake_host_system.h"
#include "host/controller/host_controller.h"
#include "platform/fs/defaults.h"
#include "platform/queue/test_loop.h"

namespace lumi::host::testing {

using namespace std::chrono_literals;

// A 60 fps plan whose bitrate starts at half its ceiling.
inline core::StreamPlan planOf(std::int64_t width, std::int64_t height, std::int64_t maxBitrate) {
    core::StreamPlan plan;
    plan.streamWidth = width;
    plan.streamHeight = height;
    plan.fps = 60;
    // With a ceiling below 4'000'000 the start would fall under the fixed floor of 2'000'000.
    plan.bitrate = maxBitrate / 2;
    plan.minBitrate = 2'000'000;
    plan.maxBitrate = maxBitrate;
    return plan;
}

// A controller on a test loop and a manual clock, with fake sessions, permissions and system sources.
// The test body runs on the loop's thread, as the program's handlers run on the main thread.
class ControllerTest : public ::testing::Test {
  protected:
    // One permission poll: the controller reads the permissions again within it.
    static constexpr std::chrono::nanoseconds permissionPoll =
        std::chrono::milliseconds(static_cast<int>(HostController::permissionPollSeconds * 1000));

    // A second call replaces the fixture's controller but keeps the same defaults, trust store and
    // fakes, so what the first one stored or recorded is still there. The earlier controller lives
    // on while the test holds it.
    std::shared_ptr<HostController> make(bool useTestPattern = true, bool startServices = true) {
        HostController::Environment env;
        env.mainQueue = loop_;
        env.defaults = &defaults_;
        env.probe = &probe_;
        env.identity = identity_;
        env.trust = trust_;
        env.localName = "Poste";
        env.useTestPattern = useTestPattern;
        env.sessions = factory_;
        env.permissions = std::make_unique<test::FakePermissions>(answers_);
        env.pathMonitor = std::make_unique<test::FakePathMonitor>(path_);
        env.sessionWatcher = std::make_unique<test::FakeSessionWatcher>(watcher_);
        env.startServices = startServices;
        // Read at this point, so a test that wants to see a relaunch sets relaunch_ before it
        // calls make().
        env.relaunch = relaunch_;
        // Nothing is answered here: the request is kept, and the test decides when its done runs,
        // with which hello, or whether it runs at all.
        env.fetchHello = [this](std::int64_t id, std::uint16_t port,
                                std::function<void(std::optional<core::HelloMessage>)> done) {
            helloRequests_.push_back({id, port, std::move(done)});
        };
        // The text carries the id it was asked for, so a test can tell which display the
        // controller meant: 5 gives "sides of 5".
        env.describeOpenSides = [](std::uint32_t id) {
            return std::optional<std::string>("sides of " + std::to_string(id));
        };
        controller_ = HostController::make(std::move(env));
        return controller_;
    }

    static DiscoveredReceiver receiver(std::string id, std::string name, std::string model = "Mac14,2",
                                       bool wired = false) {
        DiscoveredReceiver r;
        r.id = std::move(id);
        r.name = std::move(name);
        r.model = std::move(model);
        // Reads r.name because the parameter has been moved from by now.
        r.endpoint = {r.name, "_lumitravex._tcp", "local"};
        if (wired) r.interfaceTypes = {platform::InterfaceType::wiredEthernet};
        return r;
    }

    void trustPeer(const std::string& id) {
        // The key is 32 bytes that each hold the id's length, so "A" gets 32 ones and ids of equal
        // length get equal keys.
        trust_->trust({id, id, Bytes(32, static_cast<std::uint8_t>(id.size())), 0});
    }

    // The events recorded under one category and name.
    std::vector<core::Probe::Event> events(const std::string& cat, const std::string& name) {
        std::vector<core::Probe::Event> out;
        for (const auto& e : probe_.snapshot().events)
            if (e.cat == cat && e.name == name) out.push_back(e);
        return out;
    }

    std::shared_ptr<test::FakeControllerSession> last(const std::string& id) { return factory_->last(id); }

    struct HelloRequest {
        std::int64_t device;
        std::uint16_t port;
        std::function<void(std::optional<core::HelloMessage>)> done;
    };

    // The order of these members matters: the folder comes before the defaults and the trust store
    // that live in it, and the loop before the probe that reads its clock. The controller is last,
    // so the fixture lets go of it before the objects it was given by plain pointer are destroyed.
    test::FakeAppFolder folder_;
    platform::Defaults defaults_{folder_.path() / "defaults.json"};
    std::shared_ptr<platform::TestLoop> loop_ = std::make_shared<platform::TestLoop>("lumitravex.main");
    core::Probe probe_{&loop_->clock()};
    std::shared_ptr<const core::DeviceIdentity> identity_ = core::DeviceIdentity::makeEphemeral();
    std::shared_ptr<core::TrustStore> trust_ =
        std::make_shared<core::TrustStore>(folder_.path(), "host-trusted.json");
    std::shared_ptr<test::FakeSessionFactory> factory_ = std::make_shared<test::FakeSessionFactory>();
    std::shared_ptr<test::FakePermissions::Answers> answers_ =
        std::make_shared<test::FakePermissions::Answers>();
    std::shared_ptr<test::FakePathMonitor::Driver> path_ = std::make_shared<test::FakePathMonitor::Driver>();
    std::shared_ptr<test::FakeSessionWatcher::Driver> watcher_ =
        std::make_shared<test::FakeSessionWatcher::Driver>();
    std::vector<HelloRequest> helloRequests_;
    std::function<void()> relaunch_;
    std::shared_ptr<HostController> controller_;
};

}  // namespace lumi::host::testing
