// The three strategy indicators. Each reads its bars and parameters from the
// host's calculation record, fills the record's result series and returns the
// first bar whose result is valid, or -1. They keep no state and may run on any
// thread; nothing escapes them as an exception.
#pragma once

namespace wrenfnc {

// Parameter: mode (1 buy, 2 sell). 1.0 on the first crossing of the stop line in
// the direction of the latest 9-bar stochastic K crossing of 50, else 0.0.
int Chelue1(void* record);
// Parameters: N (1..500), mode (1 high, 2 low). Bars since the latest new N-bar high or low.
int Chelue2(void* record);
// Parameters: N (>= 1), mode (1..4). Stop line from the highs or lows around the
// latest crossing of the close and its N-bar average.
int Chelue3(void* record);

} // namespace wrenfnc
