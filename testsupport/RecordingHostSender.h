// The tests' host sender: records every message (its bytes and target, and in
// `posts` beside it the poster's word) and queues it (answers 1); messages handed over together are counted
// by call. Senders on other threads are welcome: Messages() and Count() read under the lock; `messages` is
// read directly only while no other thread sends. `onSend` sees each message as it is sent, before it is
// kept; Peers() are the `peers` a test sets.
#pragma once

#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/IHostSender.h"

#include <atomic>
#include <cstddef>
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

    int Send(const void* data, int len, int target, HostPost post) override
    {
        std::string bytes(static_cast<const char*>(data), static_cast<std::size_t>(len));
        if (onSend)
            onSend(bytes);
        std::lock_guard lock(m_mutex);
        messages.emplace_back(std::move(bytes), target);
        posts.push_back(Post{post.kind, std::string(post.request), post.quote.scope});
        return 1;
    }
    // Records it as Send does (with a copy of its bytes unless `copyShared`
    // is cleared), keeping the shared bytes too, as a link holds them.
    int SendShared(std::shared_ptr<const std::string> message, int target, HostPost post) override
    {
        if (!message)
            return 0;
        {
            std::lock_guard lock(m_mutex);
            shared.push_back(message);
        }
        if (copyShared)
            return Send(message->data(), static_cast<int>(message->size()), target, post);
        if (onSend)
            onSend(*message);
        std::lock_guard lock(m_mutex);
        messages.emplace_back(std::string(), target);
        posts.push_back(Post{post.kind, std::string(post.request), post.quote.scope});
        return 1;
    }
    // Records how many came together, then each as Send.
    int SendOwnedAll(std::span<OwnedPost> together, int target) override
    {
        {
            std::lock_guard lock(m_mutex);
            handedOverTogether.push_back(together.size());
        }
        return IHostSender::SendOwnedAll(together, target);
    }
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

    // Congested() answers what a test sets.
    bool Congested() const override { return congested.load(); }

    std::function<void(std::string_view)> onSend;
    std::atomic<bool> congested{false};
    std::vector<HostPeer> peers; // set while no other thread sends
    std::vector<std::pair<std::string, int>> messages;
    std::vector<Post> posts;                     // beside `messages`: the word each was posted with
    std::vector<std::size_t> handedOverTogether; // the count of each SendOwnedAll
    // What SendShared was given, kept as a link keeps it while it waits; with
    // `copyShared` cleared, `messages` holds no copy of it (an empty entry).
    std::vector<std::shared_ptr<const std::string>> shared;
    bool copyShared = true;

private:
    mutable std::mutex m_mutex;
};
