/*
 * Checks the exact bytes that BodyStream hands out for in-memory, file and generated bodies, with
 * and without chunk framing or a cut. ReadAll drains a stream in pieces of a given size, chosen in
 * several tests so that reads do not line up with chunks or the filler pattern.
 */
#include "tools/httpfixture/BodyStream.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

std::string ReadAll(BodyStream& stream, std::size_t piece)
{
    std::string out;
    // The guard ends the loop after a million reads, so a stream that never reaches its end fails
    // the comparison instead of hanging the test.
    for (int guard = 0; !stream.AtEnd() && guard < 1'000'000; ++guard)
        out += stream.Read(piece);
    return out;
}

} // namespace

TEST(BodyStream, FramesChunksAndTheLastChunk)
{
    BodyStream stream("hello world");
    stream.SetChunked(4);
    // 11 bytes in chunks of 4 give 4, 4 and 3. Reading 3 bytes at a time splits the size lines and
    // data across reads.
    EXPECT_EQ(ReadAll(stream, 3), "4\r\nhell\r\n4\r\no wo\r\n3\r\nrld\r\n0\r\n\r\n");
    BodyStream empty("");
    empty.SetChunked(4);
    EXPECT_EQ(ReadAll(empty, 100), "0\r\n\r\n");
}

TEST(BodyStream, ACutEndsTheWireBytes)
{
    BodyStream chunked("hello world");
    chunked.SetChunked(4);
    chunked.SetCut(10);
    // The cut counts framing too: "4\r\nhell\r\n" is 9 bytes, so the tenth is the size digit of
    // the second chunk.
    EXPECT_EQ(ReadAll(chunked, 4), "4\r\nhell\r\n4");
    BodyStream plain("hello world");
    plain.SetCut(5);
    EXPECT_EQ(plain.Read(100), "hello");
    EXPECT_TRUE(plain.AtEnd());
    EXPECT_EQ(plain.Size(), 11u) << "the size is the whole body's";
}

TEST(BodyStream, EndsWithTheLastByte)
{
    BodyStream stream("abcdefgh");
    EXPECT_EQ(stream.Read(4), "abcd");
    EXPECT_FALSE(stream.AtEnd());
    EXPECT_EQ(stream.Read(4), "efgh");
    EXPECT_TRUE(stream.AtEnd()) << "no empty read needed to see the end";
}

TEST(BodyStream, StreamsAFileByteExact)
{
    QTemporaryDir dir;
    auto path = dir.filePath("body.bin").toStdString();
    std::string bytes;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 200'003; ++i) {
        // Unsigned arithmetic wraps, and the fixed seed gives the same bytes on every run.
        seed = seed * 1103515245 + 12345;
        bytes.push_back(static_cast<char>(seed >> 24));
    }
    QFile file(QString::fromStdString(path));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes.data(), static_cast<qint64>(bytes.size()));
    // Closing flushes QFile's buffer, so that the stream finds the whole file.
    file.close();
    BodyStream stream("ignored");
    ASSERT_TRUE(stream.OpenFile(path));
    EXPECT_EQ(stream.Size(), bytes.size());
    EXPECT_EQ(ReadAll(stream, 7000), bytes);
    EXPECT_FALSE(BodyStream("").OpenFile(dir.filePath("absent").toStdString()));
}

TEST(BodyStream, AFloodIsMadeAsItGoesOut)
{
    BodyStream flood("ignored");
    flood.Generate(50);
    EXPECT_EQ(flood.Size(), 50u);
    // The filler repeats after 23 letters, a to w: 23 + 23 + 4 = 50. Reads of 20 end inside the
    // pattern, so its position must carry over.
    EXPECT_EQ(ReadAll(flood, 20), "abcdefghijklmnopqrstuvwabcdefghijklmnopqrstuvwabcd");
    BodyStream chunked("");
    chunked.Generate(5);
    chunked.SetChunked(3);
    EXPECT_EQ(ReadAll(chunked, 100), "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
    // Gigabytes: only what is read is made.
    BodyStream big("");
    // 2 << 30 is 2,147,483,648, one more than a 32-bit int holds, hence the 64-bit operand.
    big.Generate(std::uint64_t{2} << 30);
    EXPECT_EQ(big.Size(), std::uint64_t{2} << 30);
    EXPECT_EQ(big.Read(4), "abcd");
    EXPECT_FALSE(big.AtEnd());
}
