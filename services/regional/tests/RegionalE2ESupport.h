// What the regional end-to-end tests share besides the attached host
// (tools/hostsim/tests/AttachedHost.h): paths as quotesim logs them, the node
// requests quotesim received, and waiting for a quotesim log line while this
// process's session keeps running.
#pragma once

#include "foundation/store/NodePath.h"
#include "session/PacketHeader.h"
#include "testsupport/SimProcess.h"
#include "testsupport/WaitFor.h"

#include <QJsonObject>
#include <functional>
#include <string>
#include <vector>

#ifdef QUOTESIM_PATH

namespace regional_e2e {

constexpr int kBoundMs = 30000;

// Whether hostsim's line `l` is a frame of the regional kind with sub-type `subType`.
inline bool IsFrame(const QJsonObject& l, int subType)
{
    return l["kind"] == 303 && l["sub_type"] == subType;
}

// The path as quotesim's log writes it: decimal components, comma-separated.
inline std::string PathText(const NodePath& path)
{
    std::string text;
    for (auto id : path.ids())
        text += (text.empty() ? "" : ",") + std::to_string(id);
    return text;
}

// The node requests (102, 103) quotesim received whose path starts with
// `prefix`, in order, as "command path vVERSION sSEQUENCE".
inline std::vector<std::string> NodeRequests(const SimProcess& sim, const std::string& prefix)
{
    std::vector<std::string> found;
    for (const auto& line : sim.Received()) {
        const std::string path = line["path"].toString().toStdString();
        if (path.rfind(prefix, 0) == 0 && (line["cmd"] == CmdNodeData || line["cmd"] == CmdNodeDataEx))
            found.push_back(std::to_string(line["cmd"].toInt()) + " " + path + " v" +
                            std::to_string(line["nodeVersion"].toInt()) + " s" +
                            std::to_string(line["sequence"].toInt()));
    }
    return found;
}

// Waits for a line of quotesim's log while the event loop (and so the session) runs.
inline bool WaitForSimLog(const SimProcess& sim, const std::function<bool(const QJsonObject&)>& match)
{
    return ::WaitFor(
        [&] {
            for (const auto& line : sim.Log())
                if (match(line))
                    return true;
            return false;
        },
        kBoundMs);
}

} // namespace regional_e2e

#endif
