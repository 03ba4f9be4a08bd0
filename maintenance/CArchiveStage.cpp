#include "maintenance/CArchiveStage.h"

#include "foundation/codec/CUnzipper.h"
#include "foundation/core/StringUtil.h"
#include "maintenance/Refusal.h"
#include "maintenance/UpgradeTarget.h"
#include "maintenance/ZipEntryCheck.h"

#include <exception>
#include <set>

namespace {

using platform::EntryType;
using platform::FileError;
using platform::FolderHandle;

constexpr unsigned kFileMode = 0644;
constexpr unsigned kFolderMode = 0755;

// The existing entry of `folder` that `name` means (see MatchExistingName).
bool MatchName(const FolderHandle& folder, std::string& name, std::string* why)
{
    auto match = MatchExistingName(folder, name);
    if (!match)
        return Refuse(why, folder.PathOf(name) + " is met by several names that differ in case");
    name = *match;
    return true;
}

} // namespace

std::optional<FolderHandle> OpenTreeFolder(const std::string& root,
                                           const std::vector<std::string>& components, bool create,
                                           std::string* why)
{
    FileError error;
    auto folder = FolderHandle::Open(root, &error);
    if (!folder) {
        Refuse(why, root + " cannot be opened: " + error.text);
        return std::nullopt;
    }
    for (std::string part : components) {
        if (!MatchName(*folder, part, why))
            return std::nullopt;
        if (folder->Stat(part).type == EntryType::Symlink) {
            Refuse(why, folder->PathOf(part) + " is a link");
            return std::nullopt;
        }
        auto next = folder->Child(part, create, kFolderMode, &error);
        if (!next) {
            Refuse(why, folder->PathOf(part) + ": " + error.text);
            return std::nullopt;
        }
        folder = std::move(next);
    }
    return folder;
}

CArchiveStage::CArchiveStage(FolderHandle target, ArchiveLimits limits)
    : m_target(std::move(target)), m_limits(limits)
{}

CArchiveStage::~CArchiveStage()
{
    Discard();
}

void CArchiveStage::Discard()
{
    if (!m_stage)
        return;
    m_stage.reset();
    m_target.RemoveTree(m_stageName, nullptr);
    m_stageName.clear();
}

bool CArchiveStage::Unpack(const std::string& zipPath, std::string* why)
{
    Discard();
    m_files.clear();
    m_targets.clear();
    m_lastEntry.clear();
    FileError error;
    m_stage = m_target.CreateTempFolder(".unpack-", &m_stageName, &error);
    if (!m_stage)
        return Refuse(why, "no staging folder in " + m_target.Path() + ": " + error.text);

    CUnzipper zip;
    if (!zip.OpenArchive(zipPath)) {
        Discard();
        return Refuse(why, "the file is not a zip archive");
    }
    const int count = zip.GetEntryCount();
    if (count < 0) {
        Discard();
        return Refuse(why, "the archive's entries cannot be read");
    }
    if (static_cast<std::size_t>(count) > m_limits.maxEntries) {
        Discard();
        return Refuse(
            why, FormatString("the archive holds %d entries, more than %zu", count, m_limits.maxEntries));
    }

    std::set<std::string> seen;
    CZipEntryCheck check(m_limits.maxBytes);
    try {
        for (int rc = zip.MoveToFirstEntry(); rc; rc = zip.MoveToNextEntry()) {
            CUnzipper::EntryInfo info;
            if (!zip.GetEntryInfo(info)) {
                Discard();
                return Refuse(why, "an entry's information cannot be read");
            }
            std::string relative;
            if (!check.Admit(info, relative, why)) {
                Discard();
                return false;
            }
            m_lastEntry = info.name;
            if (info.folder)
                continue; // folders come with the files in them
            if (!seen.insert(CaseFoldedName(relative)).second) {
                Discard();
                return Refuse(why, "the entry \"" + info.name + "\" is in the archive twice");
            }
            std::string bytes;
            if (!zip.ReadEntry(bytes)) {
                Discard();
                return Refuse(why, "the entry \"" + info.name + "\" does not unpack with its size and CRC");
            }
            std::vector<std::string> parts = SplitComponents(relative);
            const std::string name = parts.back();
            parts.pop_back();
            FileError fileError;
            auto folder = m_stage->Duplicate(&fileError);
            for (const auto& part : parts) {
                if (!folder)
                    break;
                folder = folder->Child(part, true, 0700, &fileError);
            }
            std::optional<platform::FileHandle> file;
            if (folder)
                file = folder->CreateNew(name, kFileMode, &fileError);
            if (!file || !file->Write(bytes, &fileError)) {
                Discard();
                return Refuse(why, "unpacking \"" + info.name + "\" failed: " + fileError.text);
            }
            m_files.push_back(relative);
        }
    } catch (const std::exception& e) {
        Discard();
        return Refuse(why, e.what());
    }
    if (m_files.empty()) {
        Discard();
        return Refuse(why, "the archive holds no file");
    }
    return true;
}

bool CArchiveStage::CheckTarget(std::string* why)
{
    if (!m_stage)
        return Refuse(why, "nothing is staged");
    // Every name first: a link or a name of the other type anywhere refuses
    // the archive before anything moves.
    std::vector<std::vector<std::string>> targets;
    for (const auto& relative : m_files) {
        std::vector<std::string> parts = SplitComponents(relative);
        std::optional<FolderHandle> live = m_target.Duplicate(nullptr);
        for (std::size_t i = 0; i < parts.size() && live; ++i) {
            if (!MatchName(*live, parts[i], why)) {
                Discard();
                return false;
            }
            const bool last = i + 1 == parts.size();
            const EntryType type = live->Stat(parts[i]).type;
            if (type == EntryType::Missing) {
                live.reset();
                break;
            }
            if (type == EntryType::Symlink || type != (last ? EntryType::File : EntryType::Folder)) {
                const std::string path = live->PathOf(parts[i]);
                Discard();
                return Refuse(why, path + (type == EntryType::Symlink ? " is a link" : " is in the way"));
            }
            if (!last)
                live = live->Child(parts[i], false, 0, nullptr);
        }
        targets.push_back(std::move(parts));
    }
    m_targets = std::move(targets);
    return true;
}

bool CArchiveStage::MoveIn(std::string* why)
{
    if (!CheckTarget(why))
        return false;
    const std::vector<std::vector<std::string>> targets = m_targets;
    for (std::size_t i = 0; i < m_files.size(); ++i) {
        std::vector<std::string> from = SplitComponents(m_files[i]);
        const std::string fromName = from.back();
        from.pop_back();
        std::vector<std::string> to = targets[i];
        const std::string toName = to.back();
        to.pop_back();
        FileError error;
        auto source = m_stage->Duplicate(&error);
        for (const auto& part : from)
            if (source)
                source = source->Child(part, false, 0, &error);
        auto into = m_target.Duplicate(&error);
        for (const auto& part : to)
            if (into)
                into = into->Child(part, true, kFolderMode, &error);
        if (!source || !into || !source->Rename(fromName, *into, toName, &error)) {
            Discard();
            return Refuse(why,
                          "moving " + m_files[i] + " into " + m_target.Path() + " failed: " + error.text);
        }
    }
    Discard();
    return true;
}
