/*
 * Turns the line-based text of node and user fixtures into m_nodes and m_users, and node data into
 * the bytes they travel as. The Load methods read a file and pass its text and folder to the Parse
 * methods, which run ForEachLine: it splits a line with Tokenise and hands the result to a lambda
 * that fills the map. Line order matters, since an update needs its node above it and a repeated
 * node or user replaces the earlier one. Parsing stops at the first bad line, and what earlier
 * lines stored stays in the maps. EncodeNodeData and CorruptEncodedData work apart from the
 * parser, on bytes alone.
 */
#include "tools/quotesim/SimFixture.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/CMyCompress.h"
#include "foundation/codec/XorBlock.h"
#include "foundation/codec/ZeroCompress.h"

#include <charconv>
#include <fstream>
#include <sstream>
#include <vector>

namespace {

// The sign and the 0x prefix are taken off by hand because std::from_chars does not skip a prefix
// in base 16. "-0x10" loses the minus, then the prefix, reads "10" as 16 and yields -16. *value is
// written only on success.
bool ParseNumber(std::string_view text, std::int64_t* value)
{
    bool negative = !text.empty() && text[0] == '-';
    if (negative)
        text.remove_prefix(1);
    int base = 10;
    // The size test keeps a bare "0x" in base 10, where parsing stops at the x and the number is
    // refused.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    std::int64_t v = 0;
    // Comparing end with the end of the text refuses trailing characters, so "12a" fails instead
    // of reading as 12.
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        return false;
    *value = negative ? -v : v;
    return true;
}

template <typename T> bool ParseField(std::string_view text, T* out)
{
    std::int64_t v = 0;
    if (!ParseNumber(text, &v))
        return false;
    *out = static_cast<T>(v);
    return true;
}

bool ReadFile(const std::string& path, std::string* text)
{
    // Binary mode keeps the bytes as stored, which matters for "file:" data. An empty file still
    // counts as read and gives an empty text.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream out;
    out << in.rdbuf();
    *text = out.str();
    return true;
}

// A name without a slash gives ".", so names beside it resolve against the working directory. "/x"
// gives an empty folder, which Resolve still turns into a rooted path by adding its slash.
std::string FolderOf(const std::string& file)
{
    auto slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

std::string Resolve(const std::string& folder, std::string_view name)
{
    if (!name.empty() && name[0] == '/')
        return std::string(name);
    return folder + "/" + std::string(name);
}

bool DecodeHex(std::string_view hex, std::string* bytes)
{
    bytes->clear();
    // Holds the first digit of a pair until the second arrives; -1 means none is waiting. "1f"
    // keeps 1, then stores 1 * 16 + 15 = 31.
    int high = -1;
    for (char c : hex) {
        int v;
        if (c >= '0' && c <= '9')
            v = c - '0';
        else if (c >= 'a' && c <= 'f')
            v = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            v = c - 'A' + 10;
        else if (c == ' ')
            continue;
        else
            return false;
        if (high < 0) {
            high = v;
        } else {
            bytes->push_back(static_cast<char>(high * 16 + v));
            high = -1;
        }
    }
    // A digit still waiting means an odd count, which is refused. Spaces are skipped even inside a
    // pair, so "1 f" equals "1f".
    return high < 0;
}

// "text:...", "hex:...", "file:name".
bool ParseData(std::string_view value, const std::string& folder, std::string* data)
{
    if (value.starts_with("text:")) {
        *data = std::string(value.substr(5));
        return true;
    }
    if (value.starts_with("hex:"))
        return DecodeHex(value.substr(4), data);
    if (value.starts_with("file:"))
        return ReadFile(Resolve(folder, value.substr(5)), data);
    // A value without one of the three prefixes is an error, so plain text must be written as
    // "text:...".
    return false;
}

struct Line
{
    std::string keyword;
    std::string first;                       // the token after the keyword
    std::map<std::string, std::string> keys; // key=value tokens; data= takes the rest of the line
};

// Splits at blanks and tabs. "node 1,2 version=3 data=text:a b" gives keyword "node", first "1,2"
// and the keys version "3" and data "text:a b". A token without "=" becomes a key with an empty
// value, and a repeated key keeps its last value.
Line Tokenise(std::string_view text)
{
    Line line;
    std::size_t i = 0;
    auto nextToken = [&]() {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        auto start = i;
        // Tested before the blank search so that data may hold spaces. It swallows every later
        // token, so data= has to be the last key on its line.
        if (text.substr(i).starts_with("data=")) {
            i = text.size();
            return std::string(text.substr(start));
        }
        while (i < text.size() && text[i] != ' ' && text[i] != '\t')
            ++i;
        return std::string(text.substr(start, i - start));
    };
    line.keyword = nextToken();
    line.first = nextToken();
    // nextToken returns an empty string only at the end of the text, which ends the loop.
    for (auto token = nextToken(); !token.empty(); token = nextToken()) {
        auto eq = token.find('=');
        if (eq == std::string::npos)
            line.keys[token] = "";
        else
            line.keys[token.substr(0, eq)] = token.substr(eq + 1);
    }
    return line;
}

// Applies info keys and data= to a node state; false on a bad value.
bool ApplyState(const Line& line, const std::string& folder, SimNodeState* state, std::string* why)
{
    // Only keys present on the line are written, so the other fields keep what the caller put into
    // *state. ParseNodes relies on this to build an update on top of the state before it.
    for (const auto& [key, value] : line.keys) {
        bool ok = true;
        if (key == "version")
            ok = ParseField(value, &state->info.version);
        else if (key == "sequence")
            ok = ParseField(value, &state->info.sequence);
        else if (key == "flags")
            ok = ParseField(value, &state->info.flags);
        else if (key == "max")
            ok = ParseField(value, &state->info.maxRecords);
        else if (key == "size")
            ok = ParseField(value, &state->info.datasize);
        else if (key == "data")
            ok = ParseData(value, folder, &state->data);
        else
            continue;
        if (!ok) {
            *why = "bad value for " + key;
            return false;
        }
    }
    return true;
}

// Handles the keys that concern the whole node rather than one state; others are passed over
// because ApplyState reads the same line. Keys left out keep the defaults of SimNode. The comma
// expressions in the returns assign *why first and then yield false.
bool ApplyNodeOptions(const Line& line, SimNode* node, std::string* why)
{
    for (const auto& [key, value] : line.keys) {
        if (key == "encode") {
            if (value == "raw")
                node->encoding = NodeEncoding::Raw;
            else if (value == "compressed")
                node->encoding = NodeEncoding::Compressed;
            else if (value == "zeroflag")
                node->encoding = NodeEncoding::ZeroFlag;
            else if (value == "deltachain")
                node->encoding = NodeEncoding::DeltaChain;
            else if (value == "zeroword")
                node->encoding = NodeEncoding::ZeroWord;
            else
                return *why = "unknown encoding " + value, false;
        } else if (key == "segbytes") {
            if (!ParseField(value, &node->segmentBytes))
                return *why = "bad segbytes", false;
        } else if (key == "order") {
            if (value != "newest-first" && value != "oldest-first")
                return *why = "order is newest-first or oldest-first", false;
            node->newestFirst = value == "newest-first";
        }
    }
    return true;
}

// Calls handle(line, &why) for each line that is neither blank nor a # comment, and stops at the
// first one that returns false. The reason then gets its place in front, as in "nodes:3: update
// before its node".
template <typename Handle>
bool ForEachLine(std::string_view text, const std::string& name, std::string* error, Handle handle)
{
    int number = 0;
    std::istringstream in{std::string(text)};
    for (std::string raw; std::getline(in, raw);) {
        // Counted before blank and comment lines are skipped, so the number in an error matches
        // the line in the text.
        ++number;
        // std::getline cuts only at the line feed; without this, a CRLF text would leave a
        // carriage return at the end of the last value.
        if (!raw.empty() && raw.back() == '\r')
            raw.pop_back();
        auto first = raw.find_first_not_of(" \t");
        if (first == std::string::npos || raw[first] == '#')
            continue;
        std::string why;
        if (!handle(Tokenise(std::string_view(raw).substr(first)), &why)) {
            *error = name + ":" + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

} // namespace

// Each component must lie in 0 to 65535, so the cast to 16 bits loses nothing. "1,0x10" gives the
// components 1 and 16. On failure *path may hold the components read so far.
bool ParsePathText(std::string_view text, NodePath* path)
{
    *path = NodePath();
    while (!text.empty()) {
        auto comma = text.find(',');
        std::uint16_t id = 0;
        std::int64_t v = 0;
        if (!ParseNumber(text.substr(0, comma), &v) || v < 0 || v > 0xFFFF)
            return false;
        id = static_cast<std::uint16_t>(v);
        path->push_back(id);
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
        // Text that ends with a comma is refused here; otherwise the loop would end normally and
        // accept "1,2," as "1,2".
        if (text.empty())
            return false;
    }
    return !path->empty();
}

bool SimFixture::LoadNodes(const std::string& file, std::string* error)
{
    std::string text;
    if (!ReadFile(file, &text))
        return *error = "cannot read " + file, false;
    return ParseNodes(text, FolderOf(file), error);
}

bool SimFixture::LoadUsers(const std::string& file, std::string* error)
{
    std::string text;
    if (!ReadFile(file, &text))
        return *error = "cannot read " + file, false;
    return ParseUsers(text, FolderOf(file), error);
}

bool SimFixture::ParseNodes(std::string_view text, const std::string& folder, std::string* error)
{
    return ForEachLine(text, "nodes", error, [&](const Line& line, std::string* why) {
        NodePath path;
        if (!ParsePathText(line.first, &path))
            return *why = "bad path '" + line.first + "'", false;
        if (line.keyword == "node") {
            SimNode node;
            if (!ApplyState(line, folder, &node.state, why) || !ApplyNodeOptions(line, &node, why))
                return false;
            // Replaces the whole entry, so an earlier invalid mark or updates for the same path
            // are lost. Such lines have to follow the node line.
            m_nodes[path] = std::move(node);
            return true;
        }
        // Works without a node line too: operator[] then creates a default node that carries just
        // the mark.
        if (line.keyword == "invalid") {
            m_nodes[path].invalid = true;
            return true;
        }
        if (line.keyword == "update") {
            auto found = m_nodes.find(path);
            if (found == m_nodes.end())
                return *why = "update before its node", false;
            auto& node = found->second;
            // Each update starts from a copy of the latest state, so its line names only what
            // changes. After "version=5 data=text:a", an update with "version=6" still carries the
            // data "a".
            SimNodeState next = node.updates.empty() ? node.state : node.updates.back();
            if (!ApplyState(line, folder, &next, why))
                return false;
            node.updates.push_back(std::move(next));
            return true;
        }
        return *why = "unknown keyword '" + line.keyword + "'", false;
    });
}

bool SimFixture::ParseUsers(std::string_view text, const std::string& folder, std::string* error)
{
    return ForEachLine(text, "users", error, [&](const Line& line, std::string* why) {
        if (line.keyword != "user" || line.first.empty())
            return *why = "expected: user <name> password=... [access=file] [markets=m:v,...] [default=v]",
                   false;
        SimUser user;
        for (const auto& [key, value] : line.keys) {
            if (key == "password") {
                user.password = value;
            } else if (key == "access") {
                if (!ReadFile(Resolve(folder, value), &user.accessXml))
                    return *why = "cannot read access file " + value, false;
            } else if (key == "default") {
                if (!ParseField(value, &user.defaultAccess))
                    return *why = "bad default", false;
            } else if (key == "markets") {
                // "1:2,3:0" grants access 2 for market 1 and access 0 for market 3. An entry
                // without a colon or with a bad number rejects the line.
                std::istringstream items(value);
                for (std::string item; std::getline(items, item, ',');) {
                    auto colon = item.find(':');
                    std::int32_t market = 0, access = 0;
                    if (colon == std::string::npos || !ParseField(item.substr(0, colon), &market) ||
                        !ParseField(item.substr(colon + 1), &access))
                        return *why = "bad market entry '" + item + "'", false;
                    user.markets[market] = access;
                }
            }
        }
        // Also applies when the access file was read but is empty, so a stored user has a
        // non-empty access XML.
        if (user.accessXml.empty())
            user.accessXml = "<AccessList><ReturnState Value=\"1\"/></AccessList>";
        m_users[line.first] = std::move(user);
        return true;
    });
}

std::string EncodeNodeData(std::string_view data, NodeEncoding encoding, std::uint16_t recordSize)
{
    switch (encoding) {
    case NodeEncoding::Raw:
        return std::string(data);
    case NodeEncoding::Compressed:
        return CCompressManage::CompressData(data);
    case NodeEncoding::ZeroFlag:
        return NS_COMPRESS::ZeroCompress(data);
    case NodeEncoding::ZeroWord:
        return CMyCompress::Compress(data);
    case NodeEncoding::DeltaChain: {
        // The zero test comes first because a remainder by zero is undefined. Data of 5 bytes with
        // records of 2 leave a rest of 1 and go out unchanged, not even compressed.
        if (recordSize == 0 || data.size() % recordSize != 0)
            return std::string(data);
        // Works on a copy, as the view's bytes belong to the caller. Records A, B, C become A,
        // A^B, B^C, so a reader restores them from the front by XORing each with the restored one
        // before it.
        std::string chain(data);
        // Record i becomes record i XOR record i-1, last first, so each step
        // reads an original neighbour.
        for (std::size_t i = chain.size() / recordSize; i-- > 1;)
            XorBlock(recordSize, chain.data() + (i - 1) * recordSize, chain.data() + i * recordSize);
        return CCompressManage::CompressData(chain);
    }
    }
    return std::string(data);
}

// Takes the bytes after encoding, and needs the encoding they were made with to choose where to
// break them. Raw bytes come back as they are.
std::string CorruptEncodedData(std::string encoded, NodeEncoding encoding)
{
    if (encoding == NodeEncoding::Raw)
        return encoded;
    if (encoding == NodeEncoding::ZeroFlag || encoding == NodeEncoding::ZeroWord) {
        // Cut in the middle: the flag bytes promise bytes that never come.
        encoded.resize(encoded.size() / 2);
        return encoded;
    }
    // A CompressedBlock whose stored length runs past its bytes.
    if (encoded.size() >= 4)
        encoded[3] = static_cast<char>(0x7F);
    return encoded;
}
