/*
 * Loads a code table from the node store and folds its update into it. ReadCodeTable reads the
 * whole node and the update node below a prefix through ReadNode, which unpacks the bytes, cuts
 * them into fixed-size records and decodes the codes. CoalitionHistoryData then merges the two
 * lists by code, with update records replacing stored ones. A failed merge comes back as nullopt,
 * which differs from an empty table.
 */
#include "services/mainland/CAddStructedData.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"

#include <algorithm>
#include <new>
#include <stdexcept>

using mainland::kCodeTableRecordSize;
using mainland::MainlandCodeTableRecord;

namespace {

bool ByCode(const MainlandCodeTableRecord& a, const MainlandCodeTableRecord& b)
{
    return a.code < b.code;
}

// Sorts by code, keeping of equal codes the one that came last.
void SortLastWins(CAddStructedData::RecordList& records)
{
    // The sort must be stable, since only arrival order tells which of equal codes came last.
    // Codes 5a, 3, 5b become 3, 5a, 5b and then 3, 5b.
    std::stable_sort(records.begin(), records.end(), ByCode);
    auto out = records.begin();
    for (auto it = records.begin(); it != records.end(); ++it) {
        auto next = std::next(it);
        if (next != records.end() && next->code == it->code)
            continue; // a later record of the same code follows
        *out++ = *it;
    }
    records.erase(out, records.end());
}

} // namespace

// Each code is stored XORed with the decoded code before it, so the loop must run forward, once,
// and before any sorting. Stored 5, 3, 1 decode to 5, 6 (3^5), 7 (1^6).
void CAddStructedData::DecodeCodeChain(RecordList& records)
{
    for (std::size_t i = 1; i < records.size(); ++i)
        records[i].code ^= records[i - 1].code;
}

CAddStructedData::RecordList CAddStructedData::ReadNode(CNodeManager& store, const NodePath& path)
{
    RecordList records;
    if (store.getSizeByPath(path, 0, 0, 0) <= 0)
        return records;
    NodeInfo reader;
    std::string data;
    store.getDataByPath(path, reader, data, -1, 0);
    if (data.empty())
        return records;
    const std::string plain = CCompressManage::UnCompressData(data, true);
    if (plain.empty()) {
        LOG_ERROR("code table %s does not unpack (%zu bytes); dropped", path.ToString().c_str(), data.size());
        return records;
    }
    const std::size_t count =
        mainland::WholeRecords(plain, kCodeTableRecordSize, "CAddStructedData::ReadCodeTable", path);
    if (count == 0) {
        LOG_ERROR("code table %s holds %zu bytes, no whole record; dropped", path.ToString().c_str(),
                  plain.size());
        return records;
    }
    records.reserve(count);
    const std::string_view view(plain);
    for (std::size_t i = 0; i < count; ++i)
        records.push_back(MainlandCodeTableRecord::Read(view.substr(i * kCodeTableRecordSize)));
    DecodeCodeChain(records);
    return records;
}

std::optional<CAddStructedData::RecordList>
CAddStructedData::ReadCodeTable(CNodeManager& store, const NodePath& prefix, std::size_t maxRecords)
{
    const NodePath wholePath = prefix.Child(mainland::kWhole);
    RecordList whole;
    // Tells a missing whole node from one without usable records: if it is missing, the update
    // alone becomes the table.
    const bool wholeStored = store.getSizeByPath(wholePath, 0, 0, 0) > 0;
    if (wholeStored) {
        whole = ReadNode(store, wholePath);
        if (whole.empty())
            return whole; // a whole table without a record: an empty table
    }
    RecordList update = ReadNode(store, prefix.Child(mainland::kUpdate));
    if (update.empty())
        return whole;
    int unchanged = 0;
    if (CoalitionHistoryData(whole, update, unchanged, maxRecords) < 0)
        return std::nullopt;
    return whole;
}

// Returns 1 if a stored record changed or a new one landed before a stored code, 0 if records were
// only appended or nothing changed, and -1 on failure; unchanged tells the two zero cases apart.
int CAddStructedData::CoalitionHistoryData(RecordList& stored, RecordList& added, int& unchanged,
                                           std::size_t maxRecords)
{
    unchanged = 0;
    try {
        if (stored.size() > maxRecords || added.size() > maxRecords)
            throw std::length_error("code table above its bound");
        SortLastWins(added);
        std::stable_sort(stored.begin(), stored.end(), ByCode);
        if (stored.empty()) {
            stored = added;
            return 0;
        }
        bool changed = false;
        RecordList merged;
        RecordList additions;
        merged.reserve(std::min(stored.size() + added.size(), maxRecords));
        auto s = stored.begin();
        for (const auto& record : added) {
            while (s != stored.end() && s->code < record.code)
                merged.push_back(*s++);
            // Every stored code is lower than this one, so the rest of the sorted update belongs
            // at the end. Stored 1, 3, 5 with update 3, 4, 9 gives 1, 3, 4, 5, 9, where only 9 is
            // an addition.
            if (s == stored.end()) {
                additions.push_back(record);
            } else if (s->code > record.code) {
                merged.push_back(record);
                changed = true;
            } else {
                if (!(*s == record))
                    changed = true;
                merged.push_back(record);
                ++s;
            }
            if (merged.size() + additions.size() > maxRecords)
                throw std::length_error("code table above its bound");
        }
        merged.insert(merged.end(), s, stored.end());
        merged.insert(merged.end(), additions.begin(), additions.end());
        // The check in the loop does not count the stored records that follow the last update
        // code.
        if (merged.size() > maxRecords)
            throw std::length_error("code table above its bound");
        // Swapped in only after the bound checks, so a failure leaves the stored records in place,
        // at most reordered.
        stored.swap(merged);
        if (changed)
            return 1;
        unchanged = additions.empty() ? 1 : 0;
        return 0;
    } catch (const std::exception& e) {
        LOG_ERROR("error CAddStructedData::CoalitionHistoryData(): %s", e.what());
        return -1;
    }
}
