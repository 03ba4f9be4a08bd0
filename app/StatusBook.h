// The status page's bookkeeping, apart from its widget: the restart sets of
// the speed test, the choice of a server for a restarted service type, the
// regional edition's restart-set merge, the speed and load texts and the items
// of the page's menu. Plain C++ over the catalogue's session view.
#pragma once

#include "app/PageMenu.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

class CSettingsManager;

struct StatusBook
{
    // The service types to start again at the next result of a speed test.
    std::set<int> restart;
    // The regional edition's copy of the restart set at the previous server list.
    std::set<int> savedRestart;
    // 1 while the previous server list had a service type without servers ... (see SyncGroupSets).
    int listChange = 1;
    // Speed-test connections of the current test that have ended.
    int finished = 0;
    // A speed test has stopped service types that wait for its first result:
    // a second test before that result keeps them in the restart set.
    bool restartPending = false;
};

// The server that a restarted service type uses after the speed test's result
// for `serverId`: that server when it was measured and is of the preferred net
// type; else the fastest measured candidate, unless a candidate of the
// preferred net type was never measured (-1: the type chooses); else the first
// candidate of the preferred net type, else the lowest candidate. -1 when the
// type is unknown or `serverId` is none of its candidates.
int PickServer(CSettingsManager& settings, int typeId, int serverId);

// The regional edition's merge of the restart sets after a new server list;
// `someTypeWithoutServer` tells whether a service type of the new list has no
// candidate server. Other products: nothing.
void SyncGroupSets(StatusBook& book, std::int32_t product, bool someTypeWithoutServer);

// (section, key) -> the language text's bytes.
using StatusTextFn = std::function<std::string(const char* section, const char* key)>;

// The speed cell of a server row: for a failed server (-1) the words of the
// log page's line of its end, "连接被关闭" when the connection had reached
// it (`reached`, CServer::m_bSpeedReached), else "LinkFailed1" ("无法连接");
// else the speed text (below 2000 ms, below 5000 ms, above) and the load
// text in parentheses.
std::string SpeedLoadText(std::int32_t speedMs, bool reached, std::int32_t load, std::int32_t product,
                          const StatusTextFn& text);

// The language key of the load figure's text.
const char* LoadTextKey(std::int32_t load, std::int32_t product);

// Menu 217 of the status page for the selection and state given.
struct StatusMenuState
{
    enum class Row
    {
        None,
        Type,
        Server,
    };
    Row row = Row::None;
    bool typeKnown = false;
    bool typeStarted = false;
    bool typeSelected = false;
    bool testHasResults = false;  // the running test's finished count is above 0
    bool listDownloading = false; // ServiceListState 1
    std::int32_t product = 0;
};

std::vector<PageMenuItem> BuildStatusMenu(const StatusMenuState& state);
