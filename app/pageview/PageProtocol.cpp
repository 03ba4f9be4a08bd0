/*
 * Turns the messages between driver and child into frames (a body's length, its kind, the body)
 * and back. Each Encode writes its fields in a fixed order, and its Decode reads them in the same
 * order through CBody, which remembers the first failure; the message comes out only if the body
 * was read exactly to its end. BodyBound says how long a body of a kind may be, and CFrameReader
 * uses a bound its caller gives to refuse a frame before taking memory for it. A field added or
 * moved must change in Encode, Decode and BodyBound together.
 */
#include "app/pageview/PageProtocol.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace page_protocol {

namespace {

// The fixed part of a drawing's body: page, x, y, width, height, the pixels' length.
constexpr std::size_t kDrawnHeadBytes = 4 + 4 * 4 + 4;

// The length counts the body alone, not the head. A Copy has a body of 4 bytes, so its frame says
// 4 and is kHeadBytes + 4 long.
std::string Frame(Kind kind, const ByteWriter& body)
{
    ByteWriter frame(kHeadBytes + body.Size());
    frame.U32(static_cast<std::uint32_t>(body.Size()))
        .U16(static_cast<std::uint16_t>(kind))
        .Bytes(body.Data());
    return frame.Take();
}

// The length goes first and no terminator follows: "abc" takes 4 + 3 = 7 bytes, an empty text 4.
void PutText(ByteWriter& writer, std::string_view text)
{
    writer.U32(static_cast<std::uint32_t>(text.size())).Bytes(text);
}

// A body read through: every field checked, the first failure said once.
class CBody
{
public:
    CBody(std::string_view body, std::string* why) : m_reader(body), m_why(why) {}

    std::uint32_t U32() { return m_reader.U32(); }
    std::int32_t I32() { return m_reader.I32(); }
    std::int64_t I64() { return m_reader.I64(); }
    std::uint8_t U8() { return m_reader.U8(); }
    double F64()
    {
        // NaN and the infinities fail here, so the decoders' sizes and scales are finite in any
        // message that comes out. The value is still returned; the failure counts at the end.
        const double value = m_reader.F64();
        if (!std::isfinite(value))
            Fail("a number that is none");
        return value;
    }
    // A length and as many bytes, at most `most`.
    std::string Text(std::size_t most, const char* what)
    {
        const std::uint32_t length = m_reader.U32();
        // Ok() is asked first so that a body that ran out is reported as too short by Whole, not
        // as a text of a wrong length.
        if (m_reader.Ok() && length > most) {
            Fail(std::string(what) + " of " + std::to_string(length) + " bytes, past " +
                 std::to_string(most));
            // The text's bytes stay unread, so later fields are read from the wrong place. That
            // does no harm, as the failure is already recorded and the message will be dropped.
            return {};
        }
        return std::string(m_reader.TakeView(length));
    }
    // A length and as many bytes, at most `most`, as a view.
    std::string_view TextView(std::size_t most, const char* what)
    {
        const std::uint32_t length = m_reader.U32();
        if (m_reader.Ok() && length > most) {
            Fail(std::string(what) + " of " + std::to_string(length) + " bytes, past " +
                 std::to_string(most));
            return {};
        }
        return m_reader.TakeView(length);
    }
    // A count at most `most`.
    std::uint32_t Count(std::uint32_t most, const char* what)
    {
        const std::uint32_t count = m_reader.U32();
        if (m_reader.Ok() && count > most)
            Fail(std::string(what) + ": " + std::to_string(count) + ", past " + std::to_string(most));
        // After a recorded failure the count is 0, so the caller's loop makes no entries from a
        // body already refused.
        return m_failed ? 0 : count;
    }
    // A side within 0..most.
    std::int32_t Side(std::int32_t most, const char* what)
    {
        const std::int32_t side = m_reader.I32();
        if (m_reader.Ok() && (side < 0 || side > most))
            Fail(std::string(what) + " of " + std::to_string(side) + ", outside 0.." + std::to_string(most));
        // A side outside the range is returned as it was read, even when negative. A caller that
        // calculates with it before Whole must allow for that, as DecodeDrawn does.
        return side;
    }
    void Fail(const std::string& why)
    {
        // Only the first reason is kept, since later ones may merely follow from it. A null `why`
        // is allowed and drops the text.
        if (!m_failed && m_why != nullptr)
            *m_why = why;
        m_failed = true;
    }
    // Whether it read whole: every field there, nothing after them.
    bool Whole()
    {
        // Fail keeps an earlier reason, so these two are told only when no field was refused
        // before.
        if (!m_reader.Ok())
            Fail("a frame shorter than its fields");
        else if (!m_reader.AtEnd())
            Fail("a frame longer than its fields");
        return !m_failed;
    }

private:
    ByteReader m_reader;
    std::string* m_why;
    // Apart from the reader's own state: that one tells that bytes ran out, this one that a value
    // was refused.
    bool m_failed = false;
};

// The common end of the decoders. They read all fields without testing each one, and a message
// with any failure is thrown away whole here.
template <typename T> std::optional<T> Read(CBody& body, T value)
{
    if (!body.Whole())
        return std::nullopt;
    return value;
}

} // namespace

