// The data-request router of CWrenStockDriver (host command 202): each request
// type's record is checked against its form's size before any field is read,
// then turned into a request of the service that owns the data.
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "hostlink/wire/ReSendRequest.h"
#include "platform/LocalTime.h"
#include "session/CBaseService.h"
#include "session/CServiceType.h"
#include "session/ContentRequests.h"
#include "session/ProductIds.h"
#include "session/ServiceKinds.h"
#include "settings/CWrenStockDriver.h"
#include "settings/IHostCommandSettings.h"
#include "settings/IMainWindow.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <map>
#include <utility>

namespace {

constexpr const char* kWhere = "CWrenStockDriver::xReSend";

// Refusals of a service of another kind: the request type and the service's id.
constexpr const char* kNoSync = "request type %d: service %d is no regional synchronising service";
constexpr const char* kNoL2 = "request type %d: service %d is no regional level-2 service";
constexpr const char* kNoIndicator = "request type %d: service %d is no limit-up indicator service";
constexpr const char* kNoServerCalc = "request type %d: service %d is no server-calculation service";

// DataKinds of the host's period codes.
constexpr std::int32_t kKindOneMinute = 0xF001;
constexpr std::int32_t kKindFiveMinutes = 0xF002;
constexpr std::int32_t kKindDay = 0xF003;

// Services the router reaches by id.
constexpr int kQuoteListService = 5;
constexpr int kContentValueService = 15;
constexpr int kInnerOuterMarketService = 14;
constexpr int kRegionalL2Service = 101;
constexpr int kRegionalL2Service2 = 102;
constexpr int kMoneyFlowService3 = 53;
constexpr int kExtDataService = 2056;
constexpr int kTop3Service = 2061;
constexpr int kIndexService = 2062;
constexpr int kIndicatorService = 2063;
constexpr int kServerCalcService = 2064;
// Market numbers handed to the indicator service for the prefixes SH and SZ; the index service is
// given 1 and 2 for the same prefixes in IndexDays.
constexpr std::int32_t kMarketSH = 769;
constexpr std::int32_t kMarketSZ = 770;

// The literal is broken before the digit 1 because a hex escape takes in every hex digit that
// follows it: joined up, the escape and the digit would form one different, out-of-range
// character. The placeholders are service id, stock code, label, name and time, in the order
// SingleStockHistory passes them.
constexpr const char* kHist10 = "\xca\xd5\xb5\xbd\xc0\xfa\xca\xb7"
                                "1\xb7\xd6\xd6\xd3\xca\xfd\xbe\xdd\xc7\xeb\xc7\xf3\xca\xd0\xb3\xa1id=%d, "
                                "\xb4\xfa\xc2\xeb=%d, lab=%s, \xc3\xfb\xb3\xc6=%s, \xca\xb1\xbc\xe4=%d \r\n";
constexpr const char* kHist28 = "\xca\xd5\xb5\xbd\xc0\xfa\xca\xb7\xc1\xaa\xb6\xaf"
                                "1\xb7\xd6\xd6\xd3\xca\xfd\xbe\xdd\xc7\xeb\xc7\xf3\xca\xd0\xb3\xa1id=%d, "
                                "\xb4\xfa\xc2\xeb=%d, lab=%s, \xc3\xfb\xb3\xc6=%s, \xca\xb1\xbc\xe4=%d \r\n";
constexpr const char* kHist3 = "\xca\xd5\xb5\xbd\xc0\xfa\xca\xb7"
                               "5\xb7\xd6\xd6\xd3\xca\xfd\xbe\xdd\xc7\xeb\xc7\xf3\xca\xd0\xb3\xa1id=%d, "
                               "\xb4\xfa\xc2\xeb=%d, lab=%s, \xc3\xfb\xb3\xc6=%s, \xca\xb1\xbc\xe4=%d \r\n";
constexpr const char* kHist29 = "\xca\xd5\xb5\xbd\xc0\xfa\xca\xb7\xc1\xaa\xb6\xaf"
                                "5\xb7\xd6\xd6\xd3\xca\xfd\xbe\xdd\xc7\xeb\xc7\xf3\xca\xd0\xb3\xa1id=%d, "
                                "\xb4\xfa\xc2\xeb=%d, lab=%s, \xc3\xfb\xb3\xc6=%s, \xca\xb1\xbc\xe4=%d \r\n";
constexpr const char* kHist4 =
    "\xca\xd5\xb5\xbd\xc0\xfa\xca\xb7\xc8\xd5\xcf\xdf\xca\xfd\xbe\xdd\xc7\xeb\xc7\xf3\xca\xd0\xb3\xa1id=%d, "
    "\xb4\xfa\xc2\xeb=%d, lab=%s, \xc3\xfb\xb3\xc6=%s, \xca\xb1\xbc\xe4=%d \r\n";
constexpr const char* kHist30 =
    "\xca\xd5\xb5\xbd\xc0\xfa\xca\xb7\xc1\xaa\xb6\xaf\xc8\xd5\xcf\xdf\xca\xfd\xbe\xdd\xc7\xeb\xc7\xf3\xca\xd0"
    "\xb3\xa1id=%d, \xb4\xfa\xc2\xeb=%d, lab=%s, \xc3\xfb\xb3\xc6=%s, \xca\xb1\xbc\xe4=%d \r\n";
// Takes four arguments, without the time that the history lines end with.
constexpr const char* kMinTick27 = "\xca\xd5\xb5\xbd\xd2\xbb\xb7\xd6\xd6\xd3tick\xc7\xeb\xc7\xf3\xca\xd0\xb3"
                                   "\xa1id=%d, \xb4\xfa\xc2\xeb=%d, lab=%s, \xc3\xfb\xb3\xc6=%s\r\n";
constexpr const char* kMinTick31 =
    "\xca\xd5\xb5\xbd\xc1\xaa\xb6\xaf\xd2\xbb\xb7\xd6\xd6\xd3tick\xc7\xeb\xc7\xf3\xca\xd0\xb3\xa1id=%d, "
    "\xb4\xfa\xc2\xeb=%d, lab=%s, \xc3\xfb\xb3\xc6=%s\r\n";
constexpr const char* kList34 =
    "\xca\xd5\xb5\xbd\xb6\xe0\xd6\xdc\xc6\xda\xc0\xfa\xca\xb7\xca\xfd\xbe\xdd\xc7\xeb\xc7\xf3\xca\xd0\xb3\xa1"
    "id=%d, \xb4\xfa\xc2\xeb=%d, lab=%s, \xc3\xfb\xb3\xc6=%s \r\n";
constexpr const char* kL2_35 =
    "\xca\xd5\xb5\xbd\xd7\xee\xbc\xd1\xc2\xf2\xc2\xf4\xb6\xd3\xc1\xd0\xc7\xeb\xc7\xf3\xca\xd0\xb3\xa1id=%d, "
    "\xb4\xfa\xc2\xeb=%d, lab=%s, \xc3\xfb\xb3\xc6=%s\r\n";
constexpr const char* kL2_36 =
    "\xca\xd5\xb5\xbd\xb8\xf6\xb9\xc9\xc0\xfa\xca\xb7\xd6\xf0\xb1\xca\xb3\xc9\xbd\xbb\xc7\xeb\xc7\xf3\xca\xd0"
    "\xb3\xa1id=%d, \xb4\xfa\xc2\xeb=%d, lab=%s, \xc3\xfb\xb3\xc6=%s\r\n";
constexpr const char* kL2_37 = "\xca\xd5\xb5\xbd\xb1\xca\xca\xfd\xba\xcd\xc1\xbf\xc4\xda\xcd\xe2\xc5\xcc\xa3"
                               "\xa8\xcd\xb3\xbc\xc6\xa3\xa9\xca\xfd\xbe\xdd\xc7\xeb\xc7\xf3\xca\xd0\xb3\xa1i"
                               "d=%d, \xb4\xfa\xc2\xeb=%d, lab=%s, \xc3\xfb\xb3\xc6=%s\r\n";
constexpr const char* kL2_38 =
    "\xca\xd5\xb5\xbd\xc9\xee\xbb\xa6L2\xce\xaf\xcd\xd0\xc2\xf2\xc2\xf4\xc7\xeb\xc7\xf3\xca\xd0\xb3\xa1id=%d,"
    " \xb4\xfa\xc2\xeb=%d, lab=%s, \xc3\xfb\xb3\xc6=%s\r\n";
constexpr const char* kExt23 = "\xca\xd5\xb5\xbd\xc0\xa9\xd5\xb9\xca\xfd\xbe\xdd\xc7\xeb\xc7\xf3\xca\xd0\xb3"
                               "\xa1id=%d, \xb4\xfa\xc2\xeb=%d, lab=%s, \xc3\xfb\xb3\xc6=%s\r\n";
constexpr const char* kTop25 = "\xca\xd5\xb5\xbd\xc1\xec\xd5\xc7\xc8\xfd\xc7\xeb\xc7\xf3\xca\xd0\xb3\xa1id=%"
                               "d, \xb4\xfa\xc2\xeb=%d, lab=%s, \xc3\xfb\xb3\xc6=%s\r\n";
// Takes six arguments, and the period comes second, between the service id and the stock code.
constexpr const char* kChart = "\xca\xd5\xb5\xbd\xb6\xe0\xcd\xbc\xcd\xac\xc1\xd0\xc0\xfa\xca\xb7\xca\xfd\xbe"
                               "\xdd\xc7\xeb\xc7\xf3\xca\xd0\xb3\xa1id=%d, \xc0\xe0\xd0\xcd%d, "
                               "\xb4\xfa\xc2\xeb=%d, lab=%s, \xc3\xfb\xb3\xc6=%s, \xca\xb1\xbc\xe4=%d \r\n";
constexpr const char* kInst32 =
    "\xca\xd5\xb5\xbd\xcc\xa8\xcd\xe5\xc6\xda\xbb\xf5\xc8\xfd\xb4\xf3\xb7\xa8\xc8\xcb\xca\xd0\xb3\xa1id=%d, "
    "\xc7\xeb\xc7\xf3\xc0\xe0\xd0\xcd=%d, \xc3\xfb\xb3\xc6=%s\r\n";
// The break before the letter d is needed for the same reason as the digits above: d is a hex
// digit and would be drawn into the preceding escape.
constexpr const char* kIndicator40 =
    "***\xca\xd5\xb5\xbd"
    "duvi\xd6\xb8\xb1\xea\xa3\xba\xca\xd0\xb3\xa1\xa3\xba%d, \xb4\xfa\xc2\xeb=%d \r\n";
constexpr const char* kCancel65 =
    "MSG65 \xca\xd5\xb5\xbd\xc8\xa1\xcf\xfb\xd0\xd0\xc7\xe9\xcd\xc6\xcb\xcd\xc7\xeb\xc7\xf3\r\n";
constexpr const char* kCancel65Count = "MSG65 \xb9\xc9\xc6\xb1\xb8\xf6\xca\xfd:%d, \xb4\xfa\xc2\xeb:%s\r\n";
constexpr const char* kTraceLine = "20111227 xReSend - trace\r\n";

// The one-stock history requests: the host's type, the line logged, the
// DataKind asked and whether it goes to the linked (chart) queue.
struct HistoryForm
{
    // Request type of command 202, the search key of HistoryFormOf.
    std::int32_t type;
    // Format whose placeholders must be int, int, string, string, int, since one call in
    // SingleStockHistory fills all six lines.
    const char* line;
    std::int32_t kind;
    // True sends the request through AddLinkedHistRequest, false through AddHistRequest; the
    // arguments are the same for both.
    bool linked;
};
// Types 27 and 31 share the handler but are left out on purpose of lookup: they carry no DataKind
// and are served by the switch that follows the table search.
constexpr HistoryForm kHistoryForms[] = {
    {3, kHist3, kKindFiveMinutes, false}, {4, kHist4, kKindDay, false},
    {10, kHist10, kKindOneMinute, false}, {29, kHist29, kKindFiveMinutes, true},
    {30, kHist30, kKindDay, true},        {28, kHist28, kKindOneMinute, true}};

// Returns a pointer into the constant table, so it stays valid for the whole run; null tells
// SingleStockHistory to try its minute-tick cases.
const HistoryForm* HistoryFormOf(std::int32_t type)
{
    for (const HistoryForm& form : kHistoryForms)
        if (form.type == type)
            return &form;
    return nullptr;
}

// The DataKind of a host period code; 0 for a code without one.
std::int32_t KindOfPeriod(std::int32_t period)
{
    // Period 4, for example, becomes 0xF003. Period 1 also ends in the default, but MultiChart
    // takes it out beforehand and turns it into a trace list.
    switch (period) {
    case 3:
        return kKindFiveMinutes;
    case 4:
        return kKindDay;
    case 10:
        return kKindOneMinute;
    default:
        return 0;
    }
}

// The first two bytes name the market: "SH600000" gives "SH". A label shorter than two bytes gives
// an empty string, which MarketService treats as no market.
std::string PrefixOf(const std::string& label)
{
    return label.size() >= 2 ? label.substr(0, 2) : std::string();
}

// The rest of the label, at most width bytes: "SH600000" gives "600000", and "SH" alone gives an
// empty string. The length test is needed because substr throws when it starts beyond the end.
std::string AfterPrefix(const std::string& label, std::size_t width = std::string::npos)
{
    return label.size() >= 2 ? label.substr(2, width) : std::string();
}

// "sh" or "sz" in either case.
bool IsMainlandPrefix(const std::string& prefix)
{
    // Mixed case such as "sH" passes too. The comparisons with "SH" and "SZ" in the indicator and
    // index handlers are stricter and take capitals only.
    if (prefix.size() != 2 || (prefix[0] != 's' && prefix[0] != 'S'))
        return false;
    return prefix[1] == 'h' || prefix[1] == 'H' || prefix[1] == 'z' || prefix[1] == 'Z';
}

// The decimal number the text begins with; 0 when it begins with none.
std::int32_t DecimalOf(const std::string& text)
{
    // Base 10 is given explicitly so that leading zeros do not mean octal: "000001" gives 1.
    // Reading stops at the first character that is no digit, and a minus sign is accepted, so
    // callers that need a real code test for values above 0.
    return static_cast<std::int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// The local date of a time as yyyymmdd; 0 when it cannot be converted.
std::int32_t LocalDateOf(std::int32_t time)
{
    // Goes through text: the formatted eight digits are read back as one number, which fits an
    // int32 for four-digit years. An empty text reads as 0.
    return DecimalOf(platform::FormatLocalTime("%Y%m%d", static_cast<std::time_t>(time)));
}

bool IsRegionalL2Id(int id)
{
    return id == kRegionalL2Service || id == kRegionalL2Service2;
}

} // namespace

// The boundary for exceptions: the record is built inside the try block as well, so an error from
// it or from a service call ends in the log instead of reaching the host-command window. The 1 or
// 0 of Route is not passed on.
void CWrenStockDriver::xReSend(std::int32_t requestType, std::string_view request)
{
    try {
        Route(requestType, ReSendRecord(request));
    } catch (const std::exception& e) {
        // The message is copied so that it can be cut to 1024 bytes before it is logged.
        std::string text = e.what();
        if (text.size() > 1024)
            text.resize(1024);
        // The text goes in as an argument, not as the format, so a percent sign within it is not
        // taken for a placeholder.
        LOG_ERROR("%s", text.c_str());
    }
}

// Returns 1 when a handler accepted the request and 0 otherwise. Handlers read their fixed fields
// without checking again and rely on the size test made here, so a new request type needs its size
// in resend::FixedSize as well as a case below.
CWrenStockDriver::Result CWrenStockDriver::Route(std::int32_t type, const ReSendRecord& record)
{
    // For the list types this covers only the part before the variable tail. Their handlers read
    // the count from it and then test the record against resend::ListSize before they read the
    // labels.
    const std::size_t needed = resend::FixedSize(type);
    if (!record.Holds(needed)) {
        Refuse(kWhere,
               FormatString("request type %d needs %zu bytes, %zu received", type, needed, record.Size()));
        return 0;
    }
    switch (type) {
    case 1:
        return TraceList(record);
    case 3:
    case 4:
    case 10:
    case 27:
    case 28:
    case 29:
    case 30:
    case 31:
        return SingleStockHistory(type, record);
    case 33:
    case 57:
        return MultiChart(type, record);
    case 34:
        return PeriodList(record);
    case 35:
    case 36:
    case 37:
    case 38:
        return RegionalLevel2(type, record);
    case 42:
    case 43:
    case 44:
    case 45:
        return Level2Statistics(type, record);
    case 64:
        return OpenInterest(record);
    case 12:
    case 13:
    case 14:
    case 15:
    case 21:
        return ContentResend(type);
    case 22:
        return ContentValue(record);
    case 23:
        return ExtData(record);
    case 24:
        return Chips(record);
    case 25:
        return StockList(record);
    case 26:
        return m_settings.GetService(kQuoteListService) ? 1 : 0;
    case 32:
        return Institutional(record);
    case 40:
        return Indicator(record);
    case 41:
        return IndicatorStock(record);
    case 51:
        return IndexDays(record);
    case 56:
        return TextKey(record);
    case 59:
    case 60:
        return InnerOuterVolume(type, record);
    case 61:
        return Notice(record);
    case 62:
        return OrderByOrder(record);
    case 63:
        return MoneyFlow();
    case 65:
        return CancelPush(record);
    case kShowDownloadTicks:
    case kShowDownloadHistory:
    case kShowDownloadPage:
        return DownloadPage(type);
    case 39:
        return 0; // refused
    default:
        return 0; // nothing
    }
}

// Being started is not enough: the service's running flag must be set too. Handlers that come
// through here can therefore pass mustRun as false to Serving, while those that fetch a service by
// id have to ask for the check themselves.
CBaseService* CWrenStockDriver::MarketService(const std::string& label)
{
    const std::string prefix = PrefixOf(label);
    if (prefix.empty())
        return nullptr;
    CBaseService* service = m_settings.GetStartedServiceByLabel(prefix);
    return service && service->m_bRunning ? service : nullptr;
}

// The body stands in this source file, so the template can be used only from here unless it is
// instantiated explicitly. The refusal must hold exactly two %d, for the type and then the service
// id.
template <class I>
I* CWrenStockDriver::Serving(CBaseService* service, bool mustRun, std::int32_t type, const char* refusal)
{
    // A missing or stopped service is an ordinary situation and gives null without a log line;
    // only a service of the wrong kind is reported.
    if (!service || (mustRun && !service->m_bRunning))
        return nullptr;
    auto* offered = ServiceAs<I>(service);
    if (!offered)
        Refuse(kWhere, FormatString(refusal, type, service->m_nServiceID));
    return offered;
}

// For "SH600000" a service of the partner type is asked for "SH600000" and any other for "600000".
// Handlers that only deal with services storing bare codes skip this choice and call
// GetStkInfoByLabel with AfterPrefix directly.
StkInfo CWrenStockDriver::Stock(CBaseService& service, const std::string& label)
{
    return service.GetStkInfoByLabel(
        service.m_nTypeID == CServiceType::kLocalPartnerType ? label : AfterPrefix(label));
}

// ---- one stock ---------------------------------------------------------------

CWrenStockDriver::Result CWrenStockDriver::SingleStockHistory(std::int32_t type, const ReSendRecord& record)
{
    // The one-stock records share a layout: the label starts at byte 4 and the first number after
    // it is at byte 20. Types 27 and 31 make no use of that number.
    const std::string label = record.Label(4, resend::kLabelWidth);
    const std::int32_t time = record.Int(20);
    CBaseService* service = MarketService(label);
    if (!service)
        return 0;
    // The lookup comes before the log line and the request, so a label the service does not know
    // leaves no trace in either.
    const StkInfo stock = Stock(*service, label);
    if (stock.code == 0)
        return 0;
    const int id = service->m_nServiceID;
    // Six of the eight types are settled by the table. Type 28, for instance, logs its line and
    // calls AddLinkedHistRequest with kind 0xF001; type 10 asks for the same kind through
    // AddHistRequest.
    if (const HistoryForm* form = HistoryFormOf(type)) {
        Info(kWhere, FormatString(form->line, id, stock.code, stock.label.c_str(), stock.name.c_str(), time));
        if (form->linked)
            service->AddLinkedHistRequest(stock.code, form->kind, time);
        else
            service->AddHistRequest(stock.code, form->kind, time);
        return 1;
    }
    switch (type) {
    case 27:
        Info(kWhere, FormatString(kMinTick27, id, stock.code, stock.label.c_str(), stock.name.c_str()));
        service->SetMinTickRequest(stock.code);
        return 1;
    case 31:
        Info(kWhere, FormatString(kMinTick31, id, stock.code, stock.label.c_str(), stock.name.c_str()));
        service->AddLinkedMinTickRequest(stock.code);
        return 1;
    default:
        return 0;
    }
}

CWrenStockDriver::Result CWrenStockDriver::PeriodList(const ReSendRecord& record)
{
    const std::string label = record.Label(4, resend::kLabelWidth);
    CBaseService* service = MarketService(label);
    if (!service)
        return 0;
    const StkInfo stock = Stock(*service, label);
    if (stock.code == 0)
        return 0;
    Info(kWhere,
         FormatString(kList34, service->m_nServiceID, stock.code, stock.label.c_str(), stock.name.c_str()));
    // The three numbers at bytes 20, 24 and 28 are handed over in record order, and the stock code
    // follows as a separate argument.
    service->SetListRequest({record.Int(20), record.Int(24), record.Int(28)}, stock.code);
    return 1;
}

// ---- lists ---------------------------------------------------------------------

CWrenStockDriver::Result CWrenStockDriver::TraceList(const ReSendRecord& record)
{
    // The count lies in the fixed part that Route has already checked; the labels do not, so
    // nothing behind it may be read until the list size has been tested.
    const std::int32_t count = record.Int(resend::kTraceCount);
    if (count <= 0)
        return 0;
    Info(kWhere, kTraceLine);
    // The upper limit is tested before ListSize is called, so the size is worked out only from a
    // count within range. The trace line above has been logged by then, so it also appears for a
    // list that is too long.
    if (count > resend::kMaxTraceLabels)
        return 0;
    if (!record.Holds(resend::ListSize(1, count))) {
        Refuse(kWhere,
               FormatString("trace list of %d labels does not fit in %zu bytes", count, record.Size()));
        return 0;
    }
    // Stock codes are gathered by service id so that each service gets its complete list in a
    // single SetTraceList call, in the host's order. Calling it label by label would hand over
    // one-stock lists instead.
    std::map<int, std::vector<std::int32_t>> lists;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string label =
            record.Label(resend::kTraceLabels + i * resend::kListLabelWidth, resend::kListLabelWidth);
        CBaseService* service = MarketService(label);
        // A label without a running service or a known stock is passed over, and the rest of the
        // list still counts.
        if (!service)
            continue;
        const StkInfo stock = Stock(*service, label);
        if (stock.code == 0)
            continue;
        lists[service->m_nServiceID].push_back(stock.code);
    }
    // Summed wide and held at the largest int32: the services ask only whether
    // the value is 0, which eight values of the host's could otherwise wrap to.
    std::int64_t sum = 0;
    // Only a single-label request carries the values; for longer lists the services are given 0.
    if (count == 1) {
        for (std::size_t k = 0; k < 8; ++k) {
            const std::int32_t part = record.Int(resend::kTraceValues + 4 * k);
            // The first negative value ends the list: 5, 7, -1, 9 adds up to 12, and the 9 is not
            // read.
            if (part < 0)
                break;
            sum += part;
        }
    }
    // With 2147483647, 2147483647 and 2 the sum is 4294967296, which would become 0 if cut to 32
    // bits; held at the limit it is passed as 2147483647. Eight of the largest values still fit
    // easily in the 64-bit sum.
    const auto value = static_cast<std::int32_t>(std::min<std::int64_t>(sum, INT32_MAX));
    // The map keeps ids rather than pointers, so each service is looked up again and skipped if it
    // is no longer found.
    for (auto& [id, codes] : lists)
        if (CBaseService* service = m_settings.GetService(id))
            service->SetTraceList(codes, value);
    return 1;
}

