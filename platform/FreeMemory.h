// The memory the allocator holds free after a large transient use (a
// multi-megabyte answer parsed and dropped): the system's allocator keeps freed
// heap pages for later use, so without this the process stays at its peak.
#pragma once

namespace platform {

// Gives every free page the allocator holds back to the system; true when it
// gave some. It walks the whole heap: call it after large frees, not per
// message. Any thread.
bool ReleaseFreeMemory();

} // namespace platform