std::int32_t Scaled(std::int32_t side, double scale)
{
    return static_cast<std::int32_t>(std::ceil(side * scale));
}

// Four bytes a pixel, with the sides scaled first: 100 x 50 at 1.5 is 150 x 75, so 45000 bytes.
std::size_t DrawnBytes(const Draw& asked)
{
    // Written as a negated range so that a NaN scale, for which both comparisons are false, gives
    // 0 as well.
    if (asked.width <= 0 || asked.height <= 0 || !(asked.scale >= 1 && asked.scale <= Bounds::kScale))
        return 0;
    return std::size_t{4} * static_cast<std::size_t>(Scaled(asked.width, asked.scale)) *
           static_cast<std::size_t>(Scaled(asked.height, asked.scale));
}

// The longest body a kind may have, summed from its fields in the order they are encoded. `asked`
// matters to Drawn alone.
std::size_t BodyBound(Kind kind, const Draw& asked)
{
    // A link: its rectangle and its address's length.
    constexpr std::size_t kLink = 4 * 4 + 4;
    switch (kind) {
    case Kind::Page:
        // The 20 is an address's length (4) and the picture's width and height as doubles (8
        // each).
        return RequestBounds::kMarkupBytes + RequestBounds::kLookBytes +
               RequestBounds::kPictures * (std::size_t{Bounds::kAddressBytes} + 20);
    case Kind::Pictures:
        // The pictures' bytes count once for all of them, not once for each; DecodePictures holds
        // them to the same sum.
        return 4 + 4 + RequestBounds::kPictures * (4 + std::size_t{Bounds::kAddressBytes} + 4) +
               RequestBounds::kPictureBytes;
    case Kind::Resize:
        return 12;
    case Kind::Draw:
        // The page, four 32-bit numbers for the rectangle, and the scale as a double: 28 bytes.
        return 4 + 16 + 8;
    case Kind::Select:
        return 4 + 1 + 16;
    case Kind::Copy:
        return 4;
    case Kind::Ready:
        return 5;
    case Kind::LaidOut:
        // Links' addresses are bounded by their sum, names each by its own length. A picture's 9
        // bytes are its state (1), width (4) and height (4).
        return 4 + 8 + 4 + Bounds::kLinks * kLink + Bounds::kLinkAddressBytes + 4 +
               Bounds::kNames * (4 + std::size_t{Bounds::kAddressBytes}) + 4 + RequestBounds::kPictures * 9 +
               1 + 4 + Bounds::kTextBytes;
    case Kind::Drawn:
        // Follows the drawing asked for, so a reply cannot be larger than its request called for.
        // Where DrawnBytes gives 0, only the 24 bytes of the fixed part are left.
        return kDrawnHeadBytes + DrawnBytes(asked);
    case Kind::Selected:
        return 5;
    case Kind::Text:
        return 4 + 4 + Bounds::kTextBytes;
    }
    // A kind is cast from a number off the stream, so it may match no case. CFrameReader takes 0
    // as a refusal.
    return 0;
}

