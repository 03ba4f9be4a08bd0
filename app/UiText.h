// Core text at the edge of the user interface. The core holds GBK bytes, the
// traditional language table's texts Big5 (used as they stand; a CodedText
// says which where both meet); widgets take QString. User-interface thread
// only.
#pragma once

#include <QString>
#include <optional>
#include <string>
#include <string_view>

class CSettingsManager;
struct CodedText;

// Whether the interface's texts are Big5 (the traditional table) rather than GBK.
bool UsesBig5(const CSettingsManager& settings);

// Bytes of the core as Qt text; bytes that do not decode become the
// replacement character.
QString ToUiText(std::string_view bytes, bool big5);
QString ToUiText(const CSettingsManager& settings, std::string_view bytes);
// Qt text as bytes of the core; characters the code page cannot hold become "?".
std::string FromUiText(const QString& text, bool big5);

// GBK bytes as text, and text as GBK bytes (the forms of data that are GBK
// whatever the language table: server texts, user names, file contents).
inline QString FromGbk(std::string_view gbk)
{
    return ToUiText(gbk, false);
}
inline std::string ToGbk(const QString& text)
{
    return FromUiText(text, false);
}
// The language text of the settings object's table, decoded by the table's code
// page (Big5 for the traditional table, else GBK).
QString LngText(std::string_view section, std::string_view key);
// The same from a given settings object's table.
QString LngText(const CSettingsManager& settings, std::string_view section, std::string_view key);
// The text as GBK bytes when every character has a GBK form; none otherwise
// (the boxes of fixed GBK fields refuse the others).
std::optional<std::string> ToGbkExact(const QString& text);

// A text of either code page, decoded by its own.
QString ToUiText(const CodedText& text);
