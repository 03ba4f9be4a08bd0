// A sender that stands in front of another for a while (a burst of frames, a
// peer's held states) and passes every operation on to it: what stands in
// front derives from it and overrides only what it changes, so that no
// operation of IHostSender falls to the interface's default there.
#pragma once

#include "hostlink/wire/IHostSender.h"

#include <cstdint>
#include <span>
#include <vector>

class CForwardingHostSender : public IHostSender
{
public:
    // In front of `host`, which outlives it.
    explicit CForwardingHostSender(IHostSender& host) : m_host(host) {}
    CForwardingHostSender(const CForwardingHostSender&) = delete;
    CForwardingHostSender& operator=(const CForwardingHostSender&) = delete;

    // Each operation: the host's, as it is now. A new operation of
    // IHostSender is passed on here too.
    int Send(std::span<HostMessage> messages) override { return m_host.Send(messages); }
    using IHostSender::Send;
    std::vector<HostPeer> Peers() const override { return m_host.Peers(); }
    bool Congested() const override { return m_host.Congested(); }
    bool TakesPiece() const override { return m_host.TakesPiece(); }
    void WatchClear(ILinkClearWatcher& watcher) override { m_host.WatchClear(watcher); }
    void ForgetClear(ILinkClearWatcher& watcher) override { m_host.ForgetClear(watcher); }
    void MakingWhole(int slot, bool on) override { m_host.MakingWhole(slot, on); }
    bool PeerTakes(int slot, std::int64_t bytes) const override { return m_host.PeerTakes(slot, bytes); }
    void WatchPeer(ILinkClearWatcher& watcher, int slot, std::int64_t bytes) override
    {
        m_host.WatchPeer(watcher, slot, bytes);
    }

protected:
    // The sender behind this one.
    IHostSender& Host() const { return m_host; }

private:
    IHostSender& m_host;
};
