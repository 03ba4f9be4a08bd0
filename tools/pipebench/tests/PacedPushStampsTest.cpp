// quotesim's paced push (control "mainland rate") with --stamps: one stamp
// line per delivery, in sequence, whose keys are the records a bare client
// decodes from that delivery; and the bare client's own decoding of the
// market it loads.
#include "testsupport/SimProcess.h"
#include "testsupport/WaitFor.h"
#include "tools/pipebench/BareQuoteClient.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

using namespace pipebench;

namespace {

struct StampLine
{
    std::int64_t sendNs = 0;
    std::int32_t service = 0;
    std::int32_t sequence = 0;
    std::vector<StockKey> keys;
};

std::vector<StampLine> ReadStampLines(const QString& path)
{
    std::vector<StampLine> lines;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return lines;
    std::istringstream in(file.readAll().toStdString());
    std::string text;
    while (std::getline(in, text)) {
        std::istringstream fields(text);
        StampLine line;
        std::size_t count = 0;
        fields >> line.sendNs >> line.service >> line.sequence >> count;
        std::string key;
        while (fields >> key) {
            const auto colon = key.find(':');
            line.keys.push_back({std::stoi(key.substr(0, colon)), std::stoll(key.substr(colon + 1))});
        }
        EXPECT_EQ(line.keys.size(), count) << text;
        lines.push_back(std::move(line));
    }
    return lines;
}

struct Received
{
    std::int64_t arrivalNs = 0;
    std::vector<StockKey> keys;
};

} // namespace

TEST(PacedPushStamps, OneLinePerDeliveryWithTheKeysOfItsRecords)
{
    QTemporaryDir dir;
    const QString stamps = dir.filePath("sent.txt");
    SimProcess sim({"--mainland", "513", "--mainland-stocks", "200", "--stamps", stamps});
    ASSERT_NE(sim.Port(), 0);
    std::vector<Received> received;
    BareQuoteClient client(BareQuoteOptions{sim.Port(), "alice", "secret", 513, 36},
                           [&](std::int64_t ns, const std::vector<StockKey>& keys) {
                               received.push_back({ns, keys});
                           });
    client.Start();
    ASSERT_TRUE(WaitFor([&] { return client.Subscribed(); }, kSlowPeerBoundMs));
    EXPECT_TRUE(client.SignedIn());
    EXPECT_EQ(client.Stocks(), 200u); // the index has nodes of its own
    // 1,000 updates a second in 20 deliveries a second: about 50 each.
    sim.Control("mainland rate 513 1000 20");
    ASSERT_TRUE(WaitFor([&] { return received.size() >= 6; }));
    sim.Control("mainland rate 513 0");
    ASSERT_TRUE(
        sim.WaitForLog([](const QJsonObject& l) { return l["event"] == "rate" && l["updates"] == 0; }));

    const auto lines = ReadStampLines(stamps);
    ASSERT_GE(lines.size(), received.size());
    std::int64_t updates = 0;
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(lines[i].service, 513);
        EXPECT_EQ(lines[i].sequence, 101 + static_cast<std::int32_t>(i)) << i;
        EXPECT_EQ(lines[i].keys, received[i].keys) << "delivery " << i;
        EXPECT_LE(lines[i].sendNs, received[i].arrivalNs) << "sent before it arrived, on one clock";
        updates += static_cast<std::int64_t>(lines[i].keys.size());
    }
    // A stock drawn twice in a delivery moves once, and the next delivery
    // makes up for it: about 50 a delivery on average.
    EXPECT_GE(updates, 40 * static_cast<std::int64_t>(received.size()));
    EXPECT_EQ(client.Gaps(), 0);
    EXPECT_EQ(client.Errors(), 0);
}
