// The finance senders: the stored finance records of one stock (228 bytes:
// int32 time, 224 bytes of values) or of a whole market (232 bytes: int32 code,
// then a stock's record) as record frames of sub-type 261 with 256-byte items:
// a stock's records in one frame, a market's in frames of CLinkWait::kPieceStocks stocks
// at most, each a pair of items per stock that names its stock, so the host
// reads several frames of a market as it reads one. User-interface thread.
#pragma once

#include "hostlink/wire/HostPost.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class CBaseService;
class NodePath;

class CStkFinance
{
public:
    static constexpr std::int32_t kSubType = 261;
    static constexpr std::size_t kItemBytes = 256;
    // A frame of a market's finance carries CLinkWait::kPieceStocks stocks
    // at most (512 bytes each: about 3 MB). A larger market's finance goes in
    // pieces, each as the link takes one
    // (CMktFinancePieces), so that a market of any size reaches the host
    // whole within the link's bounds.

    // The identity item of `code`, then one finance item per record.
    // Each to `target`: every peer, or the slot of a peer that lost them.
    static void SendFinaData(const CBaseService& service, std::string_view records, std::int32_t code,
                             int target = kEveryPeer);
    // Per record: the identity item of the record's code and its finance
    // item; one frame up to CLinkWait::kPieceStocks records, else the pieces.
    static void SendMktFinaData(CBaseService& service, std::string records, int target = kEveryPeer);
    // One frame of the market finance records `from` to `to` (whole records,
    // at most CLinkWait::kPieceStocks), written and sent to `target`. Nothing for none.
    static void WriteMktFinaPiece(const CBaseService& service, std::string_view records, std::size_t from,
                                  std::size_t to, int target);

    // Which market finance node was named last as past the unpacking budget:
    // reading the same node again (the other part's arrival, a peer made
    // whole, the same node answered again) says nothing more.
    struct PastBudgetNamed
    {
        std::string node; // its path as text
        std::int32_t version = 0;
        std::size_t bytes = 0;
    };
    struct Unpacked
    {
        std::string records;
        bool pastBudget = false; // refused for the size of its records
    };
    // The records of the market finance node `path` as the store holds it in
    // `version` (`stored`: a CompressedBlock of zero-word packed records);
    // none when it holds none or does not unpack. A node whose records would
    // pass the codecs' unpacking budget is named in one line, once for the
    // node (`named`): the market, its stocks, and that the host will not get
    // the market's finance.
    static Unpacked UnpackMktFinance(const CBaseService& service, const NodePath& path, std::int32_t version,
                                     std::string_view stored, PastBudgetNamed& named);
};
