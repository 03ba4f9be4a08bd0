// The regional synchronising service's statistics, chip, text and money-flow
// frames as the host reads them: trade detail (266, 272), chips and holdings
// (267-270), best ask/bid (273, 274), historical ticks (275, 280), trade
// statistics (277, 278), order queue (279), money flow (561), texts (769,
// 771 with count 0, 777, 1033), the agent list (770), type 4 (772), type 22
// (1026) and the futures institutional investors (1028, 1029).
#pragma once

#include <cstdint>
#include <string_view>

struct DecodedFrame;

// True when the frame is one of these (decoded into `frame`); false otherwise.
bool DecodeRegionalSyncFrame(std::string_view payload, DecodedFrame& frame);