// --- encoding

std::string Encode(const Page& m)
{
    ByteWriter w;
    w.U32(m.page);
    PutText(w, m.font);
    w.F64(m.margin).I32(m.width).I32(m.height);
    PutText(w, m.sheet);
    PutText(w, m.base);
    w.U32(m.text).U32(m.background).U32(m.link).U32(m.highlight).U32(m.highlightedText);
    w.I64(m.maxPicturePixels).F64(m.maxPictureSides);
    w.U32(static_cast<std::uint32_t>(m.pictures.size()));
    for (const NamedPicture& picture : m.pictures) {
        PutText(w, picture.address);
        w.F64(picture.width).F64(picture.height);
    }
    PutText(w, m.markup);
    return Frame(Kind::Page, w);
}

std::string Encode(const Pictures& m)
{
    ByteWriter w;
    w.U32(m.page).U32(static_cast<std::uint32_t>(m.pictures.size()));
    for (const Picture& picture : m.pictures) {
        PutText(w, picture.address);
        PutText(w, picture.bytes);
    }
    return Frame(Kind::Pictures, w);
}

std::string Encode(const Resize& m)
{
    ByteWriter w;
    w.U32(m.page).I32(m.width).I32(m.height);
    return Frame(Kind::Resize, w);
}

std::string Encode(const Draw& m)
{
    ByteWriter w;
    w.U32(m.page).I32(m.x).I32(m.y).I32(m.width).I32(m.height).F64(m.scale);
    return Frame(Kind::Draw, w);
}

std::string Encode(const Select& m)
{
    ByteWriter w;
    w.U32(m.page).U8(static_cast<std::uint8_t>(m.action)).F64(m.x).F64(m.y);
    return Frame(Kind::Select, w);
}

std::string Encode(const Copy& m)
{
    ByteWriter w;
    w.U32(m.page);
    return Frame(Kind::Copy, w);
}

std::string Encode(const Ready& m)
{
    ByteWriter w;
    w.U32(m.version).U8(m.confinement);
    return Frame(Kind::Ready, w);
}

std::string Encode(const LaidOut& m)
{
    ByteWriter w;
    w.U32(m.page).I32(m.width).I32(m.height);
    w.U32(static_cast<std::uint32_t>(m.links.size()));
    for (const Link& link : m.links) {
        w.I32(link.x).I32(link.y).I32(link.width).I32(link.height);
        PutText(w, link.address);
    }
    w.U32(static_cast<std::uint32_t>(m.names.size()));
    for (const std::string& name : m.names)
        PutText(w, name);
    w.U32(static_cast<std::uint32_t>(m.pictures.size()));
    for (const LaidOut::PictureTaken& picture : m.pictures)
        w.U8(static_cast<std::uint8_t>(picture.state)).I32(picture.width).I32(picture.height);
    // Sent apart from the text, so that an empty text differs from none at all.
    w.U8(m.hasText ? 1 : 0);
    PutText(w, m.text);
    return Frame(Kind::LaidOut, w);
}

std::string Encode(const Drawn& m)
{
    // The size is known beforehand: the fixed part and the pixels.
    ByteWriter w(kDrawnHeadBytes + m.Pixels().size());
    w.U32(m.page).I32(m.x).I32(m.y).I32(m.width).I32(m.height);
    // The pixels must stay the last field, because DecodeDrawn finds them by counting back from
    // the body's end.
    PutText(w, m.Pixels());
    return Frame(Kind::Drawn, w);
}

std::string Encode(const Selected& m)
{
    ByteWriter w;
    w.U32(m.page).U8(m.any ? 1 : 0);
    return Frame(Kind::Selected, w);
}

std::string Encode(const Text& m)
{
    ByteWriter w;
    w.U32(m.page);
    PutText(w, m.text);
    return Frame(Kind::Text, w);
}

// --- decoding

