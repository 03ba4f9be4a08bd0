/*
 * Keeps typed values in one text file per hive and holds no copy of them between calls: a read or
 * a write takes the lock, reads the file and parses it afresh. A write then changes the parsed
 * keys and replaces the file with the whole list written out again, so a line the parser drops is
 * gone after the next write. The public typed methods put the type prefix on or take it off around
 * the private Read and Write, which treat the typed text as opaque.
 */
#include "platform/Registry.h"

#include "platform/File.h"
#include "platform/FileRead.h"

#include <charconv>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr std::string_view kTextType = "sz:";
constexpr std::string_view kNumberType = "dword:";
// The longest hive read: it holds a few values (a hive written by the
// drivers is a few hundred bytes); parsed, a byte takes at most about ten.
constexpr std::size_t kHiveBytes = std::size_t{1} << 20;

// The name is held unescaped, for comparing, while the typed text stays escaped as the file has
// it, so a value that is not being changed goes back as it came.
struct Value
{
    std::string name;
    std::string typed; // "sz:<escaped text>" or "dword:<decimal>"
};

struct Key
{
    std::string path;
    std::vector<Value> values;
};

// Folds only A to Z; bytes from 0x80 up must match exactly, whatever the locale.
bool SameAsciiFold(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (fold(a[i]) != fold(b[i]))
            return false;
    }
    return true;
}

// The backslash belongs to the set because a text that itself holds \x41 would otherwise come back
// as A. Bytes from 0x80 up are not in it, so UTF-8 text stays readable in the file.
bool MustEscape(unsigned char c)
{
    return c < 0x20 || c == 0x7F || c == '\\' || c == '[' || c == ']' || c == '=' || c == ';' || c == '"';
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The hive's keys as the file holds them; lines that are not ours are dropped.
std::vector<Key> ParseHive(std::string_view text)
{
    std::vector<Key> keys;
    while (!text.empty()) {
        auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == ';')
            continue;
        if (line.front() == '[') {
            if (line.back() != ']')
                continue;
            auto path = Registry::Unescape(line.substr(1, line.size() - 2));
            if (path)
                keys.push_back(Key{std::move(*path), {}});
            continue;
        }
        // The first '=' is the separator, since Escape writes one inside a name as \x3D. A value
        // line ahead of the first section has no key to join and is dropped.
        auto equals = line.find('=');
        if (equals == std::string_view::npos || keys.empty())
            continue;
        auto name = Registry::Unescape(line.substr(0, equals));
        std::string_view typed = line.substr(equals + 1);
        if (!name || !(typed.starts_with(kTextType) || typed.starts_with(kNumberType)))
            continue;
        keys.back().values.push_back(Value{std::move(*name), std::string(typed)});
    }
    return keys;
}

// Paths and names are escaped here, but the typed text is not: it is escaped already, and a second
// pass would turn each of its backslashes into \x5C.
std::string WriteHive(RegistryHive hive, const std::vector<Key>& keys)
{
    std::string text = std::string("; registry values of ") + Registry::FileName(hive) + "\n";
    for (const Key& key : keys) {
        text += "[" + Registry::Escape(key.path) + "]\n";
        for (const Value& value : key.values)
            text += Registry::Escape(value.name) + "=" + value.typed + "\n";
    }
    return text;
}

// The hive's text: a file of the program folder, read as a peer's text (a
// link, a pipe or a file past kHiveBytes is refused). True with *missing when
// there is none; false (with *error) when it is there and not read.
bool ReadHive(const std::string& path, std::string& bytes, bool& missing, std::string* error)
{
    FileRead read = ReadBoundedFile(path, kHiveBytes);
    missing = read.status == FileReadStatus::Missing;
    if (missing)
        return true;
    if (!read) {
        if (error)
            *error = "the registry file " + path + " " + read.Why();
        return false;
    }
    bytes = std::move(read.bytes);
    return true;
}

} // namespace

Registry::Registry(std::string folder) : m_folder(std::move(folder)) {}

const char* Registry::FileName(RegistryHive hive)
{
    return hive == RegistryHive::LocalMachine ? "HKEY_LOCAL_MACHINE.ini" : "HKEY_CURRENT_USER.ini";
}

std::string Registry::FilePath(RegistryHive hive) const
{
    return m_folder + "/" + FileName(hive);
}

std::string Registry::Escape(std::string_view bytes)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size());
    for (char c : bytes) {
        auto u = static_cast<unsigned char>(c);
        if (MustEscape(u)) {
            text += "\\x";
            // The high half of the byte comes first: '=' is 0x3D, so the digits are 3 and D.
            text += kHex[u >> 4];
            text += kHex[u & 0xF];
        } else {
            text += c;
        }
    }
    return text;
}

