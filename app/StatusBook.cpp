/*
 * Works out what the status page shows and restarts, from values passed in and the catalogue's
 * server records. A server's speed drives both the choice of a replacement and the text of its
 * cell; its negative values are states, not times. The restart sets live in the caller's book,
 * which SyncGroupSets updates in place.
 */
#include "app/StatusBook.h"

#include "session/CServer.h"
#include "session/CServiceType.h"
#include "session/ProductIds.h"
#include "settings/CSettingsManager.h"

#include <optional>

namespace {

// Differs from -1, a failed server; both are negative, so the >= 0 tests below leave both out.
constexpr std::int32_t kNeverMeasured = -2;

} // namespace

int PickServer(CSettingsManager& settings, int typeId, int serverId)
{
    CServiceCatalogue& catalogue = settings.Catalogue();
    CServiceType* type = catalogue.FindServiceType(typeId);
    if (!type || !type->m_setServer.contains(serverId))
        return -1;
    const int preferred = settings.PreferredNetType();
    if (CServer* given = catalogue.FindServer(serverId);
        given && given->m_nSpeed >= 0 && given->m_nNetType == preferred)
        return serverId;

    std::optional<int> fastest;
    std::int32_t fastestMs = 0;
    for (int id : type->m_setServer) {
        CServer* server = catalogue.FindServer(id);
        if (!server)
            continue;
        // This wins over a fastest server already found: with preferred type 1, a 40 ms server of
        // type 2 and an unmeasured one of type 1 give -1.
        if (server->m_nNetType == preferred && server->m_nSpeed == kNeverMeasured)
            return -1;
        if (server->m_nSpeed >= 0 && (!fastest || server->m_nSpeed < fastestMs)) {
            fastest = id;
            fastestMs = server->m_nSpeed;
        }
    }
    if (fastest)
        return *fastest;
    for (int id : type->m_setServer)
        if (CServer* server = catalogue.FindServer(id); server && server->m_nNetType == preferred)
            return id;
    // The set holds at least `serverId`, as checked at the top, so begin() is valid.
    return *type->m_setServer.begin();
}

// listChange is 1 after a list where each type had a server and 0 after one with a gap. A change
// of kind merges the saved set into restart; a repeat overwrites the saved set. With restart {4}
// and saved {7}, a change gives restart {4, 7}, a repeat gives saved {4}.
void SyncGroupSets(StatusBook& book, std::int32_t product, bool someTypeWithoutServer)
{
    if (product != kProductRegional)
        return;
    if (someTypeWithoutServer) {
        if (book.listChange == 1)
            book.restart.insert(book.savedRestart.begin(), book.savedRestart.end());
        else
            book.savedRestart = book.restart;
        book.listChange = 0;
    } else {
        if (book.listChange == 1)
            book.savedRestart = book.restart;
        else
            book.restart.insert(book.savedRestart.begin(), book.savedRestart.end());
        book.listChange = 1;
    }
}

// Each bound belongs to the band above it: 199 gives Percent3, 200 gives Percent2, 990 the last
// key.
const char* LoadTextKey(std::int32_t load, std::int32_t product)
{
    if (load < 0)
        return "Percent0";
    if (load < 200)
        return "Percent3";
    if (load < 800)
        return "Percent2";
    if (load < 990)
        return "Percent1";
    return product == kProductRegional ? "Percent4ForTW" : "Percent4";
}

std::string SpeedLoadText(std::int32_t speedMs, bool reached, std::int32_t load, std::int32_t product,
                          const StatusTextFn& text)
{
    if (speedMs == -1 && reached)
        return text("Server", "E_OnClose");
    if (speedMs == -1)
        return text("StatusDlg", "LinkFailed1");
    const char* speedKey = speedMs < 2000 ? "Speed1" : speedMs < 5000 ? "Speed2" : "Speed3";
    return text("StatusDlg", speedKey) + "(" + text("StatusDlg", LoadTextKey(load, product)) + ")";
}

std::vector<PageMenuItem> BuildStatusMenu(const StatusMenuState& state)
{
    using Row = StatusMenuState::Row;
    const bool row = state.row != Row::None;
    const bool known = row && state.typeKnown;
    // For a row of unknown type the flags of start and stop are both true; without a row both are
    // false.
    PageMenuItem start{32780, "M_Status", "(&)Start", !(known && state.typeStarted) && row};
    PageMenuItem stop{32781, "M_Status", "S(&)top", !(known && !state.typeStarted) && row};
    PageMenuItem test{32782, "M_Status", "T(&)est speed", !state.testHasResults};
    PageMenuItem update{32783, "M_Status", "(&)Update service list",
                        !state.listDownloading && state.product != kProductNoServerList};
    PageMenuItem setDefault{32784, "M_Status", "Set (&)Default", row};
    if (state.row == Row::Type && state.typeKnown && state.typeSelected) {
        setDefault.section = "StatusDlg";
        setDefault.key = "CancelDefault";
    }
    std::vector<PageMenuItem> items{start, stop, test, update};
    if (state.row != Row::Server)
        items.push_back(setDefault);
    return items;
}