// Type 33 has one period for the whole list, type 57 one for each label; both have a start for
// each label. The first loop sorts the stocks by service and period, and the later loops send one
// request for each group, so a service sees whole groups and not single stocks.
CWrenStockDriver::Result CWrenStockDriver::MultiChart(std::int32_t type, const ReSendRecord& record)
{
    const bool perStock = type == 57;
    const std::int32_t count = record.Int(perStock ? resend::kChart57Count : resend::kChart33Count);
    if (count <= 0 || count > resend::kMaxMultiChartLabels)
        return 0;
    if (!record.Holds(resend::ListSize(type, count))) {
        Refuse(kWhere,
               FormatString("multi-chart list of %d labels does not fit in %zu bytes", count, record.Size()));
        return 0;
    }
    const std::size_t labels = perStock ? resend::kChart57Labels : resend::kChart33Labels;
    // Stocks of period 1, by service id; they become trace lists, not history requests.
    std::map<int, std::vector<std::int32_t>> traces;
    // The key is the pair of service id and period, the value maps each stock code to its start.
    // In type 57, two stocks with period 3 and one with period 10 in the same service make two
    // groups.
    std::map<std::pair<int, std::int32_t>, CBaseService::MultiHistMap> requests;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string label = record.Label(labels + i * resend::kListLabelWidth, resend::kListLabelWidth);
        const std::int32_t period =
            perStock ? record.Int(resend::kChart57Periods + 4 * i) : record.Int(resend::kChart33Period);
        const std::int32_t start =
            record.Int((perStock ? resend::kChart57Starts : resend::kChart33Starts) + 4 * i);
        CBaseService* service = MarketService(label);
        if (!service)
            continue;
        // A type 57 list replaces what the service still has queued. This must stay in the first
        // loop: new requests are added only after it has ended, so clearing again at a second
        // label of the same service cannot drop them. It also happens when the label's stock turns
        // out to be unknown.
        if (perStock && !service->m_vecMultiHistQueue.empty())
            service->m_vecMultiHistQueue.clear();
        const StkInfo stock = Stock(*service, label);
        if (stock.code == 0)
            continue;
        const int id = service->m_nServiceID;
        Info(kWhere,
             FormatString(kChart, id, period, stock.code, stock.label.c_str(), stock.name.c_str(), start));
        // If a stock occurs twice with the same period, the later start replaces the earlier one
        // in the request map; the trace list keeps both entries.
        if (period == 1)
            traces[id].push_back(stock.code);
        else
            requests[{id, period}][stock.code] = start;
    }
    for (auto& [key, codes] : requests) {
        CBaseService* service = m_settings.GetService(key.first);
        // A period other than 3, 4 or 10 gives kind 0, and its whole group is dropped here
        // although its labels have been logged.
        const std::int32_t kind = KindOfPeriod(key.second);
        if (!service || kind == 0)
            continue;
        // Type 57 can have several periods for one service, so its groups are added one after the
        // other. Type 33 has a single period, so there is at most one group, and one Set call, for
        // each service.
        if (perStock)
            service->AddMultiHistRequest(codes, kind);
        else
            service->SetMultiHistRequest(codes, kind);
    }
    for (auto& [id, codes] : traces)
        if (CBaseService* service = m_settings.GetService(id))
            service->SetTraceList(codes, 0);
    return 1;
}

