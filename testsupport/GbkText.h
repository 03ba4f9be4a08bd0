// Text written in UTF-8 in the tests as the GBK bytes the program works with.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringEncoder>
#include <string>

// UTF-8 source text as the GBK bytes the program works with.
inline std::string Gbk(const char* utf8)
{
    QStringEncoder encoder("GBK");
    QByteArray bytes = encoder(QString::fromUtf8(utf8));
    return std::string(bytes.constData(), static_cast<std::size_t>(bytes.size()));
}
