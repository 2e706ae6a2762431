// The message channel reading a peer's byte stream over a socket pair. The first byte picks the mode:
//   bit 0   the stream is sealed: the rest is records (a length byte, then that many bytes of type and
//           payload), each sealed here under a fixed key, so that the fuzzer reaches the opened bodies;
//           otherwise the rest goes to the channel as it is
//   bit 1   sealed only: the last record's tag is damaged
//   bits 2+ the body limit: 0 for the one before authentication, else that many times 32 bytes
// The channel must deliver exactly the messages an independent reading of the frames finds, in order, and
// close with the cause that reading ends on: the frames tile the stream or the first fault stops it.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <future>
#include <optional>
#include <utility>
#include <vector>

#include "core/link/message_channel.h"
#include "core/link/peer_link.h"
#include "fuzz_check.h"
#include "platform/net/connection.h"
#include "platform/queue/serial_queue.h"
#include "platform/system/unique_fd.h"

using namespace lumi;
using namespace lumi::core;

namespace {

using Message = std::pair<std::uint8_t, Bytes>;
using Ending = std::optional<WireError::Kind>;  // none: an orderly end

struct Expected {
    Bytes stream;
    std::vector<Message> messages;
    Ending ending;
};

SymmetricKey fixedKey() {
    SymmetricKey key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return key;
}

void appendFrame(Bytes& stream, ByteView body) {
    const auto length = static_cast<std::uint32_t>(body.size());
    for (int shift : {24, 16, 8, 0}) stream.push_back(static_cast<std::uint8_t>(length >> shift));
    stream.insert(stream.end(), body.begin(), body.end());
}

std::uint32_t readLength(ByteView at) {
    return std::uint32_t(at[0]) << 24 | std::uint32_t(at[1]) << 16 | std::uint32_t(at[2]) << 8 | at[3];
}

Expected readRaw(ByteView input, std::uint32_t limit) {
    Expected out{Bytes(input.begin(), input.end()), {}, std::nullopt};
    while (!input.empty()) {
        if (input.size() < 4) return out;  // the stream ended inside a header: an orderly end
        const std::uint32_t length = readLength(input);
        if (length < 1 || length > limit) {
            out.ending = WireError::Kind::messageTooLarge;
            return out;
        }
        input = input.subspan(4);
        if (input.size() < length) {
            out.ending = WireError::Kind::truncated;
            return out;
        }
        out.messages.emplace_back(input[0], Bytes(input.begin() + 1, input.begin() + length));
        input = input.subspan(length);
    }
    return out;
}

Expected sealRecords(ByteView input, bool damageLast, std::uint32_t limit) {
    std::vector<Bytes> records;
    while (!input.empty()) {
        const std::size_t n = std::min<std::size_t>(input[0], input.size() - 1);
        records.emplace_back(input.begin() + 1, input.begin() + 1 + static_cast<std::ptrdiff_t>(n));
        input = input.subspan(1 + n);
    }
    Expected out;
    MessageCipher cipher(fixedKey());
    for (std::size_t i = 0; i < records.size(); ++i) {
        auto sealed = cipher.seal(records[i]);
        FUZZ_CHECK(sealed.has_value());
        const bool damaged = damageLast && i + 1 == records.size();
        if (damaged) sealed->back() ^= 0x01;
        appendFrame(out.stream, *sealed);
        if (out.ending) continue;  // what follows the first fault is never read
        if (sealed->size() > limit)
            out.ending = WireError::Kind::messageTooLarge;
        else if (damaged)
            out.ending = WireError::Kind::authenticationFailed;
        else if (records[i].empty())
            out.ending = WireError::Kind::truncated;
        else
            out.messages.emplace_back(records[i][0], Bytes(records[i].begin() + 1, records[i].end()));
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Never destroyed: its thread keeps the cryptographic library's per-thread state until the process
    // ends, which the leak check at exit would otherwise report.
    static const auto& queue =
        *new std::shared_ptr<platform::SerialQueue>(platform::SerialQueue::make("lumitravex.fuzz.channel"));
    if (size == 0) return 0;
    const std::uint8_t mode = data[0];
    const bool sealed = mode & 1;
    const std::uint32_t limit = (mode >> 2) == 0 ? PeerLink::maxBodyBeforeAuthentication : (mode >> 2) * 32u;
    const ByteView rest(data + 1, size - 1);
    const Expected expected = sealed ? sealRecords(rest, mode & 2, limit) : readRaw(rest, limit);

    int pair[2];
    FUZZ_CHECK(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
    platform::UniqueFd peer(pair[1]);
    auto channel = MessageChannel::make(platform::Connection::adopt(pair[0], {}), queue);
    std::vector<Message> received;
    std::promise<std::optional<LinkError>> closed;
    channel->setOnMessage(
        [&received](std::uint8_t type, Bytes payload) { received.emplace_back(type, std::move(payload)); });
    channel->setOnState([&closed](const MessageChannel::State& state) {
        if (auto* c = std::get_if<MessageChannel::Closed>(&state)) closed.set_value(c->error);
    });
    channel->setMaxBodyLength(limit);
    queue->sync([&] {
        if (sealed) channel->setCiphers(MessageCipher(fixedKey()), MessageCipher(fixedKey()));
        channel->start();
    });

    // The channel reads on its queue meanwhile; once it has ended, the rest of the stream is refused.
    std::size_t sent = 0;
    while (sent < expected.stream.size()) {
        const ssize_t n =
            ::send(peer.get(), expected.stream.data() + sent, expected.stream.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
    }
    ::shutdown(peer.get(), SHUT_WR);
    const std::optional<LinkError> error = closed.get_future().get();
    queue->sync([] {});
    channel.reset();
    queue->sync([] {});

    FUZZ_CHECK(received == expected.messages);
    if (!expected.ending) {
        FUZZ_CHECK(!error.has_value());
    } else {
        const auto* wire = error ? std::get_if<WireError>(&*error) : nullptr;
        FUZZ_CHECK(wire != nullptr && wire->kind() == *expected.ending);
    }
    return 0;
}
