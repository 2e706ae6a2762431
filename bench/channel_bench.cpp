// Sealed messages through a real loopback channel pair, against the bare AES-256-GCM seal of the same sizes
// and against plain loopback TCP carrying the same messages. The "vs_bare_seal" and "vs_plain_tcp" counters
// of the channel runs are the ratios of the throughputs (targets: at least 0.7 of the bare seal and 0.8 of
// plain TCP from 64 KiB up). The rates they divide by are measured right before and right after each
// channel run, so that both sides of each ratio see the same machine load. The "*_cpu_us" counters are the
// CPU time per message of each thread: the sending thread (it seals the frames below the size sealed aside
// and copies the larger ones into their frames), the sender's queue (it writes), the receiver's queue (it
// reads, delivers, and opens the frames below the size opened aside), and plain TCP's writing and reading
// threads; "channel_cpu_us" is the whole process's during the channel run (the sealing and opening threads
// are what it has beyond the three).
// CHANNEL_BENCH_ALONE=1 in the environment leaves the references out, for profiling the channel alone;
// CHANNEL_BENCH_SEAL_THREADS and CHANNEL_BENCH_OPEN_THREADS set how many threads seal and open aside.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "core/link/message_channel.h"
#include "platform/net/listener.h"
#include "platform/queue/serial_queue.h"
#include "platform/system/system_info.h"

using namespace lumi;
using namespace lumi::core;

