/*
 * Asks for one index's day records and turns them into the frame the host gets.
 * AddIndexHistRequest stores the selector and queues the request; RequestHist builds the node path
 * from selector and code, notes it as the current request and asks for the node. The answer comes
 * through OnReceiveNodeData, which reads the node from the store, takes market and code from the
 * path itself and lets BuildFrame convert the records. CloseOfDay places each record's date on the
 * UTC time line, because the host's start is in seconds while a record carries only a calendar
 * day.
 */
#include "services/content/CTJIndexService.h"

#include "foundation/core/ByteReader.h"
#include "foundation/core/ByteWriter.h"
#include "foundation/log/Log.h"
#include "foundation/store/CNodeManager.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/MaskSplitInt.h"
#include "hostlink/wire/PackedDecimal.h"
#include "services/content/ContentFrames.h"
#include "services/content/ContentNodes.h"

#include <cstring>
#include <exception>

namespace {

constexpr std::uint16_t kSid = 2062;

bool IsLeapYear(std::int64_t year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// The month must lie in 1-12, since it indexes the table; CloseOfDay tests it before it calls
// this.
int DaysInMonth(std::int64_t year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, int m, int d)
{
    // January and February count as months 10 and 11 of the year before, so a leap day falls at
    // the end of the shifted year and needs no special case.
    y -= m <= 2 ? 1 : 0;
    // Integer division rounds toward zero; the shift by 399 makes it round down for negative
    // years, which keeps yoe in 0-399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the days in 400 years, 719468 the days from 1 March of year 0 to 1970-01-01. For
    // 1970-01-01 itself: y = 1969, era = 4, yoe = 369, doy = 306, doe = 135080, and 584388 +
    // 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

std::int64_t AsUtcSeconds(const CivilTime& c)
{
    return DaysFromCivil(c.year, c.month, c.day) * 86400 + c.hour * 3600 + c.minute * 60 + c.second;
}

bool SameCivil(const CivilTime& a, const CivilTime& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
}

} // namespace

CTJIndexService::CTJIndexService(SessionContext& context, ContentDeps deps)
    : CBaseService(context), m_deps(std::move(deps))
{}

std::optional<std::int64_t> CTJIndexService::CloseOfDay(std::int32_t yyyymmdd, const ILocalZone& zone)
{
    const std::int32_t year = yyyymmdd / 10000;
    const int month = yyyymmdd % 10000 / 100;
    const int day = yyyymmdd % 100;
    // A day as the calendar has it, of any year whose 15:00 the seconds since
    // 1970 can hold: no last year of 2020, which would drop every day since
    // then, and no 31 February rolled into March, which would send the
    // record as a day it is not.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return std::nullopt;
    const CivilTime wanted{year, month, day, 15, 0, 0};
    const std::int64_t asUtc = AsUtcSeconds(wanted);
    // The zone's distance from UTC near that moment, then once more at the
    // moment found (a change of the distance between the two).
    std::int64_t guess = asUtc;
    // At UTC+8 the first guess is 15:00 UTC, which reads 23:00 locally; the eight hours come off,
    // and the second pass finds 15:00 and returns. The third pass is for a zone whose offset
    // differs between the first two guesses.
    for (int i = 0; i < 3; ++i) {
        CivilTime local;
        if (!zone.ToLocal(guess, local))
            return std::nullopt;
        if (SameCivil(local, wanted))
            return guess >= 0 ? std::optional<std::int64_t>(guess) : std::nullopt;
        guess = asUtc - (AsUtcSeconds(local) - guess);
    }
    return std::nullopt; // no such local time (the clock skipped it)
}

std::optional<std::string> CTJIndexService::BuildFrame(std::string_view data, std::uint16_t market,
                                                       std::int32_t code, std::int64_t from,
                                                       const ILocalZone& zone)
{
    const std::size_t records = data.size() / kRecordSize;
    if (records == 0) {
        if (!data.empty())
            LOG_LINE(
                "index history of market %u, code %d: %zu bytes hold no whole day record of %zu; not sent",
                static_cast<unsigned>(market), code, data.size(), kRecordSize);
        return std::nullopt;
    }
    std::string items;
    HostFrame::AppendIdentityItem(items, market, code, kItemSize);
    // The identity item counts too, so a node with no newer day still yields a frame, with count
    // 1.
    std::int32_t count = 1;
    for (std::size_t i = 0; i < records; ++i) {
        ByteReader reader(data.substr(i * kRecordSize, kRecordSize));
        const std::int32_t date = reader.I32();
        const auto close = CloseOfDay(date, zone);
        if (!close) {
            LOG_LINE("index day record %d of code %d skipped: no 15:00 of that day", date, code);
            continue;
        }
        // A day that closes exactly at the start is left out; only later ones go.
        if (*close <= from)
            continue;
        AppendNibbleSplit(items, date);
        AppendNibbleSplit(items, kCloseTime);
        // The reader stands just past the date, so the ten floats are bytes 4-43 of the 44-byte
        // record.
        for (int v = 0; v < 10; ++v) {
            const float value = reader.F32();
            PackedDecimal decimal;
            PackedDecimal::FromFloat(&value, &decimal);
            ByteWriter out;
            out.U32(decimal.bits);
            items += out.Take();
        }
        ++count;
    }
    // The head carries the count, so it can be built only after the loop has dropped the skipped
    // days.
    std::string frame = HostFrame::Head(kHostFrameRecords, kSubType, count);
    frame += items;
    return frame;
}

void CTJIndexService::AddIndexHistRequest(std::int32_t marketSelector, std::int32_t code, std::int32_t from)
{
    m_nMarketSelector = marketSelector;
    AddHistRequest(code, 0, from);
}

NodePath CTJIndexService::PathOf(std::int32_t code) const
{
    // Unsigned, so the shift brings in no sign bits for a negative code. Code 1000001 (0xF4241)
    // becomes the words 0x4241 and 0xF; OnReceiveNodeData joins them again.
    const auto value = static_cast<std::uint32_t>(code);
    return NodePath{kSid, static_cast<std::uint16_t>(m_nMarketSelector), 0,
                    static_cast<std::uint16_t>(value & 0xFFFF), static_cast<std::uint16_t>(value >> 16)};
}

bool CTJIndexService::IsRequestPath(const NodePath& path) const
{
    return m_nRequestState == kHistRequest && m_requestPath.count == path.size() &&
           IsSameNodePath(m_requestPath, path);
}

void CTJIndexService::RequestHist()
{
    try {
        const NodePath path = PathOf(m_hist.code);
        const NodeInfo stored = StoredNodeInfo(Store(), path);
        SetRequestPath(path);
        RequestNodeData(path, stored.version, stored.sequence, 0);
    } catch (const std::exception& e) {
        LOG_LINE("index history request of code %d: %s", m_hist.code, e.what());
    }
}

void CTJIndexService::OnReceiveInvalidNode(const NodePath& path)
{
    if (IsRequestPath(path))
        FinishRequest();
}

void CTJIndexService::OnReceiveNodeData(const NodePath& path, const NodeInfo&, const NodeInfo&)
{
    try {
        if (path.size() != 5 || path[0] != kSid) {
            LOG_LINE("index history answer of path %s is not a day node", path.ToString().c_str());
            return;
        }
        const std::string data = ReadNode(Store(), path);
        // The start is read while the request is still current. Data for another path, or with no
        // request open, gets start 0, so its days are sent back to 1970.
        const std::int32_t from = IsRequestPath(path) ? m_hist.from : 0;
        if (IsRequestPath(path))
            FinishRequest();
        const std::int32_t code = static_cast<std::int32_t>(path[3] | (std::uint32_t{path[4]} << 16));
        const ILocalZone& zone = m_deps.zone ? *m_deps.zone : m_machineZone;
        if (auto frame = BuildFrame(data, path[1], code, from, zone))
            SendToHost(Context(), *frame, HostPost::Answer("index day history"));
    } catch (const std::exception& e) {
        LOG_LINE("index history answer of path %s: %s", path.ToString().c_str(), e.what());
    }
}
