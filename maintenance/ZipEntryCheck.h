// What both unpackings (archives into the data folder, upgrades into TopDir)
// require of an archive's entry before they write it: a name that stays in
// its folder and is not too deep or long, no link or device, and a cap on
// the bytes the files unpack to.
#pragma once

#include "foundation/codec/CUnzipper.h"

#include <cstdint>
#include <string>

// An entry name as names that differ only in ASCII case compare.
std::string CaseFoldedName(std::string text);

class CZipEntryCheck
{
public:
    // An entry's path below its folder: at most this many names, and this
    // many bytes ("/" between the names), so that what is unpacked can also
    // be removed and named in a path.
    static constexpr std::size_t kMaxDepth = 32;
    static constexpr std::size_t kMaxPathBytes = 1024;

    explicit CZipEntryCheck(std::uint64_t maxBytes) : m_maxBytes(maxBytes) {}

    // Takes the entry: its path below the archive's folder in `relative`, its
    // size counted when it is a file. False, with the reason in `why`, when it
    // must not be unpacked.
    bool Admit(const CUnzipper::EntryInfo& info, std::string& relative, std::string* why);

private:
    std::uint64_t m_maxBytes;
    std::uint64_t m_total = 0;
};
