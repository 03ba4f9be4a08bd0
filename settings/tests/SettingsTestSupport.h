// Helpers of the settings tests: a temporary program folder and text in the
// tables' code pages.
#pragma once

#include "testsupport/GbkText.h"
#include "testsupport/MemorySecretStore.h"
#include "testsupport/ScopedVariable.h"

#include <QByteArray>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <string>

// Points TICKPUMP_HOME at a fresh folder for the test's lifetime.
class TempProgramFolder
{
public:
    std::string Path() const { return m_dir.path().toStdString(); }
    std::string File(const std::string& name) const { return Path() + "/" + name; }

private:
    QTemporaryDir m_dir;
    CScopedVariable m_home{"TICKPUMP_HOME", Path()};
};

// UTF-8 source text in a table's code page ("GBK" or "Big5").
inline std::string Encode(const char* codePage, const char* utf8)
{
    QStringEncoder encoder(codePage);
    EXPECT_TRUE(encoder.isValid()) << codePage;
    QByteArray bytes = encoder(QString::fromUtf8(utf8));
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
inline std::string Big5(const char* utf8)
{
    return Encode("Big5", utf8);
}

#include "foundation/net/ProxySettings.h"

#include <tuple>

inline auto ProxyFields(const ProxySettings& p)
{
    return std::tie(p.type, p.host, p.port, p.user, p.password);
}
