// The tests' host sender: records every message (its bytes and target, and in
// `posts` beside it the poster's word) and queues it (counts it queued); several handed over in one call are
// counted by call. Senders on other threads are welcome: Messages() and Count() read under the lock;
// `messages` is read directly only while no other thread sends. `onSend` sees each message as it is sent,
// before it is kept; Peers() are the `peers` a test sets. The link clears when a test calls ClearLink: each
// watcher (WatchClear) is told then, once, as the link's event loop would tell it.
#pragma once

#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/IHostSender.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class CRecordingHostSender : public IHostSender
{
public:
    // The poster's word of a message, its request kept.
    struct Post
    {
        HostPostKind kind = HostPostKind::kOther;
        std::string request;
        HostQuote::Scope scope = HostQuote::Scope::kNone; // a quote record's
    };

    // Records each message as a link queues it: its bytes (a copy of shared
    // bytes too, unless `copyShared` is cleared) and target, its word beside
    // them; shared bytes are kept as a link holds them while they wait; a
    // poster's own buffer is left as it was. A call of several is counted.
    int Send(std::span<HostMessage> together) override
    {
        if (together.size() > 1) {
            std::lock_guard lock(m_mutex);
            handedOverTogether.push_back(together.size());
        }
        int sent = 0;
        for (const HostMessage& message : together) {
            if (message.form == HostMessage::Form::kShare) {
                if (!message.shared)
                    continue;
                std::lock_guard lock(m_mutex);
                shared.push_back(message.shared);
            }
            const bool copy = message.form != HostMessage::Form::kShare || copyShared;
            std::string bytes = copy ? std::string(message.Bytes()) : std::string();
            if (onSend)
                onSend(message.Bytes());
            std::lock_guard lock(m_mutex);
            messages.emplace_back(std::move(bytes), message.target);
            posts.push_back(
                Post{message.post.kind, std::string(message.post.request), message.post.quote.scope});
            ++sent;
        }
        return sent;
    }
    using IHostSender::Send;
    // The word of every message so far, in order.
    std::vector<Post> Posts() const
    {
        std::lock_guard lock(m_mutex);
        return posts;
    }
    // The bytes of every message so far.
    std::vector<std::string> Messages() const
    {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> bytes;
        bytes.reserve(messages.size());
        for (const auto& message : messages)
            bytes.push_back(message.first);
        return bytes;
    }
    std::size_t Count() const
    {
        std::lock_guard lock(m_mutex);
        return messages.size();
    }
    // The (code, value) of every reply among the messages, in order.
    std::vector<std::pair<int, int>> Replies() const
    {
        std::vector<std::pair<int, int>> replies;
        for (const auto& bytes : Messages())
            if (const auto reply = ParseHostReply(bytes))
                replies.emplace_back(reply->code, reply->value);
        return replies;
    }

    // The peers the test puts on the link (none by default).
    std::vector<HostPeer> Peers() const override
    {
        std::lock_guard lock(m_mutex);
        return peers;
    }

    // Congested() answers what a test sets; TakesPiece() too, never while
    // congested.
    bool Congested() const override { return congested.load(); }
    bool TakesPiece() const override { return !congested.load() && takesPieces.load(); }
    // The watchers told by ClearLink, each once, in the order they asked.
    void WatchClear(ILinkClearWatcher& watcher) override
    {
        if (std::find(watchers.begin(), watchers.end(), &watcher) == watchers.end())
            watchers.push_back(&watcher);
    }
    // A peer takes a message while the link takes a piece and the test has
    // not named its slot in `stillPeers`; its watchers wait for ClearLink too.
    bool PeerTakes(int slot, std::int64_t) const override
    {
        return TakesPiece() && ((stillPeers.load() >> (static_cast<unsigned>(slot) & 31u)) & 1u) == 0;
    }
    void WatchPeer(ILinkClearWatcher& watcher, int slot, std::int64_t) override
    {
        watchedPeers.push_back(slot);
        WatchClear(watcher);
    }
    // Each call, in order: the slot and whether its markets are covered.
    void MakingWhole(int slot, bool on) override { covers.emplace_back(slot, on); }
    void ForgetClear(ILinkClearWatcher& watcher) override
    {
        std::erase(watchers, &watcher);
        std::erase(m_telling, &watcher);
    }
    // The link is no longer congested and takes pieces: each watcher is told
    // once (one that watches again waits for the next ClearLink).
    void ClearLink()
    {
        congested = false;
        takesPieces = true;
        m_telling.insert(m_telling.end(), watchers.begin(), watchers.end());
        watchers.clear();
        while (!m_telling.empty()) {
            ILinkClearWatcher* watcher = m_telling.front();
            m_telling.erase(m_telling.begin());
            watcher->OnLinkClear();
        }
    }

    std::function<void(std::string_view)> onSend;
    std::atomic<bool> congested{false};
    std::atomic<bool> takesPieces{true};
    std::atomic<std::uint32_t> stillPeers{0}; // bit n: the peer in slot n takes no piece
    std::vector<int> watchedPeers;            // each WatchPeer's slot
    std::vector<std::pair<int, bool>> covers; // each MakingWhole
    std::vector<HostPeer> peers;              // set while no other thread sends
    std::vector<std::pair<std::string, int>> messages;
    std::vector<Post> posts;                     // beside `messages`: the word each was posted with
    std::vector<std::size_t> handedOverTogether; // the count of each call of several
    // The shared bytes it was given, kept as a link keeps them while they wait; with
    // `copyShared` cleared, `messages` holds no copy of it (an empty entry).
    std::vector<std::shared_ptr<const std::string>> shared;
    bool copyShared = true;
    std::vector<ILinkClearWatcher*> watchers; // those that wait for ClearLink

private:
    std::vector<ILinkClearWatcher*> m_telling;
    mutable std::mutex m_mutex;
};
