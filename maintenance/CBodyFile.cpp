/*
 * Writes a downloaded body to a temporary file and then either renames it into place or removes
 * it. Begin creates the file, Append fills it up to the cap, and Keep or Discard ends it; the
 * destructor discards what was not kept. A mutex-guarded set of names, shared by the whole
 * process, holds a temporary name from the file's creation until after the rename or removal, and
 * IsWritten asks that set.
 */
#include "maintenance/CBodyFile.h"

#include "foundation/core/StringUtil.h"
#include "maintenance/Refusal.h"

#include <mutex>
#include <set>

namespace {

// A body and the archive kept from it are removed by whichever driver finds
// them left: the sharing of their folder.
constexpr platform::NewEntryMode kBodyMode = platform::SharedMode(0600);

class WrittenBodies
{
public:
    // Makes a body's file and enters its name at once, so that nobody who
    // lists the folder finds the file before its name is known.
    template <class Make> auto Enter(const std::string& name, Make make)
    {
        std::lock_guard lock(m_mutex);
        // The name is a reference to the string that make fills in, so it is read only after the
        // call. The lock spans both steps, which makes Has wait until the name is entered.
        auto made = make();
        if (made)
            m_names.insert(name);
        return made;
    }
    void Leave(const std::string& name)
    {
        std::lock_guard lock(m_mutex);
        m_names.erase(name);
    }
    bool Has(const std::string& name) const
    {
        std::lock_guard lock(m_mutex);
        return m_names.count(name) != 0;
    }

private:
    mutable std::mutex m_mutex;
    std::multiset<std::string> m_names;
};

WrittenBodies& Bodies()
{
    static WrittenBodies bodies;
    return bodies;
}

} // namespace

bool CBodyFile::IsWritten(const std::string& name)
{
    return Bodies().Has(name);
}

CBodyFile::~CBodyFile()
{
    Discard();
}

bool CBodyFile::Begin(platform::FolderHandle folder, std::uint64_t cap, std::string* why)
{
    // The old file goes first, because CreateTemp writes the new name into m_name, which Discard
    // needs to find the old one.
    Discard();
    platform::FileError error;
    auto file = Bodies().Enter(
        m_name, [&] { return folder.CreateTemp(".download-", ".part", kBodyMode, &m_name, &error); });
    if (!file)
        return Refuse(why, "no body file in " + folder.Path() + ": " + error.text);
    m_folder = std::move(folder);
    m_file = std::move(*file);
    m_cap = cap;
    m_size = 0;
    m_failure.clear();
    return true;
}

bool CBodyFile::Append(std::string_view bytes)
{
    if (!m_file.IsOpen() || !m_failure.empty())
        return false;
    // m_size stays at or below m_cap, so the subtraction cannot wrap: with a cap of 100 and 90
    // bytes written, 10 more are taken and 11 are refused whole.
    if (bytes.size() > m_cap - m_size) {
        m_failure = FormatString("the body passes %llu bytes", static_cast<unsigned long long>(m_cap));
        return false;
    }
    platform::FileError error;
    if (!m_file.Write(bytes, &error)) {
        m_failure = "writing " + Path() + " failed: " + error.text;
        return false;
    }
    m_size += bytes.size();
    return true;
}

bool CBodyFile::Keep(const std::string& name, std::string* why)
{
    if (!m_file.IsOpen() || !m_folder)
        return Refuse(why, "no body");
    platform::FileError error;
    if (!m_folder->ReplaceDurably(m_name, *m_folder, name, &error)) {
        // The path is built before Discard, which resets the folder.
        const std::string path = m_folder->PathOf(name);
        Discard();
        return Refuse(why, "writing " + path + " failed: " + error.text);
    }
    m_file.Close();
    m_folder.reset();
    Bodies().Leave(m_name);
    m_name.clear();
    return true;
}

// Can be repeated, since the folder is reset at the end. m_failure is left, so its reason stays
// readable until the next Begin.
void CBodyFile::Discard()
{
    m_file.Close();
    if (m_folder && !m_name.empty()) {
        m_folder->Remove(m_name, nullptr);
        Bodies().Leave(m_name);
    }
    m_folder.reset();
    m_name.clear();
    m_size = 0;
}

bool CBodyFile::ReadAll(std::string& out, std::uint64_t limit, std::string* why) const
{
    if (!m_folder)
        return Refuse(why, "no body");
    platform::FileRead read = m_folder->ReadBounded(m_name, limit);
    if (!read)
        return Refuse(why, "reading " + Path() + " failed: it " + read.Why());
    out = std::move(read.bytes);
    return true;
}
