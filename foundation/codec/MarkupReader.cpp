#include "foundation/codec/MarkupReader.h"

#include "foundation/codec/XmlNames.h"
#include "foundation/log/Log.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

constexpr std::size_t kNoEnd = std::string_view::npos;

// The library's records: a node takes 64 bytes, an attribute 40, in pages of
// 32 KiB (512 nodes, 511 when attributes share the page) each taken with a
// head of its own of a few dozen bytes.
constexpr std::size_t kRecordBytes = 64;
constexpr std::size_t kPageBytes = 32768;
constexpr std::size_t kPageHeadBytes = 128;

// What a parse on this thread may still take from the library's allocation
// function, and whether a block was refused for it.
struct LibraryBudget
{
    std::size_t left = 0;
    bool passed = false;
};

thread_local LibraryBudget* t_budget = nullptr;

// The pair the library used before ours, which ours pass every call on to.
pugi::allocation_function g_allocate = nullptr;
pugi::deallocation_function g_deallocate = nullptr;

void* Allocate(std::size_t size)
{
    if (LibraryBudget* budget = t_budget) {
        if (size > budget->left) {
            budget->passed = true;
            return nullptr;
        }
        budget->left -= size;
    }
    return g_allocate(size);
}

void Deallocate(void* block)
{
    g_deallocate(block);
}

// Set while the program starts, before any thread of its own uses the library.
[[maybe_unused]] const bool g_installed = [] {
    g_allocate = pugi::get_memory_allocation_function();
    g_deallocate = pugi::get_memory_deallocation_function();
    pugi::set_memory_management_functions(&Allocate, &Deallocate);
    return true;
}();

// The budget of the library's parses on this thread while it lives: every
// block is charged as it is taken, none given back, so what a parse holds at
// its peak is at most what it was charged.
class CBudgetScope
{
public:
    explicit CBudgetScope(std::size_t bytes) : m_budget{bytes}, m_outer(std::exchange(t_budget, &m_budget)) {}
    ~CBudgetScope() { t_budget = m_outer; }
    CBudgetScope(const CBudgetScope&) = delete;
    CBudgetScope& operator=(const CBudgetScope&) = delete;

    // True when a block was refused for the budget.
    bool Passed() const { return m_budget.passed; }

private:
    LibraryBudget m_budget;
    LibraryBudget* m_outer;
};

// How much of a text is read, as the scan found it.
struct MarkupPlan
{
    MarkupReadStatus status = MarkupReadStatus::Read;
    std::size_t end = 0;      // Read, Cut: the text read is its first `end` bytes
    std::string_view cutRoot; // Cut: the element to close after them, when cut inside it
    const char* why = "";     // OverBound, NotWellFormed
    std::size_t at = 0;
    // NotWellFormed: the head of the text, within the bound, in which the
    // library meets the fault too (0: none), for its own words on it.
    std::size_t judgedTo = 0;
};

MarkupPlan Refused(MarkupReadStatus status, const char* why, std::size_t at)
{
    MarkupPlan plan;
    plan.status = status;
    plan.why = why;
    plan.at = at;
    return plan;
}

// The scan's words for a text that is not well-formed.
constexpr const char kMarkupUnended[] = "markup without its end";
constexpr const char kEndWithoutStart[] = "an end tag without its start";
constexpr const char kNotOneRoot[] = "not one root element";

