#pragma once

namespace lumi::platform {

// Picture buffers and codec frames are megabytes each and come and go with every stream. glibc's malloc
// raises its mmap threshold to the size of each large block freed; from then on such blocks come from the
// heaps of the threads that ask (the capture, encode and decode queues, the codec's threads), where the
// freed ones stay reserved (measured: about 20 MB more resident on the host with every reconnection). A
// fixed threshold keeps every block of 1 MB or more in a mapping of its own, given back when freed.
// Called before the first large buffer is made (pixel buffer pools, codec sessions); once per process,
// any thread.
void keepLargeAllocationsMapped();

}  // namespace lumi::platform
