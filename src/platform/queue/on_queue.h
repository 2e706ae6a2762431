#pragma once

#include <cstdio>
#include <cstdlib>

#include "platform/queue/queue.h"

namespace lumi::platform {

// Aborts when the caller is not running on `queue` (a class used from the wrong thread). Active in debug
// builds and in the sanitizer build; free otherwise. A null queue (already gone) passes.
inline void assertOnQueue([[maybe_unused]] const Queue* queue, [[maybe_unused]] const char* where) {
#if !defined(NDEBUG) || defined(LUMI_CHECK_THREADS)
    if (queue && !queue->isCurrent()) {
        std::fprintf(stderr, "%s runs off its queue %s\n", where, queue->label().c_str());
        std::abort();
    }
#endif
}

}  // namespace lumi::platform

// One line at the top of a method whose class states its thread.
#define LUMI_ASSERT_ON_QUEUE(queue) ::lumi::platform::assertOnQueue((queue), __func__)
