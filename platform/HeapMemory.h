// The allocator's side of this process's memory: how much of the heap is in
// use, and giving back to the system what has been freed but is still held.
#pragma once

#include <cstddef>

namespace platform {

// Bytes handed out by the allocator and not yet freed (every arena, and the
// blocks mapped on their own); 0 where the allocator cannot tell (the
// sanitizers' allocators).
std::size_t HeapBytesInUse();

// Returns to the system the freed memory the allocator keeps for later use.
// For after a large piece of work whose memory is not needed again (a parsed
// list, a drained queue): without it the process keeps its peak. Any thread;
// it takes the allocator's locks for a few milliseconds.
void ReleaseFreeMemory();

} // namespace platform