namespace {

SymmetricKey keyOf(std::uint8_t fill) {
    SymmetricKey k;
    k.fill(fill);
    return k;
}

double threadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double queueCpuSeconds(platform::SerialQueue& queue) {
    double seconds = 0;
    queue.sync([&seconds] { seconds = threadCpuSeconds(); });
    return seconds;
}

void BM_BareSeal(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    Bytes clear(size + 1, 0x42);  // the type byte travels sealed too
    MessageCipher cipher(keyOf(1));
    std::int64_t n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto sealed = cipher.seal(clear);
        benchmark::DoNotOptimize(sealed);
        ++n;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    state.SetBytesProcessed(n * static_cast<std::int64_t>(size));
    state.counters["MiB_per_s"] = static_cast<double>(n) * static_cast<double>(size) / seconds / (1 << 20);
}

// Bytes per second of the bare seal of `size`-byte messages over about `duration`.
double bareSealRate(std::size_t size, std::chrono::milliseconds duration = std::chrono::milliseconds(300)) {
    Bytes clear(size + 1, 0x42);
    MessageCipher cipher(keyOf(1));
    std::int64_t n = 0;
    const auto t0 = std::chrono::steady_clock::now();
    auto elapsed = std::chrono::steady_clock::duration::zero();
    while (elapsed < duration) {
        auto sealed = cipher.seal(clear);
        benchmark::DoNotOptimize(sealed);
        ++n;
        elapsed = std::chrono::steady_clock::now() - t0;
    }
    return static_cast<double>(n) * static_cast<double>(size) /
           std::chrono::duration<double>(elapsed).count();
}

struct PlainTcp {
    double rate = 0;             // payload bytes per second
    double writeCpuSeconds = 0;  // per message
    double readCpuSeconds = 0;
};

// `size`-byte messages (with a 4-byte length each, as the channel frames them) written on plain loopback TCP
// by one thread and read by another, over about `duration`.
PlainTcp plainTcp(std::size_t size, std::chrono::milliseconds duration = std::chrono::milliseconds(300)) {
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (server < 0 || ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(server, 1) != 0 ||
        ::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (server >= 0) ::close(server);
        return {};
    }
    const int writer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (writer < 0 || ::connect(writer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (writer >= 0) ::close(writer);
        ::close(server);
        return {};
    }
    const int reader = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    ::close(server);
    if (reader < 0) {
        ::close(writer);
        return {};
    }
    std::atomic<std::int64_t> received{0};
    double readCpu = 0;
    std::thread readerThread([reader, &received, &readCpu] {
        const double cpu0 = threadCpuSeconds();
        std::vector<std::uint8_t> buffer(1 << 20);
        for (;;) {
            const auto n = ::recv(reader, buffer.data(), buffer.size(), 0);
            if (n <= 0) break;
            received.fetch_add(n, std::memory_order_relaxed);
        }
        readCpu = threadCpuSeconds() - cpu0;
    });
    const Bytes message(size + 4, 0x42);
    const double writeCpu0 = threadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::int64_t written = 0;
    while (std::chrono::steady_clock::now() - t0 < duration) {
        std::size_t at = 0;
        while (at < message.size()) {
            const auto n = ::send(writer, message.data() + at, message.size() - at, MSG_NOSIGNAL);
            if (n <= 0) break;
            at += static_cast<std::size_t>(n);
        }
        if (at < message.size()) break;
        written += static_cast<std::int64_t>(message.size());
    }
    const double writeCpu = threadCpuSeconds() - writeCpu0;
    ::shutdown(writer, SHUT_WR);
    readerThread.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ::close(writer);
    ::close(reader);
    const std::int64_t messages = written / static_cast<std::int64_t>(message.size());
    if (messages == 0) return {};
    return {static_cast<double>(messages) * static_cast<double>(size) / seconds,
            writeCpu / static_cast<double>(messages), readCpu / static_cast<double>(messages)};
}

// The sealing or opening threads a channel gets: the program's choice for this machine unless the
// environment names a count (0: none, the channel's own threads do the work).
std::size_t threadsFromEnvironment(const char* name) {
    if (const char* value = std::getenv(name))
        return static_cast<std::size_t>(std::strtoul(value, nullptr, 10));
    return CipherWorkers::countFor(platform::SystemInfo::usableCores());
}

// Two channels joined over 127.0.0.1, each on its own queue, ciphers installed.
struct ChannelPair {
    std::shared_ptr<platform::SerialQueue> senderQueue = platform::SerialQueue::make("lumitravex.bench.send");
    std::shared_ptr<platform::SerialQueue> receiverQueue =
        platform::SerialQueue::make("lumitravex.bench.receive");
    std::shared_ptr<MessageChannel> sender;
    std::shared_ptr<MessageChannel> receiver;
    std::mutex m;
    std::condition_variable cv;
    std::atomic<std::int64_t> delivered{0};
    std::atomic<std::int64_t> waitingFor{INT64_MAX};
    int ready = 0;

    ChannelPair() {
        auto listener = platform::Listener::make("127.0.0.1", 0, platform::ConnectionParameters{});
        std::shared_ptr<platform::Connection> accepted;
        std::uint16_t port = 0;
        listener->setStateHandler([&](const platform::Listener::State& s) {
            if (auto* r = std::get_if<platform::Listener::Ready>(&s)) {
                std::lock_guard lock(m);
                port = r->port;
                cv.notify_all();
            }
        });
        listener->setNewConnectionHandler([&](std::shared_ptr<platform::Connection> c) {
            std::lock_guard lock(m);
            accepted = std::move(c);
            cv.notify_all();
        });
        listener->start(receiverQueue);
        {
            std::unique_lock lock(m);
            cv.wait_for(lock, std::chrono::seconds(5), [&] { return port != 0; });
        }
        sender = MessageChannel::make(
            platform::Connection::make("127.0.0.1", port, platform::ConnectionParameters{}), senderQueue);
        hook(sender);
        sender->start();
        {
            std::unique_lock lock(m);
            cv.wait_for(lock, std::chrono::seconds(5), [&] { return accepted != nullptr; });
        }
        receiver = MessageChannel::make(accepted, receiverQueue);
        hook(receiver);
        receiver->setOnMessage([this](std::uint8_t, Bytes payload) {
            benchmark::DoNotOptimize(payload.data());
            // Wake the sending thread only when it waits for this very count: a wake-up per message would
            // cost the receiving thread more than the message itself.
            if (delivered.fetch_add(1) + 1 >= waitingFor.load()) {
                std::lock_guard lock(m);
                cv.notify_all();
            }
        });
        receiver->start();
        listener->setStateHandler(nullptr);
        listener->setNewConnectionHandler(nullptr);
        listener->cancel();
        std::unique_lock lock(m);
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return ready == 2; });
        senderQueue->sync([&] {
            sender->setCiphers(MessageCipher(keyOf(1)), MessageCipher(keyOf(2)));
            // As the host of a video stream does.
            sender->sealLargeFramesAside(threadsFromEnvironment("CHANNEL_BENCH_SEAL_THREADS"));
        });
        receiverQueue->sync([&] {
            receiver->setCiphers(MessageCipher(keyOf(2)), MessageCipher(keyOf(1)));
            // As the receiver of a video stream does.
            receiver->openLargeFramesAside(threadsFromEnvironment("CHANNEL_BENCH_OPEN_THREADS"));
        });
    }
    void hook(const std::shared_ptr<MessageChannel>& c) {
        c->setOnState([this](const MessageChannel::State& s) {
            if (std::holds_alternative<MessageChannel::Ready>(s)) {
                std::lock_guard lock(m);
                ++ready;
                cv.notify_all();
            }
        });
    }
    ~ChannelPair() {
        sender->cancel();
        receiver->cancel();
        senderQueue->sync([] {});
        receiverQueue->sync([] {});
    }
    void waitUntilDelivered(std::int64_t count) {
        std::unique_lock lock(m);
        waitingFor.store(count);
        cv.wait_for(lock, std::chrono::seconds(30), [&] { return delivered.load() >= count; });
        waitingFor.store(INT64_MAX);
    }
};

