// The frames between the driver and the pages' child: each kind read back as
// written, every truncated prefix and every longer body refused, a head whose
// length passes its kind's bound refused before its body is read, and what
// the child sends held to what was asked (a drawing's sides, its pixels).
#include "app/pageview/PageProtocol.h"

#include "foundation/core/ByteWriter.h"

#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace page_protocol;

namespace {

// A frame split into its kind and body, as the reader gives it.
struct Split
{
    Kind kind;
    std::string body;
};

Split Read(const std::string& frame)
{
    CFrameReader reader;
    std::string why;
    // Byte by byte: the reader asks for no more than its frame has left.
    for (char byte : frame) {
        EXPECT_GE(reader.Wanted(), 1u);
        EXPECT_TRUE(reader.Feed(
            std::string_view(&byte, 1),
            [](Kind kind) {
                return BodyBound(kind, Draw{0, 0, 0, 8, 2, 1});
            },
            &why))
            << why;
    }
    EXPECT_TRUE(reader.HasFrame());
    EXPECT_EQ(reader.Wanted(), 0u);
    const Kind kind = reader.FrameKind();
    return {kind, reader.TakeBody()};
}

LaidOut SomeLayout()
{
    LaidOut laidOut;
    laidOut.page = 7;
    laidOut.width = 600;
    laidOut.height = 12000;
    laidOut.links = {{1, 2, 30, 14, "http://127.0.0.1/a"}, {-3, 40, 8, 14, "rel.html"}};
    laidOut.names = {"b.png", "http://127.0.0.1/c.png"};
    laidOut.pictures = {{LaidOut::PictureState::OverSides, 1, 999000}, {LaidOut::PictureState::Shown, 4, 4}};
    laidOut.hasText = true;
    laidOut.text = "\xE4\xB8\xAD text";
    return laidOut;
}

Page SomePage()
{
    Page page;
    page.page = 3;
    page.font = "Sans,9,-1,5,400,0,0,0,0,0,0,0,0,0,0,1";
    page.width = 400;
    page.height = 300;
    page.base = "http://127.0.0.1:9/ad.php";
    page.text = 0xFF000000;
    page.background = 0xFFFFFFFF;
    page.maxPicturePixels = 4 << 20;
    page.maxPictureSides = 1000000;
    page.pictures = {{"a.png", 10, -1}};
    page.markup = "<p>x</p>";
    return page;
}

// One frame of each kind, with the decoder that reads its body.
struct Case
{
    const char* name;
    std::string frame;
    std::function<bool(std::string_view, std::string*)> decodes;
};

std::vector<Case> Cases()
{
    const Draw asked{5, 0, 0, 8, 2, 1};
    Drawn drawn{5, 0, 20, 8, 2, std::string(8 * 2 * 4, '\x11')};
    return {
        {"page", Encode(SomePage()), [](auto body, auto why) { return DecodePage(body, why).has_value(); }},
        {"pictures", Encode(Pictures{3, {{"http://127.0.0.1/a.png", "\x89PNG"}, {"b.png", "GIF8"}}}),
         [](auto body, auto why) { return DecodePictures(body, why).has_value(); }},
        {"resize", Encode(Resize{3, 10, 20}),
         [](auto body, auto why) { return DecodeResize(body, why).has_value(); }},
        {"draw", Encode(asked), [](auto body, auto why) { return DecodeDraw(body, why).has_value(); }},
        {"select", Encode(Select{3, Select::Action::Move, 1.5, 2}),
         [](auto body, auto why) { return DecodeSelect(body, why).has_value(); }},
        {"copy", Encode(Copy{3}), [](auto body, auto why) { return DecodeCopy(body, why).has_value(); }},
        {"ready", Encode(Ready{kVersion, 5}),
         [](auto body, auto why) { return DecodeReady(body, why).has_value(); }},
        {"laid out", Encode(SomeLayout()),
         [](auto body, auto why) { return DecodeLaidOut(body, why).has_value(); }},
        {"drawn", Encode(drawn),
         [asked](auto body, auto why) { return DecodeDrawn(std::string(body), asked, why).has_value(); }},
        {"selected", Encode(Selected{3, true}),
         [](auto body, auto why) { return DecodeSelected(body, why).has_value(); }},
        {"text", Encode(Text{3, "copied"}),
         [](auto body, auto why) { return DecodeText(body, why).has_value(); }},
    };
}

} // namespace

