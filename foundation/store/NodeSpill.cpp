/*
 * Keeps a list of node folders as newline-ended text in one store file and, from that text,
 * deletes the folders' files again. Enlist adds one entry per call, and DropListed reads the whole
 * list back, checks each line's form and deletes inside one batch. EntryBytes must match the entry
 * Enlist builds.
 */
#include "foundation/store/NodeSpill.h"

#include "foundation/log/Log.h"
#include "foundation/store/CSOLFS_FileAndDirUtils.h"
#include "foundation/store/CStorage.h"
#include "foundation/store/NodeInfo.h"

#include <algorithm>
#include <string>

namespace node_spill {

namespace {

// A node's folder: "\<id>" once or more, each id a number.
bool NodeFolder(std::string_view folder)
{
    if (folder.size() < 2 || folder.front() != '\\' || folder.back() == '\\')
        return false;
    for (std::size_t at = 0; at < folder.size(); ++at) {
        const char c = folder[at];
        // Reading one past `at` stays in range, since a folder ending in a backslash was refused
        // above. "\4\515" passes; "\4\\5" and "\spilled" do not.
        if (c == '\\' ? folder[at + 1] == '\\' : (c < '0' || c > '9'))
            return false;
    }
    return true;
}

} // namespace

std::size_t EntryBytes(std::string_view folder)
{
    // The extra byte is the newline: "\4\515\7" takes 9.
    return folder.size() + 1;
}

bool Enlist(CStorage& storage, std::string_view folder)
{
    std::string entry(folder);
    entry += '\n';
    return CSOLFS_FileAndDirUtils::WriteSOLFSFile(SolfsFileOptions{kListFile, false, 0}, entry, &storage);
}

std::size_t DropListed(CStorage& storage)
{
    std::string list;
    if (CSOLFS_FileAndDirUtils::ReadSOLFSFile(SolfsFileOptions{kListFile, false, 0}, list, &storage) != 1)
        return 0;
    CStorage::CBatch batch(&storage);
    std::size_t dropped = 0;
    for (std::size_t at = 0; at < list.size();) {
        // A last line without its newline ends at the list's size, which also ends the loop.
        const std::size_t end = std::min(list.find('\n', at), list.size());
        const std::string folder = list.substr(at, end - at);
        at = end + 1;
        if (!NodeFolder(folder))
            continue;
        std::string bytes;
        if (CSOLFS_FileAndDirUtils::ReadSOLFSFile(SolfsFileOptions{folder + "\\node.info", false, 0}, bytes,
                                                  &storage) == 1) {
            const auto info = NodeInfo::Parse(bytes);
            if (info && (info->flags & NodeFlagPersistent))
                continue; // its next version is one to keep
        }
        // Also reached when node.info is unreadable or not 16 bytes long, as no flag then speaks
        // for keeping the files.
        CSOLFS_FileAndDirUtils::SOLFS_DeleteDirectoryAllFileWithName("*.*", &storage, folder);
        ++dropped;
    }
    CSOLFS_FileAndDirUtils::DeleteSOLFFile(kListFile, &storage);
    if (batch.Commit() != STORAGE_OK)
        return 0;
    if (dropped > 0)
        LOG_LINE("the node store dropped the files of %zu nodes that the last run kept there only past its "
                 "memory's bound",
                 dropped);
    return dropped;
}

} // namespace node_spill
