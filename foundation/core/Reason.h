// Why something failed, as the user reads it: a key of the language tables'
// section "Reason" and the values of its placeholders. The layer that finds
// the failure names it (a connector, a packet splitter, a session); the one
// that shows it words it in the user's language from the text source it is
// given, so that no lower layer reaches the tables.
#pragma once

#include "foundation/core/CodedText.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

struct Reason
{
    Reason() = default;
    Reason(std::string key, std::vector<std::string> values = {}, std::vector<Reason> details = {})
        : key(std::move(key)), values(std::move(values)), details(std::move(details))
    {}

    bool empty() const { return key.empty(); }
    bool operator==(const Reason& other) const = default;

    std::string key;                 // empty: no reason
    std::vector<std::string> values; // GBK; each "%s" of the text takes the next
    std::vector<Reason> details;     // worded after it, each in the table's brackets ("Detail")
};

// Fills a text whose bytes are in `page` (a language table's text in the
// table's page, or the program's GBK): each "%s" takes the next value, "%%"
// is one "%". Each value says its own page and goes in converted into
// `page`, so the whole reads in one page (a server's GBK name in the
// traditional table's Big5 text is written in Big5). Values are data and are
// never read as a format; a missing value leaves nothing in place of its
// "%s". The result is in `page`.
std::string FillText(std::string_view text, CodePage page, std::initializer_list<CodedText> values);
// The same for a text whose placeholders are "%s", "%d" and "%x" alike, each
// taking the next value as the caller wrote it out (a number too).
std::string FillPlaceholders(std::string_view text, CodePage page, std::initializer_list<CodedText> values);

// The text of `key` in the section "Reason" of the user's language table.
using ReasonTexts = std::function<std::string(std::string_view key)>;

// The reason in words, in `page` (the code page of the texts `texts`
// gives): its text with the values in place of its "%s" (a missing value
// leaves nothing, "%%" is one "%"), then each detail worded the same way
// inside the text of "Detail". The values are GBK (an address, a number, a
// server's words), converted into `page`. Empty for an empty reason.
std::string WordReason(const Reason& reason, const ReasonTexts& texts, CodePage page);

// The reason for a developer's log line, whatever the language: its key, its
// values in brackets and each detail after it ("ServerClosed(127.0.0.1:7709)").
std::string ReasonForLog(const Reason& reason);

// Another's own words (a proxy's status line) as a reason: shown as they are.
inline Reason PeerWords(std::string words)
{
    return Reason("PeerWords", {std::move(words)});
}