// Follows the nesting of the markup and counts what a parse builds, up to the
// road's bound: the whole text when it stays within, else (Cut) the text up to
// the end of the last child of a top-level element within it.
MarkupPlan PlanRead(std::string_view xml, const MarkupRoad& road)
{
    const bool cut = road.past == MarkupPast::Cut && !(road.options & pugi::parse_fragment);
    if (!cut && xml.size() > road.bound.bytes)
        return Refused(MarkupReadStatus::OverBound, "it is longer than the bound of bytes", road.bound.bytes);
    std::size_t nodes = 2; // the document's own node, and a run of text after the last markup
    int depth = 0;
    bool rooted = false;
    std::string_view element; // the top-level element the scan is in or after
    std::size_t kept = 0;     // just after the last construct at a top-level element's level
    std::size_t last = 0;     // just after the construct before
    // `nodes` when the bound of nodes is passed, else the bound of bytes.
    auto past = [&](bool nodes, std::size_t at) {
        if (!cut || !rooted) {
            const char* why =
                !cut    ? (nodes ? "it would pass the bound of nodes" : "it would pass the bound of bytes")
                : nodes ? "it would pass the bound of nodes before its root's content"
                        : "it would pass the bound of bytes before its root's content";
            return Refused(MarkupReadStatus::OverBound, why, at);
        }
        MarkupPlan plan;
        plan.status = MarkupReadStatus::Cut;
        plan.end = kept;
        plan.why = nodes ? "they would take it past the bound of nodes"
                         : "they would take it past the bound of bytes";
        if (depth > 0)
            plan.cutRoot = element;
        return plan;
    };
    for (std::size_t at = xml.find('<'); at != kNoEnd; at = xml.find('<', last)) {
        XmlMarkup kind = XmlMarkup::Other;
        const std::size_t end = XmlMarkupEnd(xml, at, kind);
        if (end == kNoEnd) {
            MarkupPlan plan = Refused(MarkupReadStatus::NotWellFormed, kMarkupUnended, at);
            const std::size_t rest =
                (at > last ? 1 : 0) + XmlMarkupNodes(xml.substr(at), XmlMarkup::StartTag);
            if (nodes + rest <= road.bound.nodes && xml.size() <= road.bound.bytes)
                plan.judgedTo = xml.size();
            return plan;
        }
        const std::size_t cost = (at > last ? 1 : 0) + XmlMarkupNodes(xml.substr(at, end - at), kind);
        if (nodes + cost > road.bound.nodes)
            return past(true, at);
        if (end > road.bound.bytes)
            return past(false, at);
        nodes += cost;
        if (kind == XmlMarkup::EndTag) {
            if (--depth < 0) {
                MarkupPlan plan = Refused(MarkupReadStatus::NotWellFormed, kEndWithoutStart, at);
                plan.judgedTo = end;
                return plan;
            }
        } else if (kind != XmlMarkup::Other && depth == 0) {
            if (rooted && road.oneRoot)
                return Refused(MarkupReadStatus::NotWellFormed, kNotOneRoot, at);
            rooted = true;
            element = XmlTagName(xml, at);
            depth = kind == XmlMarkup::StartTag ? 1 : 0;
        } else if (kind == XmlMarkup::StartTag) {
            ++depth;
        }
        if (rooted && depth <= 1)
            kept = end;
        last = end;
    }
    if (xml.size() > road.bound.bytes)
        return past(false, last);
    MarkupPlan plan;
    plan.end = xml.size();
    return plan;
}

// The bytes of the text a cut keeps, with the end tag it closes the root with.
std::size_t CutBytes(const MarkupPlan& plan)
{
    return plan.end + (plan.cutRoot.empty() ? 0 : plan.cutRoot.size() + 3);
}

// Loads the head of the text that a cut keeps, with the end tag of the
// element it was cut in after it. The library parses one copy of it in place,
// taken from its own allocation function as it would take it (and charged to
// the parse's budget with the rest), and frees it with the document.
pugi::xml_parse_result LoadCut(pugi::xml_document& doc, std::string_view xml, const MarkupPlan& plan,
                               const MarkupRoad& road)
{
    const std::string_view head = xml.substr(0, plan.end);
    const std::size_t size = CutBytes(plan);
    auto* buffer = static_cast<char*>(pugi::get_memory_allocation_function()(std::max<std::size_t>(size, 1)));
    if (!buffer) {
        pugi::xml_parse_result failed;
        failed.status = pugi::status_out_of_memory;
        return failed;
    }
    std::memcpy(buffer, head.data(), head.size());
    if (size > head.size()) {
        char* at = buffer + head.size();
        *at++ = '<';
        *at++ = '/';
        std::memcpy(at, plan.cutRoot.data(), plan.cutRoot.size());
        at[plan.cutRoot.size()] = '>';
    }
    return doc.load_buffer_inplace_own(buffer, size, road.options, road.encoding);
}

// Who copies the text the library reads.
enum class TextCopy
{
    Library, // the library, from the caller's bytes
    InPlace, // nobody: the library reads the caller's bytes
    Cut,     // the reader (the head of the text, the root closed after it)
};

