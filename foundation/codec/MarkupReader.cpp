#include "foundation/codec/MarkupReader.h"

#include "foundation/codec/XmlNames.h"
#include "foundation/log/Log.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr std::size_t kNoEnd = std::string_view::npos;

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
            MarkupPlan plan = Refused(MarkupReadStatus::NotWellFormed, "markup without its end", at);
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
                MarkupPlan plan =
                    Refused(MarkupReadStatus::NotWellFormed, "an end tag without its start", at);
                plan.judgedTo = end;
                return plan;
            }
        } else if (kind != XmlMarkup::Other && depth == 0) {
            if (rooted && road.oneRoot)
                return Refused(MarkupReadStatus::NotWellFormed, "not one root element", at);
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

// Loads the head of the text that a cut keeps, with the end tag of the
// element it was cut in after it. The library parses one copy of it in place,
// taken from its own allocation function as it would take it, and frees it
// with the document.
pugi::xml_parse_result LoadCut(pugi::xml_document& doc, std::string_view xml, const MarkupPlan& plan,
                               const MarkupRoad& road)
{
    const std::string_view head = xml.substr(0, plan.end);
    const std::size_t closing = plan.cutRoot.empty() ? 0 : plan.cutRoot.size() + 3;
    const std::size_t size = head.size() + closing;
    auto* buffer = static_cast<char*>(pugi::get_memory_allocation_function()(std::max<std::size_t>(size, 1)));
    if (!buffer) {
        pugi::xml_parse_result failed;
        failed.status = pugi::status_out_of_memory;
        return failed;
    }
    std::memcpy(buffer, head.data(), head.size());
    if (closing > 0) {
        char* at = buffer + head.size();
        *at++ = '<';
        *at++ = '/';
        std::memcpy(at, plan.cutRoot.data(), plan.cutRoot.size());
        at[plan.cutRoot.size()] = '>';
    }
    return doc.load_buffer_inplace_own(buffer, size, road.options, road.encoding);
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
            // The library's words and place, as a text that is read whole has them.
            const auto parsed = doc.load_buffer(xml.data(), plan.judgedTo, road.options, road.encoding);
            if (!parsed) {
                read.fault = parsed.description();
                read.faultAt = static_cast<std::size_t>(std::max<std::ptrdiff_t>(parsed.offset, 0));
                read.parse = parsed.status;
            }
            doc.reset();
        }
        return read;
    }
    read.end = plan.end;
    pugi::xml_parse_result parsed;
    if (plan.status == MarkupReadStatus::Cut) {
        LogPast(xml, plan, road);
        parsed = LoadCut(doc, xml, plan, road);
    } else if (writable) {
        parsed = doc.load_buffer_inplace(writable, xml.size(), road.options, road.encoding);
    } else {
        parsed = doc.load_buffer(xml.data(), xml.size(), road.options, road.encoding);
    }
    if (!parsed) {
        read.status = MarkupReadStatus::NotWellFormed;
        read.fault = parsed.description();
        read.faultAt = static_cast<std::size_t>(std::max<std::ptrdiff_t>(parsed.offset, 0));
        read.parse = parsed.status;
        doc.reset();
        return read;
    }
    if (road.oneRoot && !XmlHasOneRoot(doc)) {
        read.status = MarkupReadStatus::NotWellFormed;
        read.fault = "not one root element";
        read.faultAt = 0;
        doc.reset();
    }
    return read;
}

} // namespace

MarkupRead ReadMarkup(pugi::xml_document& doc, std::string_view text, const MarkupRoad& road)
{
    return Read(doc, text, nullptr, road);
}

MarkupRead ReadMarkupInPlace(pugi::xml_document& doc, std::span<char> text, const MarkupRoad& road)
{
    return Read(doc, std::string_view(text.data(), text.size()), text.data(), road);
}
