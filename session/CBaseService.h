// The base class of every market and content service: the members the
// sessions read and write while signing in and asking for market access, and
// the operations they call. The lifecycle and the receipts here are the plain
// forms that the service kinds override; the request queue, node requests and
// host senders join this class later.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class NodePath;

class CBaseService
{
public:
    CBaseService() = default;
    virtual ~CBaseService() = default;
    CBaseService(const CBaseService&) = delete;
    CBaseService& operator=(const CBaseService&) = delete;

    // Starts the service (stopping it first when it runs).
    virtual void Start()
    {
        if (m_bRunning)
            Stop();
        m_bRunning = 1;
    }
    // Stops a running service; its market access returns to "none".
    virtual void Stop()
    {
        if (!m_bRunning)
            return;
        m_bRunning = 0;
        m_nAccess = 0;
    }

    // The session's receipts, on the user-interface thread. `packet` is one
    // whole node-data (102) or segment (105) packet whose path's first
    // component the session has already mapped to this service; the view is
    // valid for the call only.
    virtual void ReceiveNodeData(std::string_view packet) { (void)packet; }
    virtual void ReceiveNodeDataSeg(std::string_view packet) { (void)packet; }
    virtual void ReceiveInvalidNode(const NodePath& path) { (void)path; }

    std::int32_t m_nServiceID = 0;
    std::string m_strName;          // the catalogue's "N"
    std::int32_t m_nTypeID = 0;     // the owning service type
    std::int32_t m_bRunning = 0;    // 1 from Start until Stop
    std::int32_t m_nAccess = 0;     // 0 none, 1 requested, 2 refused, 3 granted
    std::int32_t m_nRealMarket = 0; // partner market ids ("Real", "Chip"; 0 none)
    std::int32_t m_nChipMarket = 0;
    std::int32_t m_bNoStartManager = 0; // companion services: never handed to the start manager
};
