#include "foundation/core/PeerText.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// The mark as the language table has it (GBK "…（已截断）").
const std::string kMark = "\xA1\xAD\xA3\xA8\xD2\xD1\xBD\xD8\xB6\xCF\xA3\xA9";
// "行情" in GBK and a blank: words of 5 bytes.
const std::string kWord = "\xD0\xD0\xC7\xE9 ";

std::string Words(std::size_t bytes, const std::string& before = {})
{
    std::string text = before;
    while (text.size() < bytes)
        text += kWord;
    return text;
}

} // namespace

TEST(PeerText, TextsWithinTheBoundStandAndLongerOnesKeepTheirHeadWithTheMark)
{
    struct Case
    {
        const char* name;
        std::string text;
        std::size_t head; // bytes of the text kept; the whole text when it stands
        bool cut;
    };
    const Case cases[] = {
        {"empty", "", 0, false},
        {"a short reason", "locked", 6, false},
        {"exactly the bound", std::string(4096, 'x'), 4096, false},
        {"a byte over the bound", std::string(4097, 'x'), 4096, true},
        {"16 MiB of one letter", std::string(16u << 20, 'x'), 4096, true},
        // Words of 5 bytes: a character starts at byte 4095 and would cross the bound.
        {"1 MiB of GBK words", Words(1u << 20), 4095, true},
        // One letter first: the characters end at byte 4096.
        {"GBK words after one letter", Words(1u << 20, "a"), 4096, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string shown = CutPeerText(c.text, kMark);
        if (!c.cut) {
            EXPECT_EQ(shown, c.text);
            continue;
        }
        EXPECT_EQ(shown, c.text.substr(0, c.head) + kMark);
        EXPECT_LE(shown.size(), kPeerTextBytes + kMark.size());
    }
}
