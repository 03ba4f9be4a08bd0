/*
 * Wraps Qt's SHA-256 so that users of the class need no Qt header.
 */
#include "maintenance/UpgradeHash.h"

#include <QByteArrayView>
#include <QCryptographicHash>

CSha256::CSha256() : m_hash(std::make_unique<QCryptographicHash>(QCryptographicHash::Sha256)) {}

// Defined here because unique_ptr needs the complete QCryptographicHash type to delete it.
CSha256::~CSha256() = default;

void CSha256::Add(std::string_view bytes)
{
    m_hash->addData(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())));
}

std::string CSha256::HexResult() const
{
    return m_hash->result().toHex().toStdString();
}

std::string CSha256::Hex(std::string_view bytes)
{
    CSha256 hash;
    hash.Add(bytes);
    return hash.HexResult();
}
