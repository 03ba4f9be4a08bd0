// The code-table reader of the mainland services: reads a market's whole code
// table and its update table from the node store, undoes the code chains and
// merges the update into the whole list. No state; user-interface thread.
#pragma once

#include "foundation/store/NodePath.h"
#include "services/mainland/MainlandDialect.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CNodeManager;

class CAddStructedData
{
public:
    using RecordList = std::vector<mainland::MainlandCodeTableRecord>;

    // A merge never grows a list beyond this many records (a bound far above
    // any market's stock count; the block sizes bound the inputs well below).
    static constexpr std::size_t kMaxRecords = 4u << 20;

    // The merged table of the market at `prefix` ([svc]): the whole node
    // prefix + 0xFFFF, the update node prefix + 0xFFFE merged into it.
    // Nothing when the merge failed (logged); the caller keeps what it had.
    static std::optional<RecordList> ReadCodeTable(CNodeManager& store, const NodePath& prefix,
                                                   std::size_t maxRecords = kMaxRecords);

    // The records of one stored code-table node, codes decoded; empty when the
    // node is missing, empty, does not unpack or holds no whole record (the
    // last two logged with the path).
    static RecordList ReadNode(CNodeManager& store, const NodePath& path);

    // Decodes the code chain of records in place: code[i] ^= code[i-1].
    static void DecodeCodeChain(RecordList& records);

    // Merges `added` into `stored`; both come back sorted by code (signed).
    // Of several added records with one code the last wins. Returns 1 when a
    // stored record was replaced or one was inserted before a stored record,
    // else 0, with `unchanged` 1 when nothing at all changed; -1 when the merge
    // failed (a list would outgrow `maxRecords`, or memory ran out; logged):
    // `stored` is then left as it was.
    static int CoalitionHistoryData(RecordList& stored, RecordList& added, int& unchanged,
                                    std::size_t maxRecords = kMaxRecords);
};