std::optional<Page> DecodePage(std::string_view bytes, std::string* why)
{
    CBody body(bytes, why);
    Page m;
    m.page = body.U32();
    m.font = body.Text(RequestBounds::kLookBytes, "a font");
    m.margin = body.F64();
    m.width = body.Side(Bounds::kSide, "a width");
    m.height = body.Side(Bounds::kSide, "a height");
    m.sheet = body.Text(RequestBounds::kLookBytes, "a style sheet");
    m.base = body.Text(Bounds::kAddressBytes, "an address");
    m.text = body.U32();
    m.background = body.U32();
    m.link = body.U32();
    m.highlight = body.U32();
    m.highlightedText = body.U32();
    m.maxPicturePixels = body.I64();
    m.maxPictureSides = body.F64();
    const std::uint32_t pictures = body.Count(RequestBounds::kPictures, "pictures");
    for (std::uint32_t i = 0; i < pictures; ++i) {
        NamedPicture picture;
        picture.address = body.Text(Bounds::kAddressBytes, "a picture's address");
        picture.width = body.F64();
        picture.height = body.F64();
        m.pictures.push_back(std::move(picture));
    }
    m.markup = body.Text(RequestBounds::kMarkupBytes, "a page");
    return Read(body, std::move(m));
}

std::optional<Pictures> DecodePictures(std::string_view bytes, std::string* why)
{
    CBody body(bytes, why);
    Pictures m;
    m.page = body.U32();
    const std::uint32_t count = body.Count(RequestBounds::kPictures, "pictures");
    std::size_t pictureBytes = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        Picture picture;
        picture.address = body.Text(Bounds::kAddressBytes, "a picture's address");
        // Each picture may take only what the ones before it left. Were the bound 10 and the first
        // picture 6 bytes, the second could have 4. As none exceeds the rest, the subtraction
        // cannot go below zero.
        picture.bytes = body.Text(RequestBounds::kPictureBytes - pictureBytes, "a picture");
        pictureBytes += picture.bytes.size();
        m.pictures.push_back(std::move(picture));
    }
    return Read(body, std::move(m));
}

std::optional<Resize> DecodeResize(std::string_view bytes, std::string* why)
{
    CBody body(bytes, why);
    Resize m;
    m.page = body.U32();
    m.width = body.Side(Bounds::kSide, "a width");
    m.height = body.Side(Bounds::kSide, "a height");
    return Read(body, m);
}

std::optional<Draw> DecodeDraw(std::string_view bytes, std::string* why)
{
    CBody body(bytes, why);
    Draw m;
    m.page = body.U32();
    // The corner may be negative or lie anywhere; only the sides and the scale have a range.
    m.x = body.I32();
    m.y = body.I32();
    m.width = body.Side(Bounds::kSide, "a width");
    m.height = body.Side(Bounds::kSide, "a height");
    m.scale = body.F64();
    if (!(m.scale >= 1 && m.scale <= Bounds::kScale))
        body.Fail("a scale outside 1..4");
    return Read(body, m);
}

std::optional<Select> DecodeSelect(std::string_view bytes, std::string* why)
{
    CBody body(bytes, why);
    Select m;
    m.page = body.U32();
    const std::uint8_t action = body.U8();
    // Needs None to stay the last action; one added after it would be refused here.
    if (action > static_cast<std::uint8_t>(Select::Action::None))
        body.Fail("an action of none of the kinds");
    m.action = static_cast<Select::Action>(action);
    m.x = body.F64();
    m.y = body.F64();
    return Read(body, m);
}

std::optional<Copy> DecodeCopy(std::string_view bytes, std::string* why)
{
    CBody body(bytes, why);
    Copy m;
    m.page = body.U32();
    return Read(body, m);
}

std::optional<Ready> DecodeReady(std::string_view bytes, std::string* why)
{
    CBody body(bytes, why);
    Ready m;
    m.version = body.U32();
    m.confinement = body.U8();
    return Read(body, m);
}

