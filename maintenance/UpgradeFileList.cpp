/*
 * Reads and writes the two XML lists of the self-upgrade and compares them. ParseServerFileList
 * gives the files on offer, ReadLastFiles loads the installed versions through ParseLastFiles, and
 * FilesToFetch sets one against the other; BuildLastFiles writes the installed versions back as
 * text. An unparsable server list yields no result at all, while a bad local list yields an empty
 * map, which makes each listed file count as not installed.
 */
#include "maintenance/UpgradeFileList.h"

#include "foundation/core/CStartupFacts.h"
#include "foundation/core/StringUtil.h"
#include "platform/FileRead.h"
#include "settings/XmlText.h"

#include <pugixml.hpp>

namespace {

constexpr std::size_t kMaxLastFilesSize = 1 << 20;

std::string Cut(const char* text)
{
    // A missing attribute reads as an empty string in pugixml, not null, so this copy is valid for
    // an entry without Name or Path.
    std::string value = text;
    // The cut counts bytes, so it can fall inside a multi-byte character.
    if (value.size() > UpgradeFileInfo::kMaxText)
        value.resize(UpgradeFileInfo::kMaxText);
    return value;
}

pugi::xml_node Root(const pugi::xml_document& doc)
{
    // Takes the top element whatever its name; a document without one gives a null node, whose
    // children loop runs zero times.
    return doc.document_element();
}

} // namespace

std::optional<std::map<std::int32_t, UpgradeFileInfo>> ParseServerFileList(std::string_view xml,
                                                                           std::string* error)
{
    pugi::xml_document doc;
    if (!LoadXmlText(doc, xml, XmlTextRoad::PeerAnswer, error))
        return std::nullopt;
    std::map<std::int32_t, UpgradeFileInfo> files;
    for (pugi::xml_node file : Root(doc).children("File")) {
        UpgradeFileInfo info;
        info.ID = LeadingInt(file.attribute("ID").value());
        info.Name = Cut(file.attribute("Name").value());
        info.Version = LeadingInt(file.attribute("Version").value());
        info.Size = LeadingInt(file.attribute("Size").value());
        info.Path = Cut(file.attribute("Path").value());
        files[info.ID] = std::move(info);
    }
    return files;
}

UpgradeVersions ParseLastFiles(std::string_view text, std::string* error)
{
    UpgradeVersions versions;
    if (text.empty())
        return versions;
    pugi::xml_document doc;
    // The parser's own reason is dropped here because the log line below quotes an excerpt of the
    // text instead.
    if (!LoadXmlText(doc, text, XmlTextRoad::File, nullptr)) {
        if (error)
            *error = FormatString("xml.SetDoc return false. file xml=%s.", LogExcerpt(text).c_str());
        return versions;
    }
    // With a repeated ID the last entry's version stays.
    for (pugi::xml_node file : Root(doc).children("File"))
        versions[LeadingInt(file.attribute("ID").value())] = LeadingInt(file.attribute("Version").value());
    return versions;
}

UpgradeVersions ReadLastFiles(const std::string& path, std::string* error)
{
    const platform::FileRead read = platform::ReadBoundedFile(path, kMaxLastFilesSize);
    if (!read) {
        if (error)
            *error = FormatString("open LastFiles.xml failed. error message: %s %s.", path.c_str(),
                                  read.Why().c_str());
        return {};
    }
    return ParseLastFiles(read.bytes, error);
}

std::string BuildLastFiles(const UpgradeVersions& versions)
{
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("Files");
    for (const auto& [id, version] : versions) {
        pugi::xml_node file = root.append_child("File");
        file.append_attribute("ID").set_value(FormatString("%d", id).c_str());
        file.append_attribute("Version").set_value(FormatString("%d", version).c_str());
    }
    return SaveXmlText(doc);
}

std::vector<UpgradeFileInfo> FilesToFetch(const std::map<std::int32_t, UpgradeFileInfo>& server,
                                          const UpgradeVersions& installed)
{
    std::vector<UpgradeFileInfo> fetch;
    for (const auto& [id, info] : server) {
        auto local = installed.find(id);
        // Equal or lower server versions are skipped: with 5 installed, 6 is fetched but 5 and 4
        // are not, so a file is never downgraded.
        if (local == installed.end() || info.Version > local->second)
            fetch.push_back(info);
    }
    return fetch;
}
