#include "session/ServerMessage.h"

#include "foundation/Log.h"

#include <pugixml.hpp>

namespace {

// Element names are compared without regard to (ASCII) case.
bool NameIs(const pugi::xml_node& node, std::string_view name)
{
    std::string_view actual = node.name();
    if (actual.size() != name.size())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (lower(actual[i]) != lower(name[i]))
            return false;
    }
    return true;
}

// Well-formed means one root element (the parser itself takes fragments).
bool HasOneRoot(const pugi::xml_document& doc)
{
    int roots = 0;
    for (auto node : doc.children())
        roots += node.type() == pugi::node_element;
    return roots == 1;
}

} // namespace

std::optional<std::vector<ServerMessageStep>> ParseServerMessage(std::string_view xml)
{
    pugi::xml_document doc;
    auto parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed || !HasOneRoot(doc)) {
        LOG_LINE("server message is not well-formed XML: %s at %td",
                 parsed ? "not one root element" : parsed.description(), parsed.offset);
        return std::nullopt;
    }
    std::vector<ServerMessageStep> steps;
    std::string current;
    for (auto child : doc.document_element().children()) {
        if (child.type() != pugi::node_element)
            continue;
        if (NameIs(child, "Info")) {
            current = child.child_value();
        } else if (NameIs(child, "Message") || NameIs(child, "Note")) {
            if (!current.empty())
                steps.push_back(
                    {NameIs(child, "Note") ? ServerMessageAction::Note : ServerMessageAction::Message,
                     current});
        } else if (NameIs(child, "Disconnect")) {
            steps.push_back({ServerMessageAction::Disconnect, {}});
        } else if (NameIs(child, "Stop")) {
            steps.push_back({ServerMessageAction::Stop, {}});
        } else if (NameIs(child, "URL")) {
            steps.push_back({ServerMessageAction::Url, {}});
        }
    }
    return steps;
}