std::optional<LaidOut> DecodeLaidOut(std::string_view bytes, std::string* why)
{
    CBody body(bytes, why);
    LaidOut m;
    m.page = body.U32();
    // With INT32_MAX as the most, only a negative side is refused: a laid out document may be
    // longer than the view's kSide.
    m.width = body.Side(INT32_MAX, "a document's width");
    m.height = body.Side(INT32_MAX, "a document's height");
    const std::uint32_t links = body.Count(Bounds::kLinks, "links");
    std::size_t addressBytes = 0;
    for (std::uint32_t i = 0; i < links; ++i) {
        Link link;
        link.x = body.I32();
        link.y = body.I32();
        link.width = body.Side(INT32_MAX, "a link's width");
        link.height = body.Side(INT32_MAX, "a link's height");
        link.address = body.Text(Bounds::kAddressBytes, "a link's address");
        addressBytes += link.address.size();
        // Each address has its own bound, but many long ones could still add up, so their sum is
        // watched too.
        if (addressBytes > Bounds::kLinkAddressBytes) {
            body.Fail("links' addresses past " + std::to_string(Bounds::kLinkAddressBytes) + " bytes");
            // Leaves the rest of the links unread. The fields after them then make no sense, but
            // the recorded failure makes Read return nothing.
            break;
        }
        m.links.push_back(std::move(link));
    }
    const std::uint32_t names = body.Count(Bounds::kNames, "names");
    for (std::uint32_t i = 0; i < names; ++i)
        m.names.push_back(body.Text(Bounds::kAddressBytes, "a name"));
    const std::uint32_t pictures = body.Count(RequestBounds::kPictures, "pictures");
    for (std::uint32_t i = 0; i < pictures; ++i) {
        LaidOut::PictureTaken picture;
        const std::uint8_t state = body.U8();
        // Needs OverSides to stay the last state, as None must among the actions.
        if (state > static_cast<std::uint8_t>(LaidOut::PictureState::OverSides))
            body.Fail("a picture's state of none of the kinds");
        picture.state = static_cast<LaidOut::PictureState>(state);
        picture.width = body.I32();
        picture.height = body.I32();
        m.pictures.push_back(picture);
    }
    m.hasText = body.U8() != 0;
    m.text = body.Text(Bounds::kTextBytes, "a text");
    return Read(body, std::move(m));
}

// Takes the body by value so that its memory can become the drawing's own.
std::optional<Drawn> DecodeDrawn(std::string bytes, const Draw& asked, std::string* why)
{
    CBody body(bytes, why);
    Drawn m;
    m.page = body.U32();
    m.x = body.I32();
    m.y = body.I32();
    // The asked size is the most allowed; a smaller drawing passes if its pixels match its own
    // sides.
    m.width = body.Side(Scaled(asked.width, asked.scale), "a drawing's width");
    m.height = body.Side(Scaled(asked.height, asked.scale), "a drawing's height");
    // A refused side may be negative here, and cast to size_t it would become huge, so it counts
    // as 0.
    const std::size_t bytesOf = std::size_t{4} * static_cast<std::size_t>(std::max(m.width, 0)) *
                                static_cast<std::size_t>(std::max(m.height, 0));
    const std::size_t length = body.TextView(bytesOf, "pixels").size();
    // TextView refuses only too many bytes, so this catches too few: a drawing of 10 x 5 needs
    // exactly 200.
    if (length != bytesOf)
        body.Fail("pixels of " + std::to_string(length) + " bytes for " + std::to_string(m.width) + " x " +
                  std::to_string(m.height));
    // Asked before the move below, as the body still reads from `bytes`.
    if (!body.Whole())
        return std::nullopt;
    // The pixels end the body: the drawing keeps it, and no copy is made.
    m.pixelsAt = bytes.size() - length;
    // The offset had to be taken before this move, after which the size of `bytes` is no longer
    // known. In a drawing that passed it is 24, the fixed part's length.
    m.pixels = std::move(bytes);
    return m;
}

std::optional<Selected> DecodeSelected(std::string_view bytes, std::string* why)
{
    CBody body(bytes, why);
    Selected m;
    m.page = body.U32();
    m.any = body.U8() != 0;
    return Read(body, m);
}

std::optional<Text> DecodeText(std::string_view bytes, std::string* why)
{
    CBody body(bytes, why);
    Text m;
    m.page = body.U32();
    m.text = body.Text(Bounds::kTextBytes, "a text");
    return Read(body, std::move(m));
}

