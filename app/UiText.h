// Text at the edge of the user interface: the core keeps text as GBK bytes (the
// traditional language table as Big5), widgets take QString.
#pragma once

#include <QString>
#include <string>
#include <string_view>

// GBK bytes as text; bytes GBK cannot read become the replacement character.
QString FromGbk(std::string_view gbk);
// The text as GBK bytes; characters GBK lacks become "?".
std::string ToGbk(const QString& text);
// The language text of the settings object's table, decoded by the table's code
// page (Big5 for the traditional table, else GBK).
QString LngText(std::string_view section, std::string_view key);