// ---- level 2 and open interest ----------------------------------------------------

CWrenStockDriver::Result CWrenStockDriver::RegionalLevel2(std::int32_t type, const ReSendRecord& record)
{
    const std::string label = record.Label(4, resend::kLabelWidth);
    CBaseService* service = MarketService(label);
    // Being the label's market service is not enough: only ids 101 and 102 go on to the slots.
    if (!service || !IsRegionalL2Id(service->m_nServiceID))
        return 0;
    // The running flag was already tested by MarketService, hence false for mustRun.
    auto* sync = Serving<ITWServiceSync>(service, false, type, kNoSync);
    if (!sync)
        return 0;
    const StkInfo stock = service->GetStkInfoByLabel(AfterPrefix(label));
    if (stock.code == 0)
        return 0;
    const int id = service->m_nServiceID;
    const std::int32_t time = record.Int(20);
    // Writes the request into the slot and tells whether it may be started. The slot is
    // overwritten even while a request is in flight; then the answer is false, the Start call is
    // left out and the slot holds the newest values.
    auto fill = [&](RegionalRequestSlot& slot, std::int32_t kind, std::int32_t when) -> bool {
        slot.code = stock.code;
        slot.kind = kind;
        slot.time = when;
        return slot.inFlight == 0;
    };
    switch (type) {
    case 35:
        Info(kWhere, FormatString(kL2_35, id, stock.code, stock.label.c_str(), stock.name.c_str()));
        if (fill(sync->BestAskBidSlot(), kKindDay, time))
            sync->StartBestAskBidRequest();
        break;
    case 36:
        Info(kWhere, FormatString(kL2_36, id, stock.code, stock.label.c_str(), stock.name.c_str()));
        if (fill(sync->HisTickSlot(), kKindDay, time))
            sync->StartHisTickRequest();
        break;
    case 37:
        Info(kWhere, FormatString(kL2_37, id, stock.code, stock.label.c_str(), stock.name.c_str()));
        // This form and type 38 have no kind or time, so zeros overwrite what an earlier request
        // left in the slot.
        if (fill(sync->TradeStatSlot(), 0, 0))
            sync->StartTradeStatRequest();
        break;
    // Type 38, the only one left of the four that Route sends here.
    default:
        Info(kWhere, FormatString(kL2_38, id, stock.code, stock.label.c_str(), stock.name.c_str()));
        if (fill(sync->L2OrderQueueSlot(), 0, 0))
            sync->StartL2OrderQueueRequest();
        break;
    }
    return 1;
}