TEST(PageProtocol, EachKindReadsBackAsWritten)
{
    const Split page = Read(Encode(SomePage()));
    ASSERT_EQ(page.kind, Kind::Page);
    std::string why;
    const std::optional<Page> read = DecodePage(page.body, &why);
    ASSERT_TRUE(read) << why;
    EXPECT_EQ(read->page, 3u);
    EXPECT_EQ(read->font, SomePage().font);
    EXPECT_EQ(read->base, "http://127.0.0.1:9/ad.php");
    EXPECT_EQ(read->markup, "<p>x</p>");
    ASSERT_EQ(read->pictures.size(), 1u);
    EXPECT_EQ(read->pictures[0].address, "a.png");
    EXPECT_EQ(read->pictures[0].height, -1);

    const Split laidOut = Read(Encode(SomeLayout()));
    ASSERT_EQ(laidOut.kind, Kind::LaidOut);
    const std::optional<LaidOut> layout = DecodeLaidOut(laidOut.body, &why);
    ASSERT_TRUE(layout) << why;
    EXPECT_EQ(layout->height, 12000);
    ASSERT_EQ(layout->links.size(), 2u);
    EXPECT_EQ(layout->links[1].x, -3);
    EXPECT_EQ(layout->links[1].address, "rel.html");
    EXPECT_EQ(layout->names, SomeLayout().names);
    ASSERT_EQ(layout->pictures.size(), 2u);
    EXPECT_EQ(layout->pictures[0].state, LaidOut::PictureState::OverSides);
    EXPECT_EQ(layout->pictures[0].height, 999000);
    EXPECT_EQ(layout->pictures[1].width, 4);
    EXPECT_EQ(layout->text, SomeLayout().text);

    for (const Case& c : Cases()) {
        const Split split = Read(c.frame);
        EXPECT_TRUE(c.decodes(split.body, &why)) << c.name << ": " << why;
    }
}

// Every prefix of a body short of its end, and a body with a byte more, does not read.
TEST(PageProtocol, EveryTruncatedOrLongerBodyIsRefused)
{
    for (const Case& c : Cases()) {
        const std::string body = c.frame.substr(kHeadBytes);
        for (std::size_t length = 0; length < body.size(); ++length) {
            std::string why;
            EXPECT_FALSE(c.decodes(std::string_view(body).substr(0, length), &why))
                << c.name << " " << length;
            EXPECT_FALSE(why.empty()) << c.name << " " << length;
        }
        std::string why;
        EXPECT_FALSE(c.decodes(body + "x", &why)) << c.name;
    }
}

// A head whose length passes its kind's bound, or of a kind that may not
// come, is refused at once: the reader asks for nothing of its body.
TEST(PageProtocol, AnOversizedLengthIsRefusedBeforeTheBody)
{
    const auto onlyLayouts = [](Kind kind) { return kind == Kind::LaidOut ? BodyBound(kind) : 0; };
    for (const std::uint32_t length : {std::uint32_t(BodyBound(Kind::LaidOut) + 1), 0xFFFFFFFFu}) {
        CFrameReader reader;
        std::string why;
        const std::string head =
            ByteWriter().U32(length).U16(static_cast<std::uint16_t>(Kind::LaidOut)).Take();
        EXPECT_FALSE(reader.Feed(head, onlyLayouts, &why)) << length;
        EXPECT_NE(why.find("past its bound"), std::string::npos) << why;
    }
    CFrameReader reader;
    std::string why;
    EXPECT_FALSE(reader.Feed(Encode(Text{1, "x"}), onlyLayouts, &why));
    EXPECT_NE(why.find("not one it may send"), std::string::npos) << why;
    // A drawing is bounded by the one asked for.
    const Draw asked{1, 0, 0, 100, 50, 2};
    EXPECT_EQ(BodyBound(Kind::Drawn, asked), 24u + 4u * 200 * 100);
}

TEST(PageProtocol, ADrawingIsReadOnlyAsAsked)
{
    const Draw asked{5, 0, 0, 8, 2, 1};
    std::string why;
    // Wider than asked.
    EXPECT_FALSE(DecodeDrawn(Encode(Drawn{5, 0, 0, 9, 2, std::string(9 * 2 * 4, 'x')}).substr(kHeadBytes),
                             asked, &why));
    EXPECT_NE(why.find("width"), std::string::npos) << why;
    // Pixels not of its sides.
    EXPECT_FALSE(DecodeDrawn(Encode(Drawn{5, 0, 0, 8, 2, std::string(8 * 2 * 4 - 4, 'x')}).substr(kHeadBytes),
                             asked, &why));
    // Smaller than asked is a drawing still.
    EXPECT_TRUE(
        DecodeDrawn(Encode(Drawn{5, 0, 0, 4, 1, std::string(16, 'x')}).substr(kHeadBytes), asked, &why))
        << why;
}

TEST(PageProtocol, CountsAndTextsPastTheirBoundsAreRefused)
{
    LaidOut many = SomeLayout();
    many.links.assign(Bounds::kLinks + 1, Link{0, 0, 1, 1, "x"});
    std::string why;
    EXPECT_FALSE(DecodeLaidOut(Encode(many).substr(kHeadBytes), &why));
    EXPECT_NE(why.find("links"), std::string::npos) << why;
    LaidOut longText = SomeLayout();
    longText.text.assign(Bounds::kTextBytes + 1, 'x');
    EXPECT_FALSE(DecodeLaidOut(Encode(longText).substr(kHeadBytes), &why));
    LaidOut longAddresses = SomeLayout();
    longAddresses.links.assign(Bounds::kLinkAddressBytes / Bounds::kAddressBytes + 1,
                               Link{0, 0, 1, 1, std::string(Bounds::kAddressBytes, 'a')});
    EXPECT_FALSE(DecodeLaidOut(Encode(longAddresses).substr(kHeadBytes), &why));
    EXPECT_NE(why.find("addresses"), std::string::npos) << why;
}