void BM_SealedChannel(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    ChannelPair pair;
    const Bytes payload(size, 0x42);
    // Keep about 8 MiB (at least 4 messages) on the way, as a sender that watches `pending` would.
    const std::int64_t window =
        std::max<std::int64_t>(4, static_cast<std::int64_t>((8u << 20) / (size + 21)));
    std::int64_t sent = 0;
    const bool alone = std::getenv("CHANNEL_BENCH_ALONE") != nullptr;
    const double bareBefore = alone ? 0 : bareSealRate(size);
    const PlainTcp plainBefore = alone ? PlainTcp{} : plainTcp(size);
    const double sendCpu0 = threadCpuSeconds();
    const double writeCpu0 = queueCpuSeconds(*pair.senderQueue);
    const double receiveCpu0 = queueCpuSeconds(*pair.receiverQueue);
    const double processCpu0 = processCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // When the window is full, wait until half of it has arrived, then refill.
        if (sent - pair.delivered.load() >= window) pair.waitUntilDelivered(sent - window / 2);
        pair.sender->send(MessageType::videoFrame, payload);
        ++sent;
    }
    pair.waitUntilDelivered(sent);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double processCpu = processCpuSeconds() - processCpu0;
    const double perMessage = 1e6 / static_cast<double>(std::max<std::int64_t>(sent, 1));
    state.counters["channel_cpu_us"] = processCpu * perMessage;
    state.counters["seal_cpu_us"] = (threadCpuSeconds() - sendCpu0) * perMessage;
    state.counters["write_cpu_us"] = (queueCpuSeconds(*pair.senderQueue) - writeCpu0) * perMessage;
    state.counters["receive_cpu_us"] = (queueCpuSeconds(*pair.receiverQueue) - receiveCpu0) * perMessage;
    state.SetBytesProcessed(sent * static_cast<std::int64_t>(size));
    const double rate = static_cast<double>(sent) * static_cast<double>(size) / seconds;
    const double bare = alone ? 0 : (bareBefore + bareSealRate(size)) / 2;
    const PlainTcp plainAfter = alone ? PlainTcp{} : plainTcp(size);
    const double plain = (plainBefore.rate + plainAfter.rate) / 2;
    state.counters["plain_write_cpu_us"] =
        (plainBefore.writeCpuSeconds + plainAfter.writeCpuSeconds) / 2 * 1e6;
    state.counters["plain_read_cpu_us"] = (plainBefore.readCpuSeconds + plainAfter.readCpuSeconds) / 2 * 1e6;
    state.counters["MiB_per_s"] = rate / (1 << 20);
    state.counters["bare_MiB_per_s"] = bare / (1 << 20);
    state.counters["vs_bare_seal"] = bare > 0 ? rate / bare : 0;
    state.counters["plain_tcp_MiB_per_s"] = plain / (1 << 20);
    state.counters["vs_plain_tcp"] = plain > 0 ? rate / plain : 0;
    if (pair.delivered.load() != sent) state.SkipWithError("messages were lost");
}

// The latency of a small message (an input event, a ping) through the sealed channel on its own: each one
// sent when the one before has been delivered, real time from the send to the receiver's callback (which
// includes waking the sending thread back). "p50_us" and "p99_us" are over the run's messages.
void BM_SmallMessageLatency(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    ChannelPair pair;
    const Bytes payload(size, 0x42);
    std::vector<double> micros;
    std::int64_t sent = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        pair.sender->send(MessageType::videoFrame, payload);
        pair.waitUntilDelivered(++sent);
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    if (pair.delivered.load() != sent) state.SkipWithError("messages were lost");
    if (micros.empty()) return;
    std::sort(micros.begin(), micros.end());
    state.counters["p50_us"] = micros[micros.size() / 2];
    state.counters["p99_us"] = micros[micros.size() * 99 / 100];
}

// The hand-off a message makes between two of the channel's threads, alone: a task posted to an idle queue
// wakes its thread, which wakes the waiting sender back. Real time per round trip (two wake-ups).
void BM_QueueHop(benchmark::State& state) {
    auto queue = platform::SerialQueue::make("lumitravex.bench.hop");
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    for (auto _ : state) {
        {
            std::lock_guard lock(m);
            done = false;
        }
        queue->async([&] {
            std::lock_guard lock(m);
            done = true;
            cv.notify_one();
        });
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return done; });
    }
}

}  // namespace

BENCHMARK(BM_QueueHop)->UseRealTime();
BENCHMARK(BM_SmallMessageLatency)->Arg(64)->Arg(16 << 10)->UseRealTime();
BENCHMARK(BM_BareSeal)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_SealedChannel)->Arg(1 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();

BENCHMARK_MAIN();
