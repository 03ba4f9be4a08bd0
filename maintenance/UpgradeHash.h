// SHA-256 of the upgrade's files (Qt's implementation), as lower-case hex text.
#pragma once

#include <memory>
#include <string>
#include <string_view>

class QCryptographicHash;

class CSha256
{
public:
    CSha256();
    ~CSha256();
    CSha256(const CSha256&) = delete;
    CSha256& operator=(const CSha256&) = delete;

    void Add(std::string_view bytes);
    // The hash of everything added (64 hex digits).
    std::string HexResult() const;

    static std::string Hex(std::string_view bytes);

private:
    std::unique_ptr<QCryptographicHash> m_hash;
};