// What the library may take for `bytes` of text read on `road`: the records of
// the road's nodes, the copy of the text that it reads, and its conversion to
// UTF-8 from another encoding (up to two bytes for one, and the end).
std::size_t LibraryBudgetOf(const MarkupRoad& road, std::size_t bytes, TextCopy copy)
{
    const std::size_t pages = road.bound.nodes / (kPageBytes / kRecordBytes - 1) + 1;
    const bool converted = road.encoding != pugi::encoding_utf8;
    std::size_t budget = pages * (kPageBytes + kPageHeadBytes) + (converted ? 2 * bytes + 1 : 0);
    if (copy == TextCopy::Cut)
        budget += bytes;
    else if (copy == TextCopy::Library && !converted)
        budget += bytes + 1;
    return budget;
}

// What one load of the library came to within its budget.
struct Load
{
    pugi::xml_parse_result parsed;
    std::size_t budget = 0;
    bool passed = false; // it ended for the budget

    std::size_t Offset() const
    {
        return static_cast<std::size_t>(std::max<std::ptrdiff_t>(parsed.offset, 0));
    }
};

template <typename Parse> Load Within(std::size_t budget, Parse parse)
{
    Load load;
    load.budget = budget;
    CBudgetScope scope(budget);
    load.parsed = parse();
    load.passed = scope.Passed();
    return load;
}

void LogPast(std::string_view xml, const MarkupPlan& plan, const MarkupRoad& road)
{
    if (plan.status == MarkupReadStatus::OverBound)
        LOG_LINE("%s of %zu bytes is dropped, unread: %s (%zu bytes, %zu nodes) at %zu", road.name,
                 xml.size(), plan.why, road.bound.bytes, road.bound.nodes, plan.at);
    else
        LOG_LINE("%s of %zu bytes: the %zu bytes from %zu on are dropped, unread: %s (%zu bytes, %zu nodes)",
                 road.name, xml.size(), xml.size() - plan.end, plan.end, plan.why, road.bound.bytes,
                 road.bound.nodes);
}

constexpr const char kLibraryPast[] = "the XML library would take more than its bound of memory for it";

// The library's parse of `xml` ended for its budget: the text is refused.
MarkupRead RefusedByLibrary(pugi::xml_document& doc, std::string_view xml, const Load& load,
                            const MarkupRoad& road)
{
    LOG_LINE("%s of %zu bytes is dropped: %s (%zu bytes for a text of %zu bytes and %zu nodes) at %zu",
             road.name, xml.size(), kLibraryPast, load.budget, road.bound.bytes, road.bound.nodes,
             load.Offset());
    doc.reset();
    MarkupRead read;
    read.status = MarkupReadStatus::OverBound;
    read.fault = kLibraryPast;
    read.faultAt = load.Offset();
    read.parse = load.parsed.status;
    return read;
}

// The nodes and attributes of `doc`, its own node counted, as far as `most`
// and one more.
std::size_t Records(const pugi::xml_document& doc, std::size_t most)
{
    std::size_t records = 1;
    pugi::xml_node node = doc.first_child();
    while (node && records <= most) {
        ++records;
        for (auto attribute = node.first_attribute(); attribute && records <= most;
             attribute = attribute.next_attribute())
            ++records;
        if (node.first_child()) {
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling())
            node = node.parent() == doc ? pugi::xml_node() : node.parent();
        if (node)
            node = node.next_sibling();
    }
    return records;
}

constexpr const char kRecordsPast[] = "the XML library read more nodes in it than the bound";

// The library read more nodes in `xml` than the scan counted, within its
// budget: the text is refused all the same.
MarkupRead RefusedForRecords(pugi::xml_document& doc, std::string_view xml, const MarkupRoad& road)
{
    LOG_LINE("%s of %zu bytes is dropped: %s (%zu bytes, %zu nodes)", road.name, xml.size(), kRecordsPast,
             road.bound.bytes, road.bound.nodes);
    doc.reset();
    MarkupRead read;
    read.status = MarkupReadStatus::OverBound;
    read.fault = kRecordsPast;
    return read;
}

