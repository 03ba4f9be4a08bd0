// Node reads and small pieces the content services share: the one read of a
// node's whole data, the bounded onward read of a node kept in pieces, the
// stored NodeInfo of a path, the pushed-path list kept without repeats, and
// the timer that drives the services' own time-outs. User-interface thread.
#pragma once

#include "foundation/store/NodeInfo.h"
#include "foundation/store/NodePath.h"
#include "foundation/thread/CTimer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class CNodeManager;

// The data of a node as the store holds it, read once from version 0 and
// sequence 0; empty for a node without data. `info` (optional) takes the
// node's NodeInfo.
std::string ReadNode(CNodeManager& store, const NodePath& path, NodeInfo* info = nullptr);

// The largest number of reads of one onward read: a store that never reports
// the read complete cannot hold a service.
constexpr int kMaxNodeReads = 4096;

// Reads what the node holds after `from` (version and sequence), read after
// read until the store reports the read complete, handing each read that
// yields data to `piece`; `from` takes the NodeInfo of the last read. False
// when kMaxNodeReads reads did not complete it (logged).
bool ReadNodePieces(CNodeManager& store, const NodePath& path, NodeInfo& from,
                    const std::function<void(std::string_view)>& piece);

// The NodeInfo the store holds for the path; zero when the node does not exist.
NodeInfo StoredNodeInfo(CNodeManager& store, const NodePath& path);

// Adds the path to a service's pushed paths unless it is there already (each
// path is cancelled once at the service's stop).
void AddPushPath(std::vector<NodePath>& pushed, const NodePath& path);

// A timer calling a function on the thread that started it: the services'
// time-out check (periodic) and their deferred steps (period 0, stopped by the
// function). Stopped with its owner.
class CContentTimer final : public CTimer
{
public:
    explicit CContentTimer(std::function<void()> onTimer) : m_onTimer(std::move(onTimer)) {}
    ~CContentTimer() override { Stop(); }

protected:
    void OnTimer() override
    {
        if (m_onTimer)
            m_onTimer();
    }

private:
    std::function<void()> m_onTimer;
};
