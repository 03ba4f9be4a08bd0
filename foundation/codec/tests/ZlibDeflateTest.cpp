#include "foundation/codec/ZlibDeflate.h"

#include <gtest/gtest.h>
#include <string>
#include <zlib.h>

namespace {

// The text a stream unpacks to (zlib's own inflate), when it is `length` bytes.
std::string Inflated(const std::string& stream, std::size_t length)
{
    std::string out(length + 1, '\0');
    uLongf size = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                         reinterpret_cast<const Bytef*>(stream.data()), static_cast<uLong>(stream.size())),
              Z_OK);
    out.resize(size);
    return out;
}

} // namespace

TEST(ZlibDeflate, AStreamUnpacksToItsTextAtEveryLevel)
{
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "<S C=\"" + std::to_string(600000 + i * 7) + "\"/>";
    for (int level : {zlib_deflate::kDefaultLevel, 0, 1, 9}) {
        SCOPED_TRACE(level);
        const std::string stream = zlib_deflate::Deflate(text, level);
        ASSERT_FALSE(stream.empty());
        EXPECT_EQ(Inflated(stream, text.size()), text);
    }
    EXPECT_EQ(Inflated(zlib_deflate::Deflate(""), 0), "");
    EXPECT_TRUE(zlib_deflate::Deflate(text, 42).empty()) << "no such level";
}

// A document of one piece repeated is the head, the pieces cut at the count,
// and the tail; what it declares is not what it costs to make.
TEST(ZlibDeflate, ARepeatedPieceUnpacksToHeadPiecesAndTail)
{
    struct Case
    {
        const char* head;
        const char* piece;
        std::size_t count;
        const char* tail;
    };
    for (const Case c : {Case{"<M>", "<a/>", 12, "</M>"}, Case{"<M>", "<a/>", 13, "</M>"},
                         Case{"", "xyz", 0, ""}, Case{"h", "0123456789", (3u << 20) + 5, "t"}}) {
        SCOPED_TRACE(c.count);
        std::string expected = c.head;
        const std::string piece = c.piece;
        while (expected.size() < std::string(c.head).size() + c.count)
            expected += piece;
        expected.resize(std::string(c.head).size() + c.count);
        expected += c.tail;
        const std::string stream = zlib_deflate::DeflateRepeated(c.head, c.piece, c.count, c.tail);
        ASSERT_FALSE(stream.empty());
        EXPECT_TRUE(Inflated(stream, expected.size()) == expected);
    }
    EXPECT_TRUE(zlib_deflate::DeflateRepeated("<M>", "", 10, "</M>").empty());
    // 256 MiB of pieces: the stream alone is made, a fraction of a megabyte.
    EXPECT_LT(zlib_deflate::DeflateRepeated("<M>", "<a/>", 256u << 20, "</M>").size(), 1u << 20);
}
