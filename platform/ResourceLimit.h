// Limits the system puts on this process, lowered for a while: a file-size
// limit gives a program a full disk without filling one, an open-file limit
// runs it out of descriptors. For tests of what happens then.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

struct sigaction;

namespace platform {

// While it lives, no file of this process grows beyond `bytes`: a write past
// the limit fails (EFBIG) instead of ending the process, since SIGXFSZ is
// ignored meanwhile. The previous limit and signal disposition come back at
// the end. Applied() tells whether the system took the limit.
class ScopedFileSizeLimit
{
public:
    explicit ScopedFileSizeLimit(std::uint64_t bytes);
    ~ScopedFileSizeLimit();
    ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
    ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;
    bool Applied() const { return m_applied; }

private:
    bool m_applied = false;
    std::uint64_t m_previous = 0;
    std::unique_ptr<struct sigaction> m_previousAction; // the saved SIGXFSZ disposition
};

// While it lives, this process cannot open another descriptor (opening fails
// with EMFILE): the limit is lowered close to the descriptors in use and every
// free number below it is taken. The descriptors and the limit come back at the
// end, or at Release.
class ScopedDescriptorExhaustion
{
public:
    ScopedDescriptorExhaustion();
    ~ScopedDescriptorExhaustion();
    ScopedDescriptorExhaustion(const ScopedDescriptorExhaustion&) = delete;
    ScopedDescriptorExhaustion& operator=(const ScopedDescriptorExhaustion&) = delete;
    bool Applied() const { return m_applied; }
    void Release();

private:
    bool m_applied = false;
    bool m_limitLowered = false;
    std::uint64_t m_previous = 0;
    std::vector<int> m_taken;
};

} // namespace platform
