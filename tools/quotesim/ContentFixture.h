// The content services' nodes that quotesim serves with `--content SEED`: a
// model drawn from the seed (the same seed gives the same model everywhere,
// so tests build it too and compare what the driver made of it), its nodes
// encoded from the services' record layouts, and one log line per value.
//   48 and 2059: block lists (with stock lists) and file lists (with files);
//   2064 family 3: the block list service's list and stock lists;
//   2056: agent list, definitions, whole-market and per-code data;
//   3073: index and two-stage history nodes of the markets 513 and 514;
//   2064 families 1, 2, 998-1001 and two rights' answers (ContentCalc.h);
//   2054, 2055, 33, 2063, 2050-2053 and 2057 (LimitUpTextFixture.h).
// Extras (`--content-extra`, comma-separated): `hostile` (file names that
// must not be written, element names that are no XML names, wild decimals,
// zero-width definitions, XML specials in names), `loop` (a parent loop and a
// deep nesting in the 2064 list).
#pragma once

#include "tools/quotesim/ContentCalc.h"
#include "tools/quotesim/ContentEncoders.h"
#include "tools/quotesim/IndexRankMineFixture.h"
#include "tools/quotesim/LimitUpTextFixture.h"
#include "tools/quotesim/SimFixture.h"

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace SimContent {

struct Extras
{
    bool hostile = false;
    bool loop = false;
};
// "hostile,loop" -> the extras; false for an unknown word.
bool ParseExtras(std::string_view text, Extras* extras);

struct Sector
{
    std::int32_t kind = 0;
    std::int32_t inactive = 0;
    std::int32_t version = 0;
    std::string name; // GBK
    NodePath path;
    std::vector<std::string> stocks; // its stock list node (kind 1)
};

struct SectorFileModel
{
    std::string name; // GBK
    std::int32_t stamp = 0;
    std::int32_t id = 0;
    std::string content;
    bool hostile = false; // its name must be refused
};

struct SectorService
{
    std::int32_t serviceId = 0;
    std::vector<Sector> blocks;       // the list first served
    std::vector<Sector> pushedBlocks; // its next state (`push SERVICE,0`): one renamed, one removed
    std::vector<SectorFileModel> files;
    // The next state of the file list (`push SERVICE,1`): file `changedFileId`
    // gets a new stamp; its file node's next state (`push` its path) new content.
    std::int32_t changedFileId = 0;
    std::int32_t changedStamp = 0;
    std::string changedContent;
};

struct BlkModel
{
    std::int32_t parentId = 0, blockId = 0, kind = 0, hidden = 0, version = 0;
    std::string name;
    std::vector<std::string> stocks;
};

struct ExtPair
{
    std::int32_t agentId = 0;
    std::int32_t dataType = 0;
    std::vector<ExtField> fields;
    std::vector<std::vector<ExtValue>> wholeMarket;       // the first piece's records
    std::vector<std::vector<ExtValue>> pushed;            // the next piece's (`push 2056,AGENT,TYPE,0xF310`)
    std::map<std::int32_t, std::vector<ExtValue>> stocks; // code -> its one record
    // Not empty: the data of the whole-market and per-code nodes as they
    // stand (definitions that take no bytes cannot lay records out).
    std::string raw;
};

struct HistMarket
{
    std::uint16_t key = 0;
    std::int32_t target = 0; // the index's day-node target, the day node's sequence
    // Nodes 1, 2 and 3 (the day node): stock blocks (code, records).
    std::vector<std::pair<std::int32_t, std::vector<HistRecord>>> nodes[3];
};

struct Model
{
    std::uint32_t seed = 0;
    Extras extras;
    std::vector<SectorService> sectors; // 48, 2059
    std::vector<BlkModel> blkList;      // 2064 family 3
    std::int32_t extRight = 0;          // the right (agent id) whose agent list lists the pairs
    std::int32_t extHostileRight = 0;   // with `hostile`: a second right
    std::vector<ExtPair> ext;
    std::vector<HistMarket> history; // 513, 514
    IndexRankMine indexRankMine;     // 2062, 2060, 2061, 2058, 2049
    CalcModel calc;                  // 2064 (but its family 3), dated around today
    LimitUpText limitUpText;         // 2054, 2055, 33, 2063, 2050-2053, 2057
};

constexpr std::int32_t kBlkService = 2064;
constexpr std::int32_t kExtService = 2056;
constexpr std::int32_t kHistService = 3073;
// The stock every per-code data node of 2056 is for ("SH600000").
constexpr std::int32_t kExtStockCode = 600000;

Model MakeModel(std::uint32_t seed, const Extras& extras);
// The file node of a file id (the sync subtree, type 12).
NodePath FileNodePath(std::int32_t serviceId, std::int32_t fileId);
// Adds the model's nodes to the fixture (replacing nodes of the same path).
void AddNodes(const Model& model, SimFixture& fixture);
// One JSON object (no braces' surroundings) per value of the model.
std::vector<std::string> DescribeModel(const Model& model);

// Control commands on the served nodes: `withhold PATH` (requests logged, never
// answered), `invalid PATH` (answered with 101), `valid PATH` (answered again).
// False when the word is none of them or the path is malformed.
bool ApplyNodeControl(std::string_view word, std::string_view rest, SimFixture& fixture);

} // namespace SimContent