// --- frames off a stream

std::size_t CFrameReader::Wanted() const
{
    // Stays 0 until TakeBody is called, so a whole frame is not written over by the next one.
    if (m_whole)
        return 0;
    // Covers the rest of the head or of the body, never both, so a caller that reads no more than
    // this cannot run into the next frame.
    return m_inBody ? m_body.size() - m_bodyFilled : kHeadBytes - m_headFilled;
}

// Where the next bytes go: write at most Wanted() of them, then Commit the same count. Ask again
// after each Commit, which may move from the head to the body and resize it.
char* CFrameReader::Room()
{
    return m_inBody ? m_body.data() + m_bodyFilled : m_head + m_headFilled;
}

// Counts bytes already written at Room(). When they complete the head, it checks kind and length
// and makes room for the body. After a false the stream has no known place to go on from, so the
// reader should not be fed further.
bool CFrameReader::Commit(std::size_t count, const BoundOf& bound, std::string* why)
{
    if (count > Wanted()) {
        *why = "bytes past a whole frame";
        return false;
    }
    if (m_inBody) {
        m_bodyFilled += count;
    } else {
        m_headFilled += count;
        // A head may come in pieces; nothing in it is read until all of it is there.
        if (m_headFilled < kHeadBytes)
            return true;
        ByteReader head(m_head, kHeadBytes);
        const std::uint32_t length = head.U32();
        m_kind = static_cast<Kind>(head.U16());
        // The caller's function decides which kinds may come; with a bound of 0 even an empty body
        // is refused.
        const std::size_t room = bound(m_kind);
        if (room == 0) {
            *why =
                "a frame of kind " + std::to_string(static_cast<unsigned>(m_kind)) + ", not one it may send";
            return false;
        }
        // Must stay before the resize, or the length sent would decide how much memory is taken.
        if (length > room) {
            *why = "a frame of kind " + std::to_string(static_cast<unsigned>(m_kind)) + " of " +
                   std::to_string(length) + " bytes, past its bound of " + std::to_string(room);
            return false;
        }
        // Cleared here for the next frame, as TakeBody leaves the head's count alone.
        m_headFilled = 0;
        m_inBody = true;
        // A drawing's memory for a drawing: a small frame takes its own.
        if (m_spare.capacity() >= length && length >= m_spare.capacity() / 2)
            m_body = std::move(m_spare);
        // A spare with a capacity of 1000 is used for lengths from 500 to 1000 only. It may still
        // hold old bytes, but the frame is not whole until every byte has been written over.
        m_body.resize(length);
        m_bodyFilled = 0;
    }
    // With a length of 0 the frame is whole as soon as its head is.
    m_whole = m_inBody && m_bodyFilled == m_body.size();
    return true;
}

// For bytes already at hand: copies them in by steps of at most Wanted(). A head and 10 bytes of
// body given at once take two rounds. It stops at one frame, so bytes of a second one fail unless
// TakeBody came between.
bool CFrameReader::Feed(std::string_view bytes, const BoundOf& bound, std::string* why)
{
    while (!bytes.empty()) {
        const std::size_t take = std::min(bytes.size(), Wanted());
        if (take == 0) {
            *why = "bytes past a whole frame";
            return false;
        }
        // The copy must come before Commit, which reads the head from where these bytes land.
        std::copy_n(bytes.data(), take, Room());
        bytes.remove_prefix(take);
        if (!Commit(take, bound, why))
            return false;
    }
    return true;
}

void CFrameReader::Recycle(std::string&& spare)
{
    // Keeps the larger of the two. A smaller string is not moved from and stays with the caller as
    // it was.
    if (spare.capacity() > m_spare.capacity())
        m_spare = std::move(spare);
}

// Hands over the body and waits for the next head. Call it only once the frame is whole; earlier,
// the rest of the body would be read as a head.
std::string CFrameReader::TakeBody()
{
    m_whole = false;
    m_inBody = false;
    m_bodyFilled = 0;
    // The exchange leaves m_body surely empty, which a plain move does not promise.
    return std::exchange(m_body, {});
}

} // namespace page_protocol
