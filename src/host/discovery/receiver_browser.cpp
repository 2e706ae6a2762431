/*
 * Browses for the protocol's service type and turns raw results into a merged, sorted list of
 * receivers. Each batch of results first reports the identifiers that changed and then the
 * complete new list. A failure is logged and schedules a fresh start on the main queue, which
 * start and stop both cancel.
 */
#include "host/discovery/receiver_browser.h"

#include <algorithm>
#include <map>

#include "core/wire/lumitravex_protocol.h"
#include "platform/log/log.h"
#include "platform/system/system_info.h"

namespace lumi::host {

using platform::ServiceChange;
using platform::ServiceResult;

namespace {

// The identifier from the TXT record wins, the service name stands in without one. Changes and
// list entries both go through here, so their identifiers match.
std::string idOf(const ServiceResult& result) {
    if (result.txt) {
        if (auto id = result.txt->get(core::LumitravexProtocol::TXTKey::id)) return *id;
    }
    return result.endpoint.name;
}

std::string folded(const std::string& text) {
    std::string out = text;
    // The unsigned char matters: std::tolower is undefined for negative values, which bytes of
    // UTF-8 names would give where char is signed.
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

}  // namespace

bool DiscoveredReceiver::isWired() const {
    return std::find(interfaceTypes.begin(), interfaceTypes.end(), platform::InterfaceType::wiredEthernet) !=
           interfaceTypes.end();
}

std::string DiscoveredReceiver::kind() const {
    return platform::SystemInfo::deviceKind(model);
}

ReceiverBrowser::ReceiverBrowser(std::shared_ptr<platform::Queue> mainQueue, BrowserFactory factory)
    : mainQueue_(std::move(mainQueue)), factory_(std::move(factory)) {}

ReceiverBrowser::~ReceiverBrowser() {
    *alive_ = false;
    restart_.cancel();
}

// Also serves as the restart: the old browser is dropped before the factory makes a new one, and
// the callbacks are set before browsing begins so that no early result is lost. If the factory
// returns null, nothing is browsed and no retry is scheduled.
void ReceiverBrowser::start() {
    restart_.cancel();
    browser_.reset();
    browser_ = factory_();
    if (!browser_) return;
    std::weak_ptr<bool> alive = alive_;
    browser_->onResults = [this, alive](const auto& results, const auto& changes) {
        if (alive.lock()) handleResults(results, changes);
    };
    browser_->onFailed = [this, alive](platform::ServiceBrowser::Failure failure) {
        if (alive.lock()) handleFailure(failure);
    };
    browser_->start(std::string(core::LumitravexProtocol::serviceType));
}

void ReceiverBrowser::stop() {
    // A stopped browser stays stopped: a restart already scheduled by a failure is dropped too.
    restart_.cancel();
    if (browser_) browser_->stop();
    browser_.reset();
}

std::set<std::string> ReceiverBrowser::announcedIds(const std::vector<ServiceChange>& changes) {
    std::set<std::string> ids;
    for (const auto& change : changes) {
        if (change.kind == ServiceChange::Kind::identical) continue;
        // Both sides count: a service whose identifier changes from "a" to "b" reports both, and
        // the set removes repeats.
        if (change.oldResult) ids.insert(idOf(*change.oldResult));
        if (change.newResult) ids.insert(idOf(*change.newResult));
    }
    return ids;
}

std::vector<DiscoveredReceiver> ReceiverBrowser::receiversFrom(const std::vector<ServiceResult>& results) {
    std::vector<DiscoveredReceiver> list;
    std::map<std::string, std::size_t> index;
    for (const auto& result : results) {
        DiscoveredReceiver receiver;
        receiver.id = idOf(result);
        receiver.name = result.endpoint.name;
        // Remains the model when the TXT record is absent or names none.
        receiver.model = "Mac";
        if (result.txt) {
            if (auto model = result.txt->get(core::LumitravexProtocol::TXTKey::model))
                receiver.model = *model;
            receiver.pixelSize = result.txt->get(core::LumitravexProtocol::TXTKey::pixels);
        }
        receiver.endpoint = result.endpoint;
        receiver.interfaceTypes = result.interfaceTypes;
        // list.size() is the position the receiver is about to take. For identifiers a, b, a the
        // index holds a at 0 and b at 1, and the third result finds 0 and merges there. The first
        // result's name, model and endpoint are kept.
        auto [it, fresh] = index.try_emplace(receiver.id, list.size());
        if (fresh) {
            list.push_back(std::move(receiver));
            continue;
        }
        // The same receiver over another interface or service: only its interfaces add up.
        auto& first = list[it->second].interfaceTypes;
        for (auto type : result.interfaceTypes)
            if (std::find(first.begin(), first.end(), type) == first.end()) first.push_back(type);
    }
    // Must follow the merging, since sorting invalidates the positions in the index. Being stable,
    // it keeps receivers with equal folded names in the order of the results.
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return folded(a.name) < folded(b.name); });
    return list;
}

void ReceiverBrowser::handleResults(const std::vector<ServiceResult>& results,
                                    const std::vector<ServiceChange>& changes) {
    auto ids = announcedIds(changes);
    if (!ids.empty() && onAnnounced) onAnnounced(ids);
    // Runs for every batch, even when all its changes were identical and nothing was announced.
    if (onChange) onChange(receiversFrom(results));
}

void ReceiverBrowser::handleFailure(platform::ServiceBrowser::Failure failure) {
    platform::Log::net().error("browser failed: {}; restarting", platform::describe(failure));
    // Replaces a restart already waiting, so several failures in a row lead to one start, counted
    // from the last of them.
    restart_.cancel();
    std::weak_ptr<bool> alive = alive_;
    restart_ = mainQueue_->asyncAfter(restartDelay, [this, alive] {
        if (alive.lock()) start();
    });
}

}  // namespace lumi::host
