// Qt's own texts (the buttons of a box, "OK", "Yes", "No"; the menus of an
// edit box) in the user's language: Qt's translations of its base module for
// the language table the driver chose. User-interface thread only.
#pragma once

#include <memory>
#include <string>

class QTranslator;

// The file name of Qt's translation for a language table ("CHS" simplified,
// "CHT" traditional): "qtbase_zh_CN" or "qtbase_zh_TW"; empty for another.
std::string QtTranslationName(const std::string& language);

// Qt's translation for `language` from Qt's translations folder, installed
// into the application until the returned translator goes; null (with a log
// line, Qt's English texts staying) when there is none.
std::unique_ptr<QTranslator> InstallQtTranslations(const std::string& language);
