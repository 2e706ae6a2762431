#include "platform/system/large_allocations.h"

#include <malloc.h>

#include <mutex>

#include "platform/log/log.h"

namespace lumi::platform {

void keepLargeAllocationsMapped() {
    static std::once_flag once;
    std::call_once(once, [] {
        // Setting it also turns off the threshold's adjustment to the blocks freed.
        if (mallopt(M_MMAP_THRESHOLD, 1 << 20) != 1)
            Log::video().warn(
                "the allocator refused a fixed mmap threshold: large buffers may stay reserved");
    });
}

}  // namespace lumi::platform
