// What the driver and the child that reads, lays out and draws its pages
// (tickpump-page) say to each other over their socket: frames of a length, a
// kind and a body, every field little-endian and read through a checked
// reader, each kind bounded where its frame's head is read. The driver takes
// whatever the child sends as hostile: a frame past its kind's bound, or one
// that does not read whole, ends the child. Plain logic, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace page_protocol {

// The protocol's version, which the child's first frame names.
constexpr std::uint32_t kVersion = 1;
// A frame's head: the body's bytes (u32) and the kind (u16).
constexpr std::size_t kHeadBytes = 6;

enum class Kind : std::uint16_t
{
    // The driver's requests, each answered by one frame.
    Page = 1,     // -> LaidOut
    Pictures = 2, // -> LaidOut
    Resize = 3,   // -> LaidOut
    Draw = 4,     // -> Drawn
    Select = 5,   // -> Selected
    Copy = 6,     // -> Text
                  // The child's frames.
    Ready = 101,  // once, when it started
    LaidOut = 102,
    Drawn = 103,
    Selected = 104,
    Text = 105,
};

// The bounds of what the child sends.
struct Bounds
{
    // The view's sides a drawing may have (a side of the screen and more).
    static constexpr std::int32_t kSide = 8192;
    // The places of links: rectangles (a link broken over lines has one a line).
    static constexpr std::uint32_t kLinks = 4096;
    // The bytes of one address, and of all links' addresses together.
    static constexpr std::uint32_t kAddressBytes = 4096;
    static constexpr std::uint32_t kLinkAddressBytes = 256 << 10;
    // The names Qt asked for that the child was not handed.
    static constexpr std::uint32_t kNames = 256;
    // The text a user may copy, in UTF-8 bytes.
    static constexpr std::uint32_t kTextBytes = 512 << 10;
    // The drawing's scale (the screen's pixels to a view's pixel).
    static constexpr double kScale = 4;
};

// The bounds of what the driver sends (the child refuses more).
struct RequestBounds
{
    static constexpr std::uint32_t kMarkupBytes = 1 << 20;
    static constexpr std::uint32_t kPictureBytes = 16 << 20;
    static constexpr std::uint32_t kPictures = 1024;
    static constexpr std::uint32_t kLookBytes = 64 << 10;
};

// --- the driver's requests

// A picture the page names: its address (as written) and its sides as written (negative: not given).
struct NamedPicture
{
    std::string address;
    double width = -1;
    double height = -1;
};

struct Page
{
    std::uint32_t page = 0; // the page's number, which each answer names
    std::string font;       // QFont::toString of the view's font
    double margin = 4;
    std::int32_t width = 0; // the view's inner sides
    std::int32_t height = 0;
    std::string sheet; // the view's own style sheet
    std::string base;  // the page's address (relative names resolve against it), or empty
    // The view's colours (ARGB): text, background, links, a selection and its text.
    std::uint32_t text = 0;
    std::uint32_t background = 0;
    std::uint32_t link = 0;
    std::uint32_t highlight = 0;
    std::uint32_t highlightedText = 0;
    // What the page's pictures may take: their pixels decoded, and the sides
    // Qt lays them out at, together.
    std::int64_t maxPicturePixels = 0;
    double maxPictureSides = 0;
    std::vector<NamedPicture> pictures;
    std::string markup; // UTF-8, the page's bounded markup
};

struct Picture
{
    std::string address; // absolute
    std::string bytes;   // as fetched
};

// The pictures fetched since the last were handed over, taken in one layout.
struct Pictures
{
    std::uint32_t page = 0;
    std::vector<Picture> pictures;
};

