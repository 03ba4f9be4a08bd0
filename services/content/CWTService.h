// The timed text service (service id 33): five nodes of its own, asked for at
// every start. The item table, the timed texts and the values reach the host
// as XML documents (303/774, 775, 776), blocks 3 and 4 as the server's bytes
// (778, 779); every timed text is also written to the error log files.
// User-interface thread only.
#pragma once

#include "session/CBaseService.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CWTService final : public CBaseService
{
public:
    static constexpr std::size_t kItemSize = 880;
    static constexpr std::size_t kContextSize = 104;
    static constexpr std::int32_t kSubTypeItems = 774;
    static constexpr std::int32_t kSubTypeContexts = 775;
    static constexpr std::int32_t kSubTypeValues = 776;
    static constexpr std::int32_t kSubTypeBlock3 = 778;
    static constexpr std::int32_t kSubTypeBlock4 = 779;

    explicit CWTService(SessionContext& context);

    void OnStart() override;
    void OnReceiveNodeData(const NodePath& path, const NodeInfo& before, const NodeInfo& after) override;

    void ParseItemData(std::string_view data);
    void ParseContextData(std::string_view data);
    void ParseValueData(std::string_view data);
    void SendRawData(std::int32_t subType, std::string_view data);

private:
    void Ask(const NodePath& path, bool whole);
};
