// Text at the edge of the user interface: the core keeps text as GBK bytes (the
// traditional language table as Big5), widgets take QString.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

class CSettingsManager;

// GBK bytes as text; bytes GBK cannot read become the replacement character.
QString FromGbk(std::string_view gbk);
// The text as GBK bytes; characters GBK lacks become "?".
std::string ToGbk(const QString& text);
// The language text of the settings object's table, decoded by the table's code
// page (Big5 for the traditional table, else GBK).
QString LngText(std::string_view section, std::string_view key);

// The same from a given settings object's table.
QString LngText(const CSettingsManager& settings, std::string_view section, std::string_view key);
// Bytes in the code page of the settings object's table (Big5 for the traditional
// table, else GBK), for texts the core builds from the table's texts.
QString TableText(const CSettingsManager& settings, std::string_view bytes);
// The text as GBK bytes when every character has a GBK form; none otherwise.
std::optional<std::string> ToGbkExact(const QString& text);
