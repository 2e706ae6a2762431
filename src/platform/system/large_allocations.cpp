#include "platform/system/large_allocations.h"

#include <malloc.h>

#include <mutex>

#include "platform/log/log.h"
#include "platform/system/sanitizer.h"

namespace lumi::platform {

void keepLargeAllocationsMapped() {
    static std::once_flag once;
    std::call_once(once, [] {
#ifndef LUMI_ADDRESS_SANITIZER  // the address sanitizer's allocator has no such setting
        // Setting it also turns off the threshold's adjustment to the blocks freed.
        if (mallopt(M_MMAP_THRESHOLD, 1 << 20) != 1)
            Log::video().warn(
                "the allocator refused a fixed mmap threshold: large buffers may stay reserved");
#endif
    });
}

void returnFreedMemory() {
#ifndef LUMI_ADDRESS_SANITIZER
    malloc_trim(0);
#endif
}

}  // namespace lumi::platform
