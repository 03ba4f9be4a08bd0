// Generated server lists of a chosen shape, in the new form, for the tests
// that measure what a large list costs and check that its entries all arrive
// (scripts/service-list writes lists by the same rules for a driver run by
// hand).
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>

struct ServiceListShape
{
    int types = 117;
    int services = 57066;  // in all, spread evenly over the types, ids 1 upward
    int candidates = 64;   // per type, out of the servers
    int servers = 1000;    // ids 1 upward, 127.0.0.1 port 1
    std::size_t bytes = 0; // when set, the names are padded to about this length
};

// Service i (from 1) is labelled "M" and its last two digits (market code "M"
// then a digit), named "Market <i>" and `pad` times "x", and has the level
// i % 3; type t (from 1) is named "Type <t>" and not Selected; its candidates
// are every servers/candidates-th server from t on; server s is named
// "server <s>" with the net type 1 + s % 2.
inline std::string GeneratedServiceList(const ServiceListShape& shape, std::size_t pad)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"gb2312\"?>\r\n<Wren V=\"20240101\" NT=\"1\">\r\n";
    int next = 1;
    for (int t = 1; t <= shape.types; ++t) {
        const int count = shape.services / shape.types + (t <= shape.services % shape.types ? 1 : 0);
        xml += "<T ID=\"" + std::to_string(t) + "\" N=\"Type " + std::to_string(t) + "\" Selected=\"0\">\r\n";
        for (int i = 0; i < count; ++i, ++next) {
            const std::string id = std::to_string(next);
            const std::string digits = std::to_string(100 + next % 100).substr(1);
            xml += "<S1 ID=\"" + id + "\" L=\"M" + digits + "\" N=\"Market " + id + std::string(pad, 'x') +
                   "\" F=\"" + std::to_string(next % 3) + "\"/>\r\n";
        }
        const int step = shape.candidates > 0 ? std::max(1, shape.servers / shape.candidates) : 1;
        for (int c = 0; c < shape.candidates && c < shape.servers; ++c)
            xml += "<S2 ID=\"" + std::to_string((t - 1 + c * step) % shape.servers + 1) + "\"/>\r\n";
        xml += "</T>\r\n";
    }
    for (int s = 1; s <= shape.servers; ++s)
        xml += "<S ID=\"" + std::to_string(s) + "\" N=\"server " + std::to_string(s) +
               "\" A=\"127.0.0.1\" P=\"1\" T=\"" + std::to_string(1 + s % 2) + "\"/>\r\n";
    return xml + "</Wren>\r\n";
}

inline std::string GeneratedServiceList(const ServiceListShape& shape)
{
    std::string bare = GeneratedServiceList(shape, 0);
    if (shape.bytes <= bare.size() || shape.services < 1)
        return bare;
    return GeneratedServiceList(shape,
                                (shape.bytes - bare.size()) / static_cast<std::size_t>(shape.services));
}
