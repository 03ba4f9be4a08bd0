/*
 * Judges an archive's entries one at a time before they are unpacked. Admit keeps a running byte
 * total over its calls, so one checker serves one archive. It fills the relative path before most
 * of its tests, so that path is to be used only when it returns true.
 */
#include "maintenance/ZipEntryCheck.h"

#include "foundation/core/StringUtil.h"
#include "maintenance/Refusal.h"

#include <algorithm>

namespace {

// The file-type bits of a zip entry's Unix attributes (the high half of its
// external attributes), when the archive was made on Unix.
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTypeFile = 0100000;
constexpr std::uint32_t kTypeFolder = 0040000;

bool IsPlainEntry(const CUnzipper::EntryInfo& info)
{
    // The mode 0100644 masks to 0100000, a file; a symbolic link's 0120777 masks to 0120000 and is
    // refused. Zero means that no Unix type was recorded.
    const std::uint32_t type = (info.externalAttributes >> 16) & kTypeMask;
    return type == 0 || type == kTypeFile || type == kTypeFolder;
}

} // namespace

std::string CaseFoldedName(std::string text)
{
    // Compared by range and not with tolower, so the result does not depend on the locale.
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool CZipEntryCheck::Admit(const CUnzipper::EntryInfo& info, std::string& relative, std::string* why)
{
    relative = CUnzipper::SafeRelativePath(info.name);
    if (relative.empty())
        return Refuse(why, "the entry \"" + info.name + "\" leaves its folder");
    if (relative.size() > kMaxPathBytes)
        return Refuse(why, FormatString("the entry \"%.64s...\" has a path longer than %zu bytes",
                                        info.name.c_str(), kMaxPathBytes));
    // Names are one more than separators: "a/b/c" has two and counts as three.
    if (static_cast<std::size_t>(std::count(relative.begin(), relative.end(), '/')) + 1 > kMaxDepth)
        return Refuse(why, FormatString("the entry \"%.64s...\" lies more than %zu folders deep",
                                        info.name.c_str(), kMaxDepth));
    if (!IsPlainEntry(info))
        return Refuse(why, "the entry \"" + info.name + "\" is a link or a device");
    if (info.folder)
        return true;
    // With a cap of 1000, files of 600 and 500 bytes fail at the second. The total stays raised,
    // so later files are refused too.
    m_total += info.uncompressedSize;
    if (m_total > m_maxBytes)
        return Refuse(why, FormatString("the archive unpacks to more than %llu bytes",
                                        static_cast<unsigned long long>(m_maxBytes)));
    return true;
}
