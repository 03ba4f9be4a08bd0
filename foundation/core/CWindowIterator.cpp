/*
 * Filters the windows a window system reports and keeps the accepted handles for a First/Next
 * walk. Run drives it: the enumeration calls back into Collect, which asks the virtual Accept.
 */
#include "foundation/core/CWindowIterator.h"

CWindowIterator::CWindowIterator(std::size_t capacity) : m_capacity(capacity)
{
    // A large capacity is a limit, not memory taken up front.
    m_windows.reserve(capacity < 1024 ? capacity : 1024);
}

std::size_t CWindowIterator::Run(IWindowSystem& system)
{
    m_system = &system;
    system.EnumTopLevelWindows(
        [](WindowHandle window, void* context) {
            return static_cast<CWindowIterator*>(context)->Collect(window) != 0;
        },
        this);
    // The system is known only during the enumeration; outside it CMainWindowIterator accepts no
    // window.
    m_system = nullptr;
    m_current = 0;
    return m_windows.size();
}

int CWindowIterator::Collect(WindowHandle window)
{
    if (m_windows.size() < m_capacity && Accept(window))
        m_windows.push_back(window);
    return 1;
}

WindowHandle CWindowIterator::First()
{
    m_current = 0;
    return Next();
}

WindowHandle CWindowIterator::Next()
{
    return m_current < m_windows.size() ? m_windows[m_current++] : 0;
}

int CMainWindowIterator::Accept(WindowHandle window)
{
    auto* system = System();
    return system && system->IsVisible(window) && system->ProcessOf(window) == m_processId ? 1 : 0;
}
