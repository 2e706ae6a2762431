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

// The blocks below that threshold that a stream's threads freed stay with the allocator's per-thread
// arenas, split by the few blocks still in use between them, and a later thread may land on another arena
// (measured on the receiver with its window: about 1 MB more resident with every reconnection, 7 MB free in
// each of several arenas after 20). Gives the free pages of every arena back to the system; for a moment
// after a stream's threads and buffers are gone, not on a busy path (it walks every arena). Any thread.
void returnFreedMemory();

}  // namespace lumi::platform
