// StorageErrorNotice: the 28-byte report of a failed storage step of one node,
// {int32 1, int32 code, uint16 path[10]}, handed to the sink that the host link
// installs (it forwards the bytes to its host-command window).
#pragma once

#include "foundation/core/ByteWriter.h"
#include "foundation/store/NodePath.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

enum StorageErrorCode : std::int32_t
{
    STORAGE_NOTICE_CREATE_FOLDER = 401,
    STORAGE_NOTICE_READ = 402,
    STORAGE_NOTICE_DELETE = 403,
    STORAGE_NOTICE_WRITE = 404,
};

// Receives the notice bytes; called on the thread of the failed step with the
// node's lock held, so it must hand the bytes on and not call the store.
using StorageNoticeSink = std::function<void(const std::string& notice)>;

struct StorageErrorNotice
{
    static constexpr std::size_t kSize = 28;
    static constexpr std::size_t kMaxComponents = 9;

    // The notice of `code` for a node; nothing for a path of more than 9
    // components (the count word and the components fill at most 10 words).
    static std::optional<std::string> Build(std::int32_t code, const NodePath& path)
    {
        if (path.size() > kMaxComponents)
            return std::nullopt;
        ByteWriter out(kSize);
        out.I32(1).I32(code).U16(static_cast<std::uint16_t>(path.size()));
        for (auto id : path.ids())
            out.U16(id);
        out.Zeros(kSize - out.Size());
        return out.Take();
    }
};
