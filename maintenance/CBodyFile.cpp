#include "maintenance/CBodyFile.h"

#include "foundation/core/StringUtil.h"
#include "maintenance/Refusal.h"

namespace {

constexpr unsigned kBodyMode = 0600;

} // namespace

CBodyFile::~CBodyFile()
{
    Discard();
}

bool CBodyFile::Begin(platform::FolderHandle folder, std::uint64_t cap, std::string* why)
{
    Discard();
    platform::FileError error;
    auto file = folder.CreateTemp(".download-", ".part", kBodyMode, &m_name, &error);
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
        const std::string path = m_folder->PathOf(name);
        Discard();
        return Refuse(why, "writing " + path + " failed: " + error.text);
    }
    m_file.Close();
    m_folder.reset();
    m_name.clear();
    return true;
}

void CBodyFile::Discard()
{
    m_file.Close();
    if (m_folder && !m_name.empty())
        m_folder->Remove(m_name, nullptr);
    m_folder.reset();
    m_name.clear();
    m_size = 0;
}

bool CBodyFile::ReadAll(std::string& out, std::uint64_t limit, std::string* why) const
{
    if (!m_folder)
        return Refuse(why, "no body");
    platform::FileError error;
    auto file = m_folder->OpenRead(m_name, &error);
    if (!file || !file->ReadAll(out, limit, &error))
        return Refuse(why, "reading " + Path() + " failed: " + error.text);
    return true;
}
