// Cost of recording on the per-frame paths: one value under a known key, from one or several threads.
#include <benchmark/benchmark.h>

#include "core/probe/probe.h"

namespace {

// One instance shared by every benchmark and thread, so threaded runs contend on it and recorded
// keys carry over.
lumi::core::Probe& probe() {
    static lumi::core::Probe p;
    return p;
}

void BM_ProbeCountKnownKey(benchmark::State& state) {
    // Recorded once before timing, so the loop leaves out the key's first use.
    probe().count("enc.ok");
    for (auto _ : state) probe().count("enc.ok");
}
// Wall time includes waiting on other threads, which CPU time would miss.
BENCHMARK(BM_ProbeCountKnownKey)->Threads(1)->Threads(4)->UseRealTime();

void BM_ProbeSampleAmongManyKeys(benchmark::State& state) {
    static const char* keys[] = {"cap.ok", "cap.idle", "enc.ms",   "enc.skip.busy", "net.rtt",
                                 "net.kb", "in.q.ms",  "r.dec.ms", "cur.sent",      "abr.kbps"};
    // Local to each thread: all start at "cap.ok" and return to it at i = 10.
    std::size_t i = 0;
    for (auto _ : state) probe().sample(keys[i++ % 10], 1.5);
}
BENCHMARK(BM_ProbeSampleAmongManyKeys)->Threads(1)->Threads(4)->UseRealTime();

void BM_ProbeThrottledEvent(benchmark::State& state) {
    // Identical arguments on each pass, so repeats dominate the timing, not the first event.
    for (auto _ : state) probe().event("input", "late", std::nullopt, std::nullopt, 1.0, "input.late");
}
BENCHMARK(BM_ProbeThrottledEvent);

}  // namespace

BENCHMARK_MAIN();