// One request, two ways of delivery: the regional services 101 and 102 have a single slot for each
// statistic, which a new request overwrites, while the mainland service takes each request through
// an Add call. The label must begin with SH or SZ, in either case, for both.
CWrenStockDriver::Result CWrenStockDriver::Level2Statistics(std::int32_t type, const ReSendRecord& record)
{
    const std::string label = record.Label(4, resend::kLabelWidth);
    if (!IsMainlandPrefix(PrefixOf(label)))
        return 0;
    CBaseService* service = MarketService(label);
    if (!service)
        return 0;
    const StkInfo stock = service->GetStkInfoByLabel(AfterPrefix(label));
    // Type 45 always ends here with 0, so the choices below deal with 42, 43 and 44 only and their
    // last branch means 44.
    if (stock.code <= 0 || type == 45)
        return 0;
    const std::int32_t time = record.Int(20);
    if (IsRegionalL2Id(service->m_nServiceID)) {
        auto* l2 = Serving<ITWServiceSyncForL2>(service, false, type, kNoL2);
        if (!l2)
            return 0;
        RegionalRequestSlot& slot = type == 42
                                        ? l2->L2BigOrderSlot()
                                        : (type == 43 ? l2->L2OrderStatSlot() : l2->L2TransactStatSlot());
        // The slot is filled first and the request started afterwards, and only when none is in
        // flight; otherwise the new values just stay in the slot.
        slot.code = stock.code;
        slot.kind = 0;
        slot.time = time;
        if (slot.inFlight == 0) {
            if (type == 42)
                l2->StartL2BigOrderRequest();
            else if (type == 43)
                l2->StartL2OrderStatRequest();
            else
                l2->StartL2TransactStatRequest();
        }
        return 1;
    }
    auto* mainland = Serving<ISHServiceHisSyns>(service, false, type,
                                                "request type %d: service %d is no mainland level-2 service");
    if (!mainland)
        return 0;
    if (type == 42)
        mainland->AddL2BigOrderRequest(stock.code, time);
    else if (type == 43)
        mainland->AddL2OrderStatRequest(stock.code, time);
    else
        mainland->AddL2TransactStatRequest(stock.code, time);
    return 1;
}

