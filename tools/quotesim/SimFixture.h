// What the quote-server simulator serves: a node tree read from a fixture file
// and the users it signs in, read from a users file (formats in README.md).
#pragma once

#include "foundation/store/NodePath.h"
#include "session/NodeWire.h"

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <string_view>
#include <vector>

enum class NodeEncoding
{
    Raw,        // the data as given
    Compressed, // a CompressedBlock of the data
    ZeroFlag,   // a ZeroFlagBlock of the data
    DeltaChain, // a CompressedBlock of the XOR delta chain of its records
    ZeroWord,   // a ZeroWordBlock of the data (the mainland snapshot nodes)
};

struct SimNodeState
{
    NodeInfo info;
    std::string data; // before encoding
};

struct SimNode
{
    SimNodeState state;
    NodeEncoding encoding = NodeEncoding::Raw;
    std::size_t segmentBytes = 0; // 105 answers: bytes per segment before encoding (0 = one segment)
    bool newestFirst = true;      // 105 answers: the last chunk of the data goes first
    bool invalid = false;         // answered with 101
    bool withheld = false;        // requests logged and never answered
    // Not empty: the answer waits until this node was answered on the same
    // connection (answers in another order than asked).
    NodePath answerAfter;
    // Record nodes: a request of the node's version gets only the records
    // whose key (first int32) is above its sequence.
    bool newerOnly = false;
    std::deque<SimNodeState> updates; // sent, one per push, to the path's subscribers
    // Not empty: a request's sequence picks the state it is answered with
    // (nodes whose sequence names one of several texts); others get state.
    std::map<std::int32_t, SimNodeState> bySequence;
};

struct SimUser
{
    std::string password;
    std::string accessXml;
    std::map<std::int32_t, std::int32_t> markets; // market -> access value
    std::int32_t defaultAccess = 1;
};

class SimFixture
{
public:
    // Each returns false and sets *error ("file:line: reason") on a bad line.
    bool LoadNodes(const std::string& file, std::string* error);
    bool LoadUsers(const std::string& file, std::string* error);
    // Reads fixture lines from text; `folder` resolves "file:" data and access files.
    bool ParseNodes(std::string_view text, const std::string& folder, std::string* error);
    bool ParseUsers(std::string_view text, const std::string& folder, std::string* error);

    std::map<NodePath, SimNode> m_nodes;
    std::map<std::string, SimUser> m_users;
    // Markets granted several rights: a signed-in user's access request for
    // one is answered once per right, in turn (the content model's 2064).
    std::map<std::int32_t, std::vector<std::int32_t>> m_grants;
};

// The bytes a node's data travel as. DeltaChain needs a record size above 0
// and data of whole records; otherwise the data go raw.
std::string EncodeNodeData(std::string_view data, NodeEncoding encoding, std::uint16_t recordSize);
// The same, made undecodable (for the "badcompress" misbehaviour).
std::string CorruptEncodedData(std::string encoded, NodeEncoding encoding);
// "a,b,c" (decimal or 0x hex components) as a path; false when malformed.
bool ParsePathText(std::string_view text, NodePath* path);