struct Resize
{
    std::uint32_t page = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

struct Draw
{
    std::uint32_t page = 0;
    std::int32_t x = 0; // the part in view, in the document's pixels
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    double scale = 1; // the screen's pixels to one of the view's
};

struct Select
{
    enum class Action : std::uint8_t
    {
        Press = 0, // begins a selection at the point
        Move = 1,  // extends it to the point
        All = 2,
        None = 3,
    };
    std::uint32_t page = 0;
    Action action = Action::None;
    double x = 0; // in the document's pixels
    double y = 0;
};

struct Copy
{
    std::uint32_t page = 0;
};

// --- the child's frames

// What the child could put on itself, told once.
struct Ready
{
    std::uint32_t version = 0;
    enum Confinement : std::uint8_t
    {
        kFilesNarrowed = 1,       // Landlock held
        kNoLandlock = 2,          // the kernel has none
        kSocketsRefused = 4,      // the system-call filter held
        kAddressSpaceLimited = 8, // the address-space limit held
    };
    std::uint8_t confinement = 0;
};

struct Link
{
    std::int32_t x = 0; // in the document's pixels
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::string address; // as the page wrote it
};

struct LaidOut
{
    std::uint32_t page = 0;
    std::int32_t width = 0; // the document's sides
    std::int32_t height = 0;
    std::vector<Link> links;
    std::vector<std::string> names; // images Qt asked for, not handed yet, as written
    // For Pictures: what became of each, in their order.
    enum class PictureState : std::uint8_t
    {
        Shown = 0,
        Unreadable = 1, // no picture, or its size could not be read
        OverPixels = 2, // the page's pictures would pass their pixels
        OverSides = 3,  // ... the sides Qt lays them out at
    };
    struct PictureTaken
    {
        PictureState state = PictureState::Shown;
        std::int32_t width = 0; // as its head declares
        std::int32_t height = 0;
    };
    std::vector<PictureTaken> pictures;
    bool hasText = false; // for a Page: the text follows
    std::string text;     // the document's plain text (UTF-8), cut at Bounds::kTextBytes
};

struct Drawn
{
    std::uint32_t page = 0;
    std::int32_t x = 0; // the part drawn, in the document's pixels
    std::int32_t y = 0;
    std::int32_t width = 0; // in the screen's pixels
    std::int32_t height = 0;
    // width * height pixels, row by row, each a little-endian ARGB value
    // (premultiplied), from pixelsAt on (a drawing read keeps its frame's
    // body, which the pixels end).
    std::string pixels;
    std::size_t pixelsAt = 0;
    std::string_view Pixels() const { return std::string_view(pixels).substr(pixelsAt); }
};

struct Selected
{
    std::uint32_t page = 0;
    bool any = false; // something is selected
};

struct Text
{
    std::uint32_t page = 0;
    std::string text; // UTF-8
};

// A whole frame of each, head and body.
std::string Encode(const Page& message);
std::string Encode(const Pictures& message);
std::string Encode(const Resize& message);
std::string Encode(const Draw& message);
std::string Encode(const Select& message);
std::string Encode(const Copy& message);
std::string Encode(const Ready& message);
std::string Encode(const LaidOut& message);
std::string Encode(const Drawn& message);
std::string Encode(const Selected& message);
std::string Encode(const Text& message);

// A body of each kind read whole and within its bounds; nothing (with `why`)
// when it does not. A drawing is read only as asked: its sides within
// `asked`'s, at its scale.
std::optional<Page> DecodePage(std::string_view body, std::string* why);
std::optional<Pictures> DecodePictures(std::string_view body, std::string* why);
std::optional<Resize> DecodeResize(std::string_view body, std::string* why);
std::optional<Draw> DecodeDraw(std::string_view body, std::string* why);
std::optional<Select> DecodeSelect(std::string_view body, std::string* why);
std::optional<Copy> DecodeCopy(std::string_view body, std::string* why);
std::optional<Ready> DecodeReady(std::string_view body, std::string* why);
std::optional<LaidOut> DecodeLaidOut(std::string_view body, std::string* why);
std::optional<Drawn> DecodeDrawn(std::string body, const Draw& asked, std::string* why);
std::optional<Selected> DecodeSelected(std::string_view body, std::string* why);
std::optional<Text> DecodeText(std::string_view body, std::string* why);

// The longest body a frame of `kind` may have: of a drawing, for the one
// `asked`; 0 for a kind that is none.
std::size_t BodyBound(Kind kind, const Draw& asked = {});
// The pixels' bytes of a drawing of `asked`, at its scale.
std::size_t DrawnBytes(const Draw& asked);
// The screen's pixels of a drawing's side `side` at `scale`.
std::int32_t Scaled(std::int32_t side, double scale);

// Frames as they come in over a stream: the head read first and its length
// held against the kind's bound, the body then. It asks for no more bytes
// than its frame has left, so that what it holds stays within that bound.
class CFrameReader
{
public:
    using BoundOf = std::function<std::size_t(Kind)>;

    // The most bytes to read next, and where they go (read there, then Commit).
    std::size_t Wanted() const;
    char* Room();
    // `count` bytes (at most Wanted()) were read into Room(). False, with
    // `why`, when the head names a kind `bound` gives no room or a body past
    // its room: the stream is bad.
    bool Commit(std::size_t count, const BoundOf& bound, std::string* why);
    // Takes `bytes` as read: into Room() and committed, a frame at a time.
    bool Feed(std::string_view bytes, const BoundOf& bound, std::string* why);
    // A whole frame, taken out.
    bool HasFrame() const { return m_whole; }
    Kind FrameKind() const { return m_kind; }
    std::string TakeBody();
    // A body taken out before and done with: the next body is read into its
    // memory (a drawing after another takes no new pages of memory).
    void Recycle(std::string&& spare);

private:
    char m_head[kHeadBytes] = {};
    std::size_t m_headFilled = 0;
    std::string m_body; // sized at the head, filled as read
    std::string m_spare;
    std::size_t m_bodyFilled = 0;
    Kind m_kind = Kind::Page;
    bool m_inBody = false;
    bool m_whole = false;
};

} // namespace page_protocol