CWrenStockDriver::Result CWrenStockDriver::OpenInterest(const ReSendRecord& record)
{
    const std::string label = record.Label(4, resend::kLabelWidth);
    if (!IsMainlandPrefix(PrefixOf(label)))
        return 0;
    CBaseService* service = MarketService(label);
    if (!service)
        return 0;
    // The code is read from the label itself and not looked up in the service: "SZ000001" gives 1.
    // A label without leading digits gives 0 and is turned away.
    const std::int32_t code = DecimalOf(AfterPrefix(label));
    if (code <= 0)
        return 0;
    // The record holds a time, but the services are asked by calendar day, so it is converted to a
    // local yyyymmdd number first.
    const std::int32_t date = LocalDateOf(record.Int(20));
    if (IsRegionalL2Id(service->m_nServiceID)) {
        // ServiceAs is used directly instead of Serving so that a wrong kind in either branch
        // falls through to the one refusal below.
        if (auto* l2 = ServiceAs<ITWServiceSyncForL2>(service)) {
            l2->AddCCLRequest(code, date);
            return 1;
        }
    } else if (auto* mainland = ServiceAs<ISHServiceHisSyns>(service)) {
        mainland->AddCCLRequest(code, date);
        return 1;
    }
    Refuse(kWhere,
           FormatString("request type 64: service %d serves no open interest", service->m_nServiceID));
    return 0;
}

