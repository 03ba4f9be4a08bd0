// The rows of the data-management dialog (template 228) without its widgets:
// one row per market service with a stock table, single-stock rows the user
// adds by "SH600050", and the clearing of one data kind for the ticked rows
// through each service's ClearLocalData. User-interface thread.
#pragma once

#include "foundation/core/CodedText.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

class CServiceCatalogue;
struct SessionContext;

class CClearDataRows
{
public:
    struct Row
    {
        // The service's GBK name, or a stock's name in its service's page.
        CodedText text;
        int serviceId = 0;
        std::int32_t code = 0; // 0: the whole market
        bool ticked = false;
    };
    // The kinds of drop-down 1054 by position, with their fixed texts (UTF-8).
    struct KindChoice
    {
        const char* text;
        std::int32_t kind;
    };
    static const std::vector<KindChoice>& Kinds();

    // The market services are those of the session's catalogue.
    explicit CClearDataRows(SessionContext& session) : m_session(session) {}

    // Rebuilds the market rows (every group but -1, every service with a stock table).
    void FillMarketList();
    // Edit 1057's text: trimmed, upper-cased, market label and stock label.
    // The row of that stock (added and ticked when new); -1 when there is no
    // running service of the market label or no such stock.
    int AddStock(const std::string& entry);
    // Clears `kind` for every ticked row; `progress`(position, range) follows
    // each stock. Returns the number of stocks cleared (rows of services that
    // no longer exist clear and count nothing).
    int Clear(std::int32_t kind, const std::function<void(int position, int range)>& progress);

    std::vector<Row> m_rows;

private:
    CServiceCatalogue& Catalogue() const;

    SessionContext& m_session;
};