// `writable` is the text's own bytes when they may be read in place.
MarkupRead Read(pugi::xml_document& doc, std::string_view xml, char* writable, const MarkupRoad& road)
{
    const MarkupPlan plan = PlanRead(xml, road);
    MarkupRead read;
    read.status = plan.status;
    if (plan.status == MarkupReadStatus::OverBound) {
        LogPast(xml, plan, road);
        read.fault = plan.why;
        read.faultAt = plan.at;
        return read;
    }
    if (plan.status == MarkupReadStatus::NotWellFormed) {
        read.fault = plan.why;
        read.faultAt = plan.at;
        if (road.past == MarkupPast::Refused && plan.judgedTo > 0) {
            // The library's words and place, as a text that is read whole has
            // them; a parse that passes its budget leaves the scan's.
            const Load load = Within(LibraryBudgetOf(road, plan.judgedTo, TextCopy::Library), [&] {
                return doc.load_buffer(xml.data(), plan.judgedTo, road.options, road.encoding);
            });
            if (!load.parsed && !load.passed) {
                read.fault = load.parsed.description();
                read.faultAt = load.Offset();
                read.parse = load.parsed.status;
            }
            doc.reset();
        }
        return read;
    }
    read.end = plan.end;
    Load load;
    if (plan.status == MarkupReadStatus::Cut) {
        load = Within(LibraryBudgetOf(road, CutBytes(plan), TextCopy::Cut),
                      [&] { return LoadCut(doc, xml, plan, road); });
    } else if (writable) {
        load = Within(LibraryBudgetOf(road, xml.size(), TextCopy::InPlace), [&] {
            return doc.load_buffer_inplace(writable, xml.size(), road.options, road.encoding);
        });
    } else {
        load = Within(LibraryBudgetOf(road, xml.size(), TextCopy::Library),
                      [&] { return doc.load_buffer(xml.data(), xml.size(), road.options, road.encoding); });
    }
    if (load.passed)
        return RefusedByLibrary(doc, xml, load, road);
    if (load.parsed && Records(doc, road.bound.nodes) > road.bound.nodes)
        return RefusedForRecords(doc, xml, road);
    if (plan.status == MarkupReadStatus::Cut)
        LogPast(xml, plan, road);
    if (!load.parsed) {
        read.status = MarkupReadStatus::NotWellFormed;
        read.fault = load.parsed.description();
        read.faultAt = load.Offset();
        read.parse = load.parsed.status;
        doc.reset();
        return read;
    }
    if (road.oneRoot && !XmlHasOneRoot(doc)) {
        read.status = MarkupReadStatus::NotWellFormed;
        read.fault = kNotOneRoot;
        read.faultAt = 0;
        doc.reset();
    }
    return read;
}

} // namespace

std::size_t MarkupLibraryBytes(const MarkupRoad& road, std::size_t bytes)
{
    return std::max(LibraryBudgetOf(road, bytes, TextCopy::Library),
                    LibraryBudgetOf(road, bytes, TextCopy::Cut));
}

MarkupRead ReadMarkup(pugi::xml_document& doc, std::string_view text, const MarkupRoad& road)
{
    return Read(doc, text, nullptr, road);
}

MarkupRead ReadMarkupInPlace(pugi::xml_document& doc, std::span<char> text, const MarkupRoad& road)
{
    return Read(doc, std::string_view(text.data(), text.size()), text.data(), road);
}

Reason MarkupFaultReason(const MarkupRead& read)
{
    if (read)
        return {};
    if (read.status == MarkupReadStatus::OverBound)
        return Reason("XmlTooLarge");
    switch (read.parse) {
    case pugi::status_ok:
        break;
    case pugi::status_unrecognized_tag:
        return Reason("XmlBadTag");
    case pugi::status_bad_pi:
        return Reason("XmlBadInstruction");
    case pugi::status_bad_comment:
        return Reason("XmlBadComment");
    case pugi::status_bad_cdata:
        return Reason("XmlBadCdata");
    case pugi::status_bad_doctype:
        return Reason("XmlBadDoctype");
    case pugi::status_bad_pcdata:
        return Reason("XmlBadText");
    case pugi::status_bad_start_element:
        return Reason("XmlBadStartTag");
    case pugi::status_bad_attribute:
        return Reason("XmlBadAttribute");
    case pugi::status_bad_end_element:
        return Reason("XmlBadEndTag");
    case pugi::status_end_element_mismatch:
        return Reason("XmlEndTagMismatch");
    case pugi::status_no_document_element:
        return Reason("XmlNoRoot");
    default:
        return Reason("XmlUnreadable");
    }
    if (std::string_view(read.fault) == kMarkupUnended)
        return Reason("XmlMarkupUnended");
    if (std::string_view(read.fault) == kEndWithoutStart)
        return Reason("XmlEndWithoutStart");
    if (std::string_view(read.fault) == kNotOneRoot)
        return Reason("XmlNotOneRoot");
    return Reason("XmlUnreadable");
}