CWrenStockDriver::Result CWrenStockDriver::Notice(const ReSendRecord& record)
{
    CBaseService* service = m_settings.GetService(kRegionalL2Service2);
    // GetService is asked by id and says nothing about the running state here, so mustRun is true.
    auto* l2 = Serving<ITWServiceSyncForL2>(service, true, 61, kNoL2);
    if (!l2)
        return 0;
    // This form has no label; its number stands at the very start of the record.
    l2->AddNoticeRequest(record.Int(0));
    return 1;
}

CWrenStockDriver::Result CWrenStockDriver::OrderByOrder(const ReSendRecord& record)
{
    const std::string label = record.Label(4, resend::kLabelWidth);
    CBaseService* service = MarketService(label);
    // Narrower than the other level-2 requests: service 102 alone is accepted, not 101.
    if (!service || service->m_nServiceID != kRegionalL2Service2)
        return 0;
    auto* l2 = Serving<ITWServiceSyncForL2>(service, false, 62, kNoL2);
    if (!l2)
        return 0;
    const StkInfo stock = Stock(*service, label);
    if (stock.code == 0)
        return 0;
    l2->AddZbwtRequest(stock.code, record.Int(20));
    return 1;
}

CWrenStockDriver::Result CWrenStockDriver::MoneyFlow()
{
    Result result = 0;
    // All three services are tried whatever happens to the others. One that is missing or stopped
    // is passed over silently, and the result is 1 as soon as one of them was asked.
    for (int id : {kRegionalL2Service, kRegionalL2Service2, kMoneyFlowService3}) {
        CBaseService* service = m_settings.GetService(id);
        auto* sync = Serving<ITWServiceSync>(service, true, 63, kNoSync);
        if (!sync)
            continue;
        sync->RequestZJLData();
        result = 1;
    }
    return result;
}

// ---- content services ----------------------------------------------------------------

CWrenStockDriver::Result CWrenStockDriver::ContentResend(std::int32_t type)
{
    // The ids do not follow the order of the types: 12 goes to 2051 and 13 to 2050, while 14, 15
    // and 21 go to 2052, 2053 and 2054.
    int id = 0;
    switch (type) {
    case 12:
        id = 2051;
        break;
    case 13:
        id = 2050;
        break;
    case 14:
        id = 2052;
        break;
    case 15:
        id = 2053;
        break;
    default:
        id = 2054;
        break;
    }
    CBaseService* service = m_settings.GetService(id);
    if (!service)
        return 0;
    // The first argument tells the two content requests apart: 0 here, with no value, and 1 in
    // ContentValue, with the number from the record.
    service->CallProcessHostRequest(0, 0);
    return 1;
}

CWrenStockDriver::Result CWrenStockDriver::ContentValue(const ReSendRecord& record)
{
    CBaseService* service = m_settings.GetService(kContentValueService);
    if (!service)
        return 0;
    service->CallProcessHostRequest(1, record.Int(20));
    return 1;
}

