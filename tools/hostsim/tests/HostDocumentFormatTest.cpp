// hostsim prints the XML documents of the content services (extended data 521,
// block list 524) whole, in its text and in its JSON lines; a reader parses
// them back with pugixml, GBK names byte for byte.
#include "hostlink/wire/HostMessages.h"
#include "tools/hostsim/HostMessageFormat.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>
#include <pugixml.hpp>

namespace {

// "行业" in GBK.
const std::string kGbkName = "\xd0\xd0\xd2\xb5";

// Gives the document's bytes back from the JSON line. If the line does not parse or has no "xml"
// string, Qt yields an empty object or string, so the result is empty and the comparison in the
// test fails.
std::string JsonXml(const std::string& message)
{
    const auto json = DescribeHostMessageJson(message, 1);
    const auto object = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    // Every byte above 0x7F travels as \u00XX: Latin-1 gives the bytes back.
    const QByteArray bytes = object["xml"].toString().toLatin1();
    return bytes.toStdString();
}

// Returns what follows the document label, or an empty string if there is none. The text is taken
// to its very end, so the document has to be the last thing printed, with no newline after it.
std::string TextDocument(const std::string& message)
{
    const auto text = DescribeHostMessageText(message, 1);
    const auto at = text.find("\n    document: ");
    // 15 is the length of the searched label: a newline, four spaces, "document:" and one space.
    return at == std::string::npos ? std::string() : text.substr(at + 15);
}

} // namespace

TEST(HostDocumentFormat, PrintsTheBlockListDocumentWhole)
{
    const std::string xml = "<BKLIST><BK ID=\"1\" Name=\"" + kGbkName +
                            "\"><BC ID=\"10\" Name=\"A&amp;B\"><nodeinfo StkName=\"x\"/></BC></BK></BKLIST>";
    const std::string frame = HostFrame::Head(kHostFrameRecords, 524, 1) + xml;
    for (const auto& printed : {JsonXml(frame), TextDocument(frame)}) {
        ASSERT_EQ(printed, xml);
        pugi::xml_document document;
        // The encoding is named so that pugixml does not guess it from the bytes. It keeps the GBK
        // name unconverted, while the default parsing turns "A&amp;B" into "A&B"; the printed form
        // must still hold the entity.
        ASSERT_TRUE(
            document.load_buffer(printed.data(), printed.size(), pugi::parse_default, pugi::encoding_utf8));
        auto bk = document.child("BKLIST").child("BK");
        EXPECT_EQ(std::string(bk.attribute("Name").value()), kGbkName);
        EXPECT_EQ(std::string(bk.child("BC").attribute("Name").value()), "A&B");
        EXPECT_EQ(std::string(bk.child("BC").child("nodeinfo").attribute("StkName").value()), "x");
    }
}

TEST(HostDocumentFormat, PrintsTheExtendedDataDocumentWhole)
{
    const std::string xml = "<ExtData><AgentID>7</AgentID><DataType>1</DataType><StkLabel>SH600000</StkLabel>"
                            "<Item><Price>123.45</Price></Item><Version>1</Version><Sequence>2</Sequence>"
                            "<ItemCount>1</ItemCount></ExtData>";
    const std::string frame = HostFrame::Head(kHostFrameRecords, 521, 1) + xml;
    const auto printed = JsonXml(frame);
    ASSERT_EQ(printed, xml);
    EXPECT_EQ(TextDocument(frame), xml);
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(printed.c_str()));
    // Compared as text, so no rounding of 123.45 can hide a changed digit.
    EXPECT_STREQ(document.child("ExtData").child("Item").child("Price").text().get(), "123.45");
    EXPECT_EQ(document.child("ExtData").child("ItemCount").text().as_int(), 1);
}

// Frames of the same kind with another sub-type, here 1030 with no payload, must show neither the
// JSON key nor the text label.
TEST(HostDocumentFormat, OtherRecordFramesAreNotTakenForDocuments)
{
    const std::string frame = HostFrame::Head(kHostFrameRecords, 1030, 0);
    EXPECT_EQ(DescribeHostMessageJson(frame, 1).find("\"xml\""), std::string::npos);
    EXPECT_EQ(TextDocument(frame), "");
}
