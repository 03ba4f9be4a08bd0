/*
 * Stores the record of a staged upgrade set as XML, reads it back under strict checks, and moves
 * whole files in and out of a folder. Serialize and Parse are counterparts: what one writes as
 * decimal size, octal mode and lower-case hash, the other accepts in just that form. One bad File
 * entry makes Parse refuse the entire record, so a set is never taken in part.
 */
#include "maintenance/UpgradeManifest.h"

#include "foundation/core/CStartupFacts.h"
#include "foundation/core/StringUtil.h"
#include "maintenance/UpgradeTarget.h"
#include "platform/FolderHandle.h"
#include "settings/XmlText.h"

#include <cstdlib>
#include <pugixml.hpp>

namespace {

bool IsHex64(std::string_view text)
{
    if (text.size() != 64)
        return false;
    // Upper-case digits are refused too, since the hashes are kept as lower-case text.
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool IsStagedPath(std::string_view path)
{
    auto parts = SplitComponents(path);
    // Splitting drops empty parts, so joining again exposes a leading, trailing or doubled slash:
    // "/a//b" comes back as "a/b" and is refused.
    if (parts.empty() || JoinComponents(parts) != path)
        return false;
    for (const auto& part : parts)
        if (!platform::IsSingleName(part))
            return false;
    return true;
}

std::optional<std::uint64_t> ReadSize(const char* text)
{
    // strtoull alone would take an empty text as 0 and accept blanks or a sign, hence the digit
    // check first. A number too large for it comes back as the greatest value.
    if (!*text)
        return std::nullopt;
    for (const char* c = text; *c; ++c)
        if (*c < '0' || *c > '9')
            return std::nullopt;
    return std::strtoull(text, nullptr, 10);
}

} // namespace

std::string UpgradeManifest::Serialize() const
{
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("UpgradeSet");
    for (const auto& [path, file] : files) {
        pugi::xml_node node = root.append_child("File");
        node.append_attribute("Path").set_value(file.path.c_str());
        node.append_attribute("Size").set_value(std::to_string(file.size).c_str());
        node.append_attribute("Sha256").set_value(file.sha256.c_str());
        // Octal without a prefix: mode 0644 is written as "644", which Parse reads in base 8.
        node.append_attribute("Mode").set_value(FormatString("%o", file.mode).c_str());
    }
    for (const auto& [id, version] : lastFiles) {
        pugi::xml_node node = root.append_child("Last");
        node.append_attribute("ID").set_value(FormatString("%d", id).c_str());
        node.append_attribute("Version").set_value(FormatString("%d", version).c_str());
    }
    return SaveXmlText(doc);
}

std::optional<UpgradeManifest> UpgradeManifest::Parse(std::string_view text, std::string* why)
{
    pugi::xml_document doc;
    if (!LoadXmlText(doc, text, XmlTextRoad::PeerAnswer, why))
        return std::nullopt;
    pugi::xml_node root = doc.child("UpgradeSet");
    if (!root) {
        if (why)
            *why = "no UpgradeSet element";
        return std::nullopt;
    }
    UpgradeManifest manifest;
    for (pugi::xml_node node : root.children("File")) {
        StagedFile file;
        file.path = node.attribute("Path").value();
        auto size = ReadSize(node.attribute("Size").value());
        file.sha256 = node.attribute("Sha256").value();
        const std::string mode = node.attribute("Mode").value();
        char* end = nullptr;
        file.mode = static_cast<unsigned>(std::strtoul(mode.c_str(), &end, 8));
        // The end pointer catches trailing characters: "648" stops at the 8 and is refused. The
        // upper bound keeps out bits beyond the plain permissions, such as set-user-ID.
        if (!IsStagedPath(file.path) || !size || !IsHex64(file.sha256) || mode.empty() || *end != '\0' ||
            file.mode > 0777) {
            if (why)
                *why = "a bad entry for " + file.path;
            return std::nullopt;
        }
        file.size = *size;
        manifest.Put(std::move(file));
    }
    for (pugi::xml_node node : root.children("Last"))
        manifest.lastFiles[LeadingInt(node.attribute("ID").value())] =
            LeadingInt(node.attribute("Version").value());
    return manifest;
}

bool WriteFileWhole(const platform::FolderHandle& folder, const std::string& name, std::string_view bytes,
                    platform::NewEntryMode mode, platform::FileError* error)
{
    // Looked up before the temporary file is created, because that file takes over the name and
    // its mode with it.
    const platform::EntryStat existing = folder.Stat(name);
    if (existing.type == platform::EntryType::File)
        mode.bits = existing.mode;
    std::string temp;
    // The temporary file lies in the same folder, so the rename stays within one file system.
    auto file = folder.CreateTemp("." + name + ".", ".new", mode, &temp, error);
    if (!file)
        return false;
    bool ok = file->Write(bytes, error);
    file->Close();
    // The short circuit keeps a failed write from replacing the old file.
    ok = ok && folder.ReplaceDurably(temp, folder, name, error);
    if (!ok)
        folder.Remove(temp, nullptr);
    return ok;
}

std::optional<std::string> ReadFileWhole(const platform::FolderHandle& folder, const std::string& name,
                                         std::size_t limit, platform::FileError* error)
{
    platform::FileRead read = folder.ReadBounded(name, limit);
    if (!read) {
        if (error)
            *error = platform::FileError{read.error, name + " " + read.Why()};
        return std::nullopt;
    }
    return std::move(read.bytes);
}
