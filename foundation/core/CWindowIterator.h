// Collecting the top-level windows of the desktop, e.g. the visible windows of
// the host process. Listing another process's windows has no portable form:
// IWindowSystem is implemented by a later layer (over the process link); the
// collectors here only filter and keep what it reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

using WindowHandle = std::uint32_t;

class IWindowSystem
{
public:
    virtual ~IWindowSystem() = default;
    // Calls `collect` for every top-level window until it returns false.
    virtual void EnumTopLevelWindows(bool (*collect)(WindowHandle, void*), void* context) = 0;
    virtual bool IsVisible(WindowHandle window) = 0;
    virtual std::uint32_t ProcessOf(WindowHandle window) = 0;
};

class CWindowIterator
{
public:
    explicit CWindowIterator(std::size_t capacity);
    virtual ~CWindowIterator() = default;

    // Collects from the window system's enumeration; returns the count kept.
    std::size_t Run(IWindowSystem& system);
    // Keeps the window when Accept says so and there is room; always 1 so that
    // the enumeration goes on.
    virtual int Collect(WindowHandle window);

    std::size_t Count() const { return m_windows.size(); }
    // The walk through the collection: First resets, Next gives the following
    // window; 0 at the end.
    WindowHandle First();
    WindowHandle Next();

protected:
    virtual int Accept(WindowHandle window)
    {
        (void)window;
        return 1;
    }
    IWindowSystem* System() const { return m_system; }

private:
    std::vector<WindowHandle> m_windows;
    std::size_t m_capacity;
    std::size_t m_current = 0;
    IWindowSystem* m_system = nullptr;
};

// The visible top-level windows of one process.
class CMainWindowIterator : public CWindowIterator
{
public:
    static constexpr std::size_t kDefaultCapacity = 1024;
    explicit CMainWindowIterator(std::uint32_t processId, std::size_t capacity = kDefaultCapacity)
        : CWindowIterator(capacity), m_processId(processId)
    {}

protected:
    int Accept(WindowHandle window) override;

private:
    std::uint32_t m_processId;
};