std::optional<std::string> Registry::Unescape(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            bytes += text[i];
            continue;
        }
        // An escape takes four characters counted from its backslash. One cut short, or with
        // another letter than x, rejects the whole text instead of yielding part of it.
        if (text.size() - i < 4 || text[i + 1] != 'x')
            return std::nullopt;
        int high = HexDigit(text[i + 2]);
        int low = HexDigit(text[i + 3]);
        if (high < 0 || low < 0)
            return std::nullopt;
        // For \x5B this is 5 * 16 + 11 = 91, the '['. The step of 3 below and the loop's own step
        // together pass the four characters.
        bytes += static_cast<char>(high * 16 + low);
        i += 3;
    }
    return bytes;
}

bool Registry::WriteString(RegistryHive hive, std::string_view keyPath, std::string_view name,
                           std::string_view value, std::string* error)
{
    return Write(hive, keyPath, name, std::string(kTextType) + Escape(value), error);
}

bool Registry::WriteDword(RegistryHive hive, std::string_view keyPath, std::string_view name,
                          std::uint32_t value, std::string* error)
{
    return Write(hive, keyPath, name, std::string(kNumberType) + std::to_string(value), error);
}

// Expects typedValue with its prefix and already escaped, since it reaches the file unchanged.
bool Registry::Write(RegistryHive hive, std::string_view keyPath, std::string_view name,
                     std::string typedValue, std::string* error)
{
    // Held from the read to the replacement; otherwise two threads could start from the same text
    // and the later one would drop the value the earlier one wrote.
    std::lock_guard lock(m_lock);
    if (!CreatePrivateDirectories(m_folder)) {
        if (error)
            *error = "cannot make the folder " + m_folder;
        return false;
    }
    const std::string path = FilePath(hive);
    ShareFoundFile(path);
    std::string bytes;
    bool missing = false;
    // A missing file leaves the bytes empty and so starts a new hive. One that is there but was
    // not read must stop the write here, or it would be replaced by a hive holding this value
    // alone.
    if (!ReadHive(path, bytes, missing, error))
        return false;
    std::vector<Key> keys = ParseHive(bytes);
    // The loops run to the end, so the last of several matching sections, and the last matching
    // value in it, is the one changed. Read settles duplicates the same way, so it finds what was
    // written here. The pointer stays valid because the list grows only when no key matched, and
    // the pointer is then taken from the new element.
    Key* key = nullptr;
    for (Key& k : keys)
        if (SameAsciiFold(k.path, keyPath))
            key = &k;
    if (!key)
        key = &keys.emplace_back(Key{std::string(keyPath), {}});
    Value* value = nullptr;
    for (Value& v : key->values)
        if (SameAsciiFold(v.name, name))
            value = &v;
    if (value)
        value->typed = std::move(typedValue);
    else
        key->values.push_back(Value{std::string(name), std::move(typedValue)});
    return platform::ReplaceFileWhole(path, WriteHive(hive, keys), error, WholeFileMode::Shared);
}

std::optional<std::string> Registry::Read(RegistryHive hive, std::string_view keyPath, std::string_view name,
                                          std::string* error) const
{
    std::lock_guard lock(m_lock);
    const std::string path = FilePath(hive);
    ShareFoundFile(path);
    std::string bytes;
    bool missing = false;
    if (!ReadHive(path, bytes, missing, error) || missing)
        return std::nullopt;
    // A later match overwrites an earlier one, also across repeated sections of the same path.
    std::optional<std::string> found;
    for (const Key& key : ParseHive(bytes)) {
        if (!SameAsciiFold(key.path, keyPath))
            continue;
        for (const Value& value : key.values)
            if (SameAsciiFold(value.name, name))
                found = value.typed;
    }
    return found;
}

std::optional<std::string> Registry::ReadString(RegistryHive hive, std::string_view keyPath,
                                                std::string_view name, std::string* error) const
{
    auto typed = Read(hive, keyPath, name, error);
    if (!typed || !typed->starts_with(kTextType))
        return std::nullopt;
    return Unescape(std::string_view(*typed).substr(kTextType.size()));
}

std::optional<std::uint32_t> Registry::ReadDword(RegistryHive hive, std::string_view keyPath,
                                                 std::string_view name, std::string* error) const
{
    auto typed = Read(hive, keyPath, name, error);
    if (!typed || !typed->starts_with(kNumberType))
        return std::nullopt;
    std::string_view digits = std::string_view(*typed).substr(kNumberType.size());
    std::uint32_t value = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole rest must be one decimal number that fits: "12a" stops before the end,
    // "4294967296" is out of range, and both give nothing.
    if (ec != std::errc() || end != digits.data() + digits.size() || digits.empty())
        return std::nullopt;
    return value;
}

} // namespace platform
