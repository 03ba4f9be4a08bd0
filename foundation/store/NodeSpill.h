// The run's list of the nodes flagged in memory that left it for the store's
// file (node_memory::kSpilledBytes): their folders, one a line, in the file
// "\spilled" of the store, so that the next start drops what they left there
// (the store keeps such a node only for the run, as it would keep it in
// memory). Under the lock of the node that is listed, or at open before any
// node is loaded.
#pragma once

#include <cstddef>
#include <string_view>

class CStorage;

namespace node_spill {

// The list's file in the store.
inline constexpr char kListFile[] = "\\spilled";

// The bytes the entry of `folder` takes in the list.
std::size_t EntryBytes(std::string_view folder);

// Appends the folder of a node that left memory to the list; false when the
// file did not take it (logged).
bool Enlist(CStorage& storage, std::string_view folder);

// Drops what the listed nodes left in the file (every file of their folders,
// unless the node is now one its server flags to be kept there), then the
// list; the folders dropped. A folder that is no node's ("\7\10000\8") is
// left alone.
std::size_t DropListed(CStorage& storage);

} // namespace node_spill