CWrenStockDriver::Result CWrenStockDriver::ExtData(const ReSendRecord& record)
{
    CBaseService* service = m_settings.GetService(kExtDataService);
    auto* ext = Serving<IExtDataRequests>(service, false, 23,
                                          "request type %d: service %d is no extended-data service");
    if (!ext)
        return 0;
    // The line's format expects a stock, which this request does not identify, so code 0 and empty
    // texts fill the places.
    Info(kWhere, FormatString(kExt23, kExtDataService, 0, "", ""));
    // The arguments are not in record order: the numbers at bytes 16 and 20 come first, then the
    // label of 11 bytes from byte 4, then the numbers at 24 and 28.
    ext->AddExtDataRequest(record.Int(16), record.Int(20), record.Label(4, 11), record.Int(24),
                           record.Int(28));
    return 1;
}

CWrenStockDriver::Result CWrenStockDriver::StockList(const ReSendRecord& record)
{
    CBaseService* service = m_settings.GetService(kTop3Service);
    auto* top3 = Serving<IRankingRequests>(service, false, 25,
                                           "request type %d: service %d is no leading-stocks service");
    if (!top3)
        return 0;
    Info(kWhere, FormatString(kTop25, kTop3Service, 0, "", ""));
    top3->RequestStockList(record.Int(32), record.Int(36));
    return 1;
}

CWrenStockDriver::Result CWrenStockDriver::Institutional(const ReSendRecord& record)
{
    // The record names no market, so the service is found through the fixed prefix TF.
    CBaseService* service = m_settings.GetStartedServiceByLabel("TF");
    auto* sync = Serving<ITWServiceSync>(
        service, true, 32, "request type %d: service %d (TF) is no regional synchronising service");
    if (!sync)
        return 0;
    const std::int32_t kind = record.Int(4);
    // The name is the text from byte 12 on, behind the two numbers at bytes 4 and 8.
    const std::string name = record.Text(12);
    Info(kWhere, FormatString(kInst32, service->m_nServiceID, kind, name.c_str()));
    sync->AddTFInstRequest(kind, record.Int(8), name);
    return 1;
}

// Splits the entries of one stock between its market service and, for the regional product, that
// service's companion. Each half is sent on its own, so one can succeed while the other is
// skipped, and the result is 1 if at least one went out.
CWrenStockDriver::Result CWrenStockDriver::Chips(const ReSendRecord& record)
{
    const std::int32_t count = record.Int(resend::kChipCount);
    if (count == 0)
        return 0;
    const std::string label = record.Label(resend::kChipLabel, resend::kListLabelWidth);
    // Found without regard to the running state, which is tested only before the service's own
    // half is sent; the companion's half does not depend on it.
    CBaseService* service = m_settings.GetServiceByLabel(PrefixOf(label));
    if (!service)
        return 0;
    auto* sync = ServiceAs<ITWServiceSync>(service);
    const bool regionalProduct = m_settings.GetProductID() == kProductRegional;
    std::int32_t companionId = 0;
    // The regional product needs a companion id before anything else is done: without one even the
    // entries meant for the service itself are not sent.
    if (regionalProduct) {
        companionId = sync ? sync->CompanionServiceId() : 0;
        if (companionId <= 0)
            return 0;
    }
    ChipRequestList own;
    ChipRequestList companion;
    // A count above the limit is cut down, not refused. A negative count stays negative, the loop
    // does not run, both lists stay empty and the result is 0.
    const std::int32_t entries = std::min(count, resend::kMaxChipEntries);
    for (std::int32_t i = 0; i < entries; ++i) {
        std::int32_t kind = 0;
        // The host's codes 52, 53, 54 and 55 become the kinds 33, 32, 31 and 34; an entry with any
        // other code is left out and its value ignored.
        switch (record.Int(resend::kChipKinds + 4 * i)) {
        case 52:
            kind = 33;
            break;
        case 53:
            kind = 32;
            break;
        case 54:
            kind = 31;
            break;
        case 55:
            kind = 34;
            break;
        default:
            continue;
        }
        const std::pair<std::int32_t, std::int32_t> entry{kind, record.Int(resend::kChipValues + 4 * i)};
        // For the regional product, codes 52 and 55 are parted: kind 33 goes to the companion and
        // kind 34 to the service itself. For other products the companion list stays empty and
        // everything goes to the service.
        if (regionalProduct && kind != 34)
            companion.push_back(entry);
        else
            own.push_back(entry);
    }
    Result result = 0;
    if (!own.empty() && service->m_bRunning) {
        if (!sync) {
            Refuse(kWhere, FormatString("request type 24: service %d is no regional synchronising service",
                                        service->m_nServiceID));
        } else if (const StkInfo stock = service->GetStkInfoByLabel(AfterPrefix(label)); stock.code > 0) {
            sync->AddChipRequest(own, stock.code);
            result = 1;
        }
    }
    // With nothing for the companion the pointer stays null, and Serving then returns null without
    // a refusal.
    CBaseService* partner = companion.empty() ? nullptr : m_settings.GetService(companionId);
    if (auto* dummy = Serving<IDummyService>(partner, true, 24,
                                             "request type %d: companion %d is no companion service")) {
        // The stock is looked up again in the companion, so the code sent is the one the companion
        // itself uses. The partner cannot be null here, because Serving returned an interface for
        // it.
        if (const StkInfo stock = partner->GetStkInfoByLabel(AfterPrefix(label)); stock.code > 0) {
            dummy->AddChipRequest(companion, stock.code);
            result = 1;
        }
    }
    return result;
}

