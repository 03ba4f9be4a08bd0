// The commands the host sends to the driver: int32 code at byte 0, the payload
// from byte 4. ParseHostCommand checks every command against the length its
// fields need and bounds every text by its field, so a handler never reads past
// the bytes received. The Build* functions write commands as the host does
// (used by the host simulator and the tests).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

enum HostCommandCode : std::int32_t
{
    kCmdNothing = 2,
    kCmdQuit = 3,
    kCmdShowWindow = 4,
    kCmdHideWindow = 7,
    kCmdResetMarket = 11,
    kCmdPriorMarket = 22,
    kCmdHostInfo = 101,
    kCmdMarketList = 102,
    kCmdInfoDirs = 103,
    kCmdUserPass = 104,
    kCmdDeleteData = 105,
    kCmdShowInfoWindow = 106,
    kCmdQueryStarted = 107,
    kCmdQueryDownloading = 108,
    kCmdAppSubNameKey = 109,
    kCmdTradeData = 201,
    kCmdReSend = 202,
    kCmdNothing2 = 203,
    kCmdInfoMine = 304,
    kCmdUserPass2 = 502,
};

// The fields of HostInfoRecord that the driver reads (payload of command 101).
struct HostInfoRecord
{
    static constexpr std::size_t kKeptSize = 180;

    std::int32_t length = 0;
    std::int32_t productId = 0;
    std::string productText2; // at 8, 20 bytes (the sign-in's second product text)
    std::string productText1; // at 28, 20 bytes (the sign-in's first product text)
    std::string buildText;    // at 48, 40 bytes, decimal
    std::string productName;  // at 88, up to byte 179
    // The first 180 bytes of the record as received (zero-filled to 180).
    std::string kept;
};

// One command with its fields decoded; which fields are set depends on the code.
struct HostCommand
{
    std::int32_t code = 0;
    std::string text;        // 11, 22: market name; 201, 304: stock label; 109: sub-product key
    std::int32_t first = 0;  // 201: time; 202: request type; 304: int32 at 16; 109: int32 at 8
    std::int32_t second = 0; // 304: int32 at 24
    std::string user;        // 104, 502
    std::string password;    // 104, 502
    HostInfoRecord hostInfo; // 101
    // A remark for the log on a command that is kept all the same (101 short
    // of its 180 bytes, kept zero-filled); empty for most.
    std::string note;
    std::string record; // 102: market list; 103: info folders (528); 202: request from byte 12
};

struct HostCommandParse
{
    std::optional<HostCommand> command;
    // Why the bytes were dropped; empty for a command outside the table
    // (ignored without a message of its own).
    std::string error;
};

HostCommandParse ParseHostCommand(std::string_view message);
// True for the codes of the command table.
bool IsKnownHostCommand(std::int32_t code);

// ---- Writing commands as the host does ----
std::string BuildHostCommand(std::int32_t code); // a command without payload
std::string BuildHostInfoCommand(std::int32_t productId, std::string_view productText2,
                                 std::string_view productText1, std::string_view buildText,
                                 std::string_view productName);
std::string BuildTextCommand(std::int32_t code, std::string_view text); // 11, 22
std::string BuildUserPassCommand(std::int32_t code, std::string_view user, std::string_view password);
std::string BuildAppSubNameKeyCommand(std::string_view key, std::int32_t flag);
std::string BuildTradeDataCommand(std::int32_t time, std::string_view label);
std::string BuildInfoMineCommand(std::string_view label, std::int32_t first, std::int32_t second);
std::string BuildRecordCommand(std::int32_t code, std::string_view record); // 102 (length-prefixed), 103
std::string BuildReSendCommand(std::int32_t requestType, std::string_view request);