CWrenStockDriver::Result CWrenStockDriver::Indicator(const ReSendRecord& record)
{
    CBaseService* service = m_settings.GetService(kIndicatorService);
    if (!service || !service->m_bRunning)
        return 0;
    const std::int32_t count = record.Int(resend::kListCount);
    if (count <= 0)
        return 0;
    if (!record.Holds(resend::ListSize(40, count))) {
        Refuse(kWhere,
               FormatString("indicator list of %d labels does not fit in %zu bytes", count, record.Size()));
        return 0;
    }
    auto* indicator = Serving<ILimitUpIndicatorRequests>(service, false, 40, kNoIndicator);
    if (!indicator)
        return 0;
    // Keyed by the whole label, so a label that occurs twice in the list is sent once.
    ILimitUpIndicatorRequests::StockMap stocks;
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string label =
            record.Label(resend::kListLabels + i * resend::kListLabelWidth, resend::kListLabelWidth);
        const std::string prefix = PrefixOf(label);
        // Capitals only: a label beginning with "sh" gets market 0 and is left out, while the
        // others are still sent.
        const std::int32_t market = prefix == "SH" ? kMarketSH : (prefix == "SZ" ? kMarketSZ : 0);
        if (market == 0)
            continue;
        // At most nine characters after the prefix are read as the code: "SH600000" becomes market
        // 769 and code 600000.
        const std::int32_t code = DecimalOf(AfterPrefix(label, 9));
        Info(kWhere, FormatString(kIndicator40, market, code));
        stocks[label] = ILimitUpIndicatorRequests::Stock{market, code};
    }
    // When no label qualified, the service is not called at all, so it never receives an empty map
    // from here.
    if (stocks.empty())
        return 0;
    indicator->AddSorrel4(stocks);
    return 1;
}

CWrenStockDriver::Result CWrenStockDriver::IndicatorStock(const ReSendRecord& record)
{
    CBaseService* service = m_settings.GetService(kIndicatorService);
    if (!service || !service->m_bRunning)
        return 0;
    const std::string label = record.Label(4, resend::kLabelWidth);
    const std::string prefix = PrefixOf(label);
    const std::int32_t market = prefix == "SH" ? kMarketSH : (prefix == "SZ" ? kMarketSZ : 0);
    if (market == 0)
        return 0;
    auto* indicator = Serving<ILimitUpIndicatorRequests>(service, false, 41, kNoIndicator);
    if (!indicator)
        return 0;
    // The code comes before the market here, the reverse of the order in the Stock entries of the
    // list request.
    indicator->SetCurrentStock(DecimalOf(AfterPrefix(label, 9)), market);
    return 1;
}

CWrenStockDriver::Result CWrenStockDriver::IndexDays(const ReSendRecord& record)
{
    CBaseService* service = m_settings.GetService(kIndexService);
    auto* index =
        Serving<IIndexHistoryRequests>(service, true, 51, "request type %d: service %d is no index service");
    if (!index)
        return 0;
    const std::string label = record.Label(4, resend::kLabelWidth);
    const std::string prefix = PrefixOf(label);
    // "SH000001" is sent as market 1 and code 1. Another prefix does not stop the request; it goes
    // out with market 0.
    index->AddIndexHistRequest(prefix == "SH" ? 1 : (prefix == "SZ" ? 2 : 0), DecimalOf(AfterPrefix(label)),
                               record.Int(20));
    return 1;
}

CWrenStockDriver::Result CWrenStockDriver::TextKey(const ReSendRecord& record)
{
    CBaseService* service = m_settings.GetService(kServerCalcService);
    auto* calc = Serving<IServerCalcRequests>(service, true, 56, kNoServerCalc);
    if (!calc)
        return 0;
    calc->SetTextRequest(record.Text(6));
    return 1;
}

CWrenStockDriver::Result CWrenStockDriver::InnerOuterVolume(std::int32_t type, const ReSendRecord& record)
{
    CBaseService* service = m_settings.GetService(kServerCalcService);
    CBaseService* market = m_settings.GetService(kInnerOuterMarketService);
    // Two services must exist: the calculation service that does the work, and service 14, which
    // is used only for its label.
    if (!service || !market)
        return 0;
    const std::string label = record.Label(4, resend::kLabelWidth);
    // The request counts only for the market of service 14; the comparison is exact, including
    // case.
    if (PrefixOf(label) != market->m_strLabel)
        return 0;
    auto* calc = Serving<IServerCalcRequests>(service, false, type, kNoServerCalc);
    if (!calc)
        return 0;
    // The label is passed whole, prefix included. Type 59 asks for kind 0xF003 and type 60 for
    // 0xF001.
    calc->AddNwpcRequest(label, type == 59 ? kKindDay : kKindOneMinute, record.Int(20));
    return 1;
}

// ---- push and pages ------------------------------------------------------------------

CWrenStockDriver::Result CWrenStockDriver::CancelPush(const ReSendRecord& record)
{
    if (m_settings.GetProductID() != kProductRegional)
        return 0;
    const std::int32_t count = record.Int(resend::kListCount);
    Info(kWhere, kCancel65);
    // Logged before the count is checked, so a count that is then turned away can still be seen in
    // the log.
    Info(kWhere, FormatString(kCancel65Count, count,
                              record.Label(resend::kListLabels, resend::kListLabelWidth).c_str()));
    // Tested before ListSize is called, so the size is computed only from a count within range.
    if (count < 1 || count > resend::kMaxCancelLabels)
        return 0;
    if (!record.Holds(resend::ListSize(65, count))) {
        Refuse(kWhere,
               FormatString("cancel list of %d labels does not fit in %zu bytes", count, record.Size()));
        return 0;
    }
    for (std::int32_t i = 0; i < count; ++i) {
        const std::string label =
            record.Label(resend::kListLabels + i * resend::kListLabelWidth, resend::kListLabelWidth);
        CBaseService* service = MarketService(label);
        if (!service)
            continue;
        const StkInfo stock = service->GetStkInfoByLabel(AfterPrefix(label, 10));
        if (stock.code <= 0)
            continue;
        // The stock is taken out in two places: the service's push list through the call, and its
        // trace list by hand below.
        service->RemoveStkPush(stock.code);
        // A reference, so the erase changes the service's own list. Only the first occurrence of
        // the code is removed, and a stock that is not traced leaves the list as it is.
        auto& trace = service->m_vecTrace;
        if (auto found = std::find(trace.begin(), trace.end(), stock.code); found != trace.end())
            trace.erase(found);
    }
    // Means that the list was well formed; it is also returned when no label led to a stock.
    return 1;
}

CWrenStockDriver::Result CWrenStockDriver::DownloadPage(std::int32_t type)
{
    // No window is set until SetMainWindow has been called; until then the request is answered
    // with 0.
    if (!m_window)
        return 0;
    if (type == kShowDownloadTicks)
        m_window->ShowDownloadTicks();
    else if (type == kShowDownloadHistory)
        m_window->ShowDownloadHistory();
    else
        m_window->ShowDownloadPage();
    return 1;
}
