/*
 * Turns a regional market's stored nodes into tables in memory and into frames for the host. The
 * market definition gives the trading rules, the code table the stocks, and the references join
 * both into a base time and prices per stock; quotes are converted against these, so a stock
 * missing from an earlier stage is passed over in a later one. Two service variants share the
 * code, and a Traits record picks their handlers and habits. Whole-market quotes load from a basic
 * node and are then advanced by updates in strict sequence; a gap or a new version starts both
 * nodes over.
 */
#include "services/regional/CRegionalServiceBase.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/codec/CodecLimits.h"
#include "foundation/codec/MarkupReader.h"
#include "foundation/codec/XorBlock.h"
#include "foundation/codec/ZeroCompress.h"
#include "foundation/core/ByteReader.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogText.h"
#include "foundation/store/CNodeManager.h"
#include "hostlink/wire/HostMessages.h"
#include "hostlink/wire/HostPayload.h"
#include "hostlink/wire/PackedDecimal.h"
#include "services/regional/CDstCalendar.h"
#include "services/regional/CTWStkSnapshot.h"
#include "services/regional/CTWStkSnapshotSync.h"
#include "services/regional/RegionalStreams.h"
#include "services/regional/RegionalTime.h"
#include "session/DownloadResume.h"
#include "session/HostSend.h"
#include "session/PacketSplitter.h"
#include "session/SessionPeers.h"

#include <QRegularExpression>
#include <QString>
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <pugixml.hpp>
#include <type_traits>

using RegionalRecord::I32;
using RegionalRecord::I64;
using RegionalRecord::Price;
using RegionalRecord::U32;

namespace {

constexpr std::uint16_t kFamilyMarketDefine = 0x7101;
constexpr std::uint16_t kFamilyCodeTable = 0x7102;
constexpr std::uint16_t kFamilyStkRef = 0x7103;
constexpr std::uint16_t kFamilySnapshot = 0x710A;
constexpr std::uint16_t kFamilyStock = 0x7000;
constexpr std::int32_t kSubTypeRefStockList = kHostSubTypeRefStockList;
constexpr std::int32_t kSubTypeDeletedStocks = kHostSubTypeDeletedStocks;

// The market definition as the server's node brings it, unpacked (a packet's
// bytes at most), its bytes read as Latin-1 so that they pass through.
const MarkupRoad kMarketDefineRoad{.name = "market definition",
                                   .bound = {PacketSplitter::DefaultMaxPacketSize, kMarkupNodes},
                                   .encoding = pugi::encoding_latin1};

// One observer serves every service of the process. As a local static it is built on first use,
// whoever asks first.
std::function<void(int, const std::string&)>& LogObserver()
{
    static std::function<void(int, const std::string&)> observer;
    return observer;
}

using RegionalStreams::LeadingInteger;

bool SameNoCase(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    // The loop ends with the shorter text, so this tells equal texts (both at their null) from a
    // mere beginning: "general" and "generals" differ.
    return *a == *b;
}

std::int32_t DstRuleOf(std::string name)
{
    // Upper-cased first, so "usa" and "USA" name the same rule. The lambda takes an unsigned char
    // because toupper is undefined for negative values. An empty or unknown name ends as kNone,
    // for which BuildTradeTimes adds no hour.
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (name == "USA")
        return CDstCalendar::kUsa;
    if (name == "EUR")
        return CDstCalendar::kEur;
    if (name == "NZL")
        return CDstCalendar::kNzl;
    if (name == "AUT")
        return CDstCalendar::kAut;
    return CDstCalendar::kNone;
}

std::int32_t PriceDecimals(std::uint32_t word)
{
    // The low seven bits of the top byte are an exponent offset by 64: 0x3E000000 has e = 62 and
    // so 2 decimals, 0x40000000 has e = 64 and none. An e of 0 also answers 0, and an e above 64
    // gives a negative count.
    const std::int32_t e = static_cast<std::int32_t>((word >> 24) & 0x7F);
    return e == 0 ? 0 : 64 - e;
}

std::string Cut(std::string_view text, std::size_t limit)
{
    // substr shortens the length itself, so a text below the limit comes back whole. The limit
    // counts bytes.
    return std::string(text.substr(0, limit));
}

// map[key], quick when the key is above every key held (tables and streams
// mostly come in rising order).
template <class Map> typename Map::mapped_type& EntryAtEnd(Map& map, const typename Map::key_type& key)
{
    // Only a key strictly above the last one may take the hinted insert. An equal key must reach
    // map[key], which returns the entry already there with its contents; a missing one is made
    // with default values.
    if (map.empty() || std::prev(map.end())->first < key)
        return map.emplace_hint(map.end(), key, typename Map::mapped_type{})->second;
    return map[key];
}

// map[key] = value, quick when the key is above every key held (the hint).
template <class Map>
void AssignAtEnd(Map& map, typename Map::key_type key, const typename Map::mapped_type& value)
{
    // emplace_hint leaves an entry that already exists unchanged, so a key not above the last one
    // has to take the assigning branch.
    if (!map.empty() && !(std::prev(map.end())->first < key)) {
        map[key] = value;
        return;
    }
    map.emplace_hint(map.end(), key, value);
}

// map[key] = value while a new set of entries replaces the map's old ones:
// `old` is the first old entry not yet passed (everything before it is new or
// assigned again). Old entries below a key are dropped as the key passes them;
// for keys in rising order an old entry of the same key is overwritten in place.
// Keys out of order are assigned as they come. After the last key the caller
// erases [old, end).
template <class Map>
void AssignSweeping(Map& map, typename Map::iterator& old, typename Map::key_type key,
                    const typename Map::mapped_type& value)
{
    // With old keys 1, 2, 4 and new keys 2, 3: key 2 erases 1 and overwrites 2 in place, key 3 is
    // inserted before 4, and the caller's last erase removes 4.
    while (old != map.end() && old->first < key)
        old = map.erase(old);
    if (old != map.end() && old->first == key) {
        old->second = value;
        ++old;
        return;
    }
    // `old` is the end or has a higher key here, so the new entry lands before it, where the
    // caller's last erase does not reach. Inserting into a map leaves `old` valid.
    map.insert_or_assign(old, key, value);
}

// map.find(key), trying `next` (the entry after the last one found) first:
// keys that come in rising order are then found without a search.
template <class Map>
typename Map::iterator FindRising(Map& map, typename Map::iterator& next, typename Map::key_type key)
{
    // `next` is only a shortcut and never changes the answer: a wrong guess falls back to the full
    // search. After a miss it is the end, so the following key is searched for again.
    auto found = next != map.end() && next->first == key ? next : map.find(key);
    next = found != map.end() ? std::next(found) : map.end();
    return found;
}

// Gathers what pugixml writes, which may come in several pieces, into one text whose length
// SendXmlFrame can then ask for.
struct XmlWriter : pugi::xml_writer
{
    std::string text;
    void write(const void* data, size_t size) override { text.append(static_cast<const char*>(data), size); }
};

} // namespace

// The compiled masks of the current definition, in definition order; a mask
// that does not compile is null (logged once, when the definition is parsed).
struct CRegionalServiceBase::CompiledMasks
{
    // Runs parallel to m_vecOpenCloseMasks: expression i belongs to rule i there. A mask that
    // fails must therefore still take its null place, or every later expression would answer with
    // the wrong rule.
    std::vector<std::unique_ptr<QRegularExpression>> expressions;
};

namespace {

// Gives both quote classes one signature, which the Traits table can point to. Only
// CTWStkSnapshotSync is built with the number of levels; for the other class `levels` is dropped.
template <class Object>
std::unique_ptr<CStkSnapshot> MakeQuoteObject(CBaseService& owner, std::int32_t key, std::int32_t levels)
{
    if constexpr (std::is_same_v<Object, CTWStkSnapshotSync>)
        return std::make_unique<Object>(owner, key, levels, 0.0f);
    else
        return std::make_unique<Object>(owner, key);
}

} // namespace

const CRegionalServiceBase::Traits& CRegionalServiceBase::TraitsOf(Variant variant)
{
    // Both tables are static, so the returned reference stays good for the whole process. The
    // values are given by position and must follow the order of the members of Traits.
    static const Traits kSync{"CTWServiceSync",
                              true,
                              true,
                              true,
                              false,
                              false,
                              18,
                              false,
                              &CRegionalServiceBase::OnReceiveCodeTableSync,
                              &CRegionalServiceBase::OnReceiveStkRefSync,
                              &MakeQuoteObject<CTWStkSnapshotSync>};
    static const Traits kOlder{"CTWService",
                               false,
                               false,
                               false,
                               true,
                               true,
                               0,
                               true,
                               &CRegionalServiceBase::OnReceiveCodeTableOlder,
                               &CRegionalServiceBase::OnReceiveStkRefOlder,
                               &MakeQuoteObject<CTWStkSnapshot>};
    return variant == Variant::Older ? kOlder : kSync;
}

CRegionalServiceBase::CRegionalServiceBase(SessionContext& context, Variant variant)
    : CBaseService(context), m_variant(variant), m_traits(TraitsOf(variant)),
      m_masks(std::make_unique<CompiledMasks>())
{}

std::string CRegionalServiceBase::Where(const char* operation) const
{
    // Returns a new string. Callers that keep the pointer for longer hold the string in a local
    // (whereText) first, since c_str() would not outlive the temporary.
    return std::string(m_traits.className) + "::" + operation;
}

// Defaulted here, where CompiledMasks is complete: the unique_ptr in m_masks has to be able to
// delete it.
CRegionalServiceBase::~CRegionalServiceBase() = default;

void CRegionalServiceBase::SetLogObserver(std::function<void(int, const std::string&)> observer)
{
    LogObserver() = std::move(observer);
}

void CRegionalServiceBase::RegionalLog(int type, const char* where, const char* format, ...) const
{
    // A longer line is cut at 1023 bytes; vsnprintf still ends it with a null.
    char buffer[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    const std::string line(buffer);
    // The finished line goes on as an argument of "%s", so per cent signs that came in with a name
    // are not read as a format again. Any type but LOG_TYPE_ERROR is written as LOG_TYPE_LOG,
    // while the observer gets the type as it was given.
    if (type == LOG_TYPE_ERROR)
        WriteErrorReport(where, 0, "%s", line.c_str());
    else
        WriteLogLine(LOG_TYPE_LOG, where, 0, "%s", line.c_str());
    if (const auto& observer = LogObserver())
        observer(type, line);
}

std::string CRegionalServiceBase::ReadNode(const NodePath& path, NodeInfo* info)
{
    NodeInfo reader{};
    std::string data;
    // The store's answer is not passed on: callers judge by whether the data is empty, and take
    // version and sequence from `info` when they need them.
    Store().getDataByPath(path, reader, data, -1, 0);
    if (info)
        *info = reader;
    return data;
}

std::int32_t CRegionalServiceBase::BarTypeOfKind(std::int32_t kind)
{
    switch (kind) {
    case 0xF001:
        return 16;
    case 0xF002:
        return 17;
    case 0xF003:
        return 24;
    default:
        return 0;
    }
}

bool CRegionalServiceBase::InflateSized(std::string_view data, std::string& out)
{
    return RegionalStreams::InflateSized(data, out);
}

const ILocalTimeProvider& CRegionalServiceBase::LocalTimeProvider() const
{
    // A provider set in m_localTime goes first. Otherwise the service makes its own at the first
    // need and keeps it, through a const_cast because the method is const. The reference is good
    // only as long as the service holds that provider.
    if (m_localTime)
        return *m_localTime;
    if (!m_ownLocalTime)
        const_cast<CRegionalServiceBase*>(this)->m_ownLocalTime = MakeLocalTimeProvider();
    return *m_ownLocalTime;
}

std::int32_t CRegionalServiceBase::LocalDate(std::int64_t utcSeconds) const
{
    // The same choice and the same late making as in LocalTimeProvider; a change to one belongs in
    // the other, or dates and times could come from different providers.
    if (m_localTime)
        return m_localTime->LocalDate(utcSeconds);
    if (!m_ownLocalTime)
        const_cast<CRegionalServiceBase*>(this)->m_ownLocalTime = MakeLocalTimeProvider();
    return m_ownLocalTime->LocalDate(utcSeconds);
}

std::int32_t CRegionalServiceBase::SnapshotRequestId() const
{
    // Requests may go out under the real market's id, while the reading and deleting of the
    // whole-market nodes here use the service's own id. A real market of 0 means none is set.
    if (m_traits.underRealPartner && m_nRealMarket != 0)
        return m_nRealMarket;
    return m_nServiceID;
}

// ---- IRegionalSnapshotSource ---------------------------------------------------

void CRegionalServiceBase::GetVolumeUnit(std::int32_t key, std::int32_t& totalDivisor,
                                         std::int32_t& levelDivisor)
{
    // Set before any return, so that ConvertQuote can divide on every path: the values given here
    // are 1, 10 or 100, never 0.
    totalDivisor = 1;
    levelDivisor = 1;
    const std::int32_t id = m_nServiceID;
    const bool firstRule = id == 1 || (m_traits.levelServices && id == 101);
    const bool secondRule = id == 2 || (m_traits.levelServices && id == 102);
    if (!firstRule && !secondRule)
        return;
    const std::string label = Cut(LabelOf(key), 10);
    const std::int64_t n = LeadingInteger(label);
    totalDivisor = 100;
    levelDivisor = 100;
    if (firstRule) {
        // Such a label keeps its total undivided while its levels are still divided by 100:
        // "580012" gives 1 and 100, "600000" gives 100 and 100.
        if ((label.size() > 1 && (label[1] == 'A' || label[1] == 'B')) ||
            (n - 580000 >= 0 && n - 580000 < 1000))
            totalDivisor = 1;
    } else if (n - 100000 >= 0 && n - 100000 <= 49999) {
        // Numbers 100000 to 149999 turn the units round: a total of 5000 becomes 500, while a
        // level of 50 stays 50.
        totalDivisor = 10;
        levelDivisor = 1;
    }
}

const OpenCloseRule* CRegionalServiceBase::FindOpenClose(const std::string& label)
{
    return FindOpenCloseEntry(label);
}

const OpenCloseEntry* CRegionalServiceBase::FindOpenCloseEntry(const std::string& label)
{
    // An exact code goes before the masks, and among the masks the first match in definition order
    // wins. The answer is kept per label, a null one too, so a label without a rule does not run
    // through all masks again.
    if (auto cached = m_mapOpenCloseCache.find(label); cached != m_mapOpenCloseCache.end())
        return cached->second;
    const OpenCloseEntry* found = nullptr;
    if (auto exact = m_mapOpenCloseCode.find(label); exact != m_mapOpenCloseCode.end()) {
        found = &exact->second;
    } else {
        const QString subject = QString::fromLatin1(label.data(), static_cast<qsizetype>(label.size()));
        for (std::size_t i = 0; i < m_vecOpenCloseMasks.size() && i < m_masks->expressions.size(); ++i) {
            const auto& expression = m_masks->expressions[i];
            // match() is not anchored: a mask fits when any part of the label matches, unless the
            // mask itself holds ^ or $.
            if (expression && expression->match(subject).hasMatch()) {
                found = &m_vecOpenCloseMasks[i];
                break;
            }
        }
    }
    // The pointers kept here lead into m_mapOpenCloseCode and m_vecOpenCloseMasks. Whoever changes
    // either of these must empty the cache as well, as ParseMarketDefine does.
    m_mapOpenCloseCache.emplace(label, found);
    return found;
}

// ---- market definition ------------------------------------------------------------

void CRegionalServiceBase::OnReceiveMarketDefine()
{
    const std::string data =
        ReadNode(NodePath{static_cast<std::uint16_t>(m_nServiceID), kFamilyMarketDefine});
    // An empty node changes nothing; the rules already parsed remain.
    if (data.empty())
        return;
    std::string text;
    if (!InflateSized(data, text)) {
        // The rules of the last good definition stay.
        RegionalLog(LOG_TYPE_ERROR, "CTWServiceSync::OnReceiveMarketDefine",
                    "market define of %d bytes does not unpack; the rules stay",
                    static_cast<int>(data.size()));
        return;
    }
    m_strMarketDefine = std::move(text);
    ParseMarketDefine();
}

void CRegionalServiceBase::ParseMarketDefine()
{
    const std::string whereText = Where("ParseMarketDefine");
    const char* where = whereText.c_str();
    // Cleared before the text is read, so a definition that unpacks but does not parse leaves no
    // rules at all. The cache has to go together with the tables it points into.
    m_vecOpenCloseMasks.clear();
    m_mapOpenCloseCode.clear();
    m_mapOpenCloseCache.clear();
    m_masks->expressions.clear();

    pugi::xml_document document;
    if (const MarkupRead read = ReadMarkup(document, m_strMarketDefine, kMarketDefineRoad); !read) {
        if (read.status == MarkupReadStatus::NotWellFormed) // the reader tells of a text past its bound
            RegionalLog(LOG_TYPE_ERROR, where, "xml.SetDoc return false. xml=%.512s",
                        m_strMarketDefine.c_str());
        // Nothing of a refused definition stays: its text (up to the codecs'
        // 16 MiB) goes, memory and all.
        std::string().swap(m_strMarketDefine);
        return;
    }
    // The top-level elements; a single other root holds them.
    pugi::xml_node top = document;
    {
        // Only a lone element with none of the three known names is taken for a wrapper and
        // entered. A document that holds nothing but "openclose" is read from the top, or its
        // children would be mistaken for sections.
        pugi::xml_node only;
        int elements = 0;
        for (auto node : document.children())
            if (node.type() == pugi::node_element) {
                only = node;
                ++elements;
            }
        if (elements == 1 && !SameNoCase(only.name(), "general") && !SameNoCase(only.name(), "mainindex") &&
            !SameNoCase(only.name(), "openclose"))
            top = only;
    }
    for (auto element : top.children()) {
        if (element.type() != pugi::node_element)
            continue;
        if (SameNoCase(element.name(), "general")) {
            m_strCharset = element.attribute("charset").value();
        } else if (SameNoCase(element.name(), "mainindex")) {
            m_strMainIndexLabel = element.text().get();
            if (m_traits.logsDropped)
                // "主指数: %s\r\n" in GBK.
                RegionalLog(LOG_TYPE_LOG, where, "\xD6\xF7\xD6\xB8\xCA\xFD: %s\r\n",
                            m_strMainIndexLabel.c_str());
        } else if (SameNoCase(element.name(), "openclose")) {
            for (auto child : element.children()) {
                if (child.type() != pugi::node_element)
                    continue;
                OpenCloseEntry entry;
                // A "block" is a mask, tried in order; any other child element counts as an exact
                // code. An attribute that is absent reads as an empty text in pugixml, so the
                // parsers below always get a valid pointer.
                const bool mask = SameNoCase(child.name(), "block");
                entry.kind = mask ? 'B' : 'S';
                entry.key = child.attribute(mask ? "mask" : "code").value();
                entry.periods = ParseTimeRanges(child.attribute("tradetime").value());
                entry.openTime = ParseClockTime(child.attribute("clearjob").value());
                entry.closeTime = ParseClockTime(child.attribute("closejob").value());
                entry.timeZone =
                    static_cast<std::int32_t>(LeadingInteger(child.attribute("timezone").value()));
                entry.dstRule = DstRuleOf(child.attribute("dst").value());
                if (mask) {
                    auto expression = std::make_unique<QRegularExpression>(
                        QString::fromLatin1(entry.key.data(), static_cast<qsizetype>(entry.key.size())));
                    if (!expression->isValid()) {
                        RegionalLog(LOG_TYPE_ERROR, where, "mask %.200s is not a regular expression: %s",
                                    entry.key.c_str(), LogText(expression->errorString()).c_str());
                        expression.reset();
                    } else {
                        expression->optimize();
                    }
                    m_masks->expressions.push_back(std::move(expression));
                    m_vecOpenCloseMasks.push_back(std::move(entry));
                } else {
                    // Copied out first, because the entry with its key is moved away in the same
                    // call. A code named twice keeps the later rule.
                    const std::string key = entry.key;
                    m_mapOpenCloseCode.insert_or_assign(key, std::move(entry));
                }
            }
        }
    }
}

// ---- code table -------------------------------------------------------------------------

void CRegionalServiceBase::OnReceiveCodeTable(std::int32_t kind, const NodeInfo& before,
                                              const NodeInfo& after)
{
    (this->*m_traits.onCodeTable)(kind, before, after);
}

void CRegionalServiceBase::AnnounceCodeTable()
{
    // From here on HoldTraceUntilCodeTable no longer holds a watch list back. The flag is set
    // before the download page is told, and the page may be absent.
    m_bCodeTableLoaded = 1;
    // "收到市场：%s码表" in GBK.
    RegionalLog(LOG_TYPE_LOG, Where("OnReceiveCodeTable").c_str(),
                "\xCA\xD5\xB5\xBD\xCA\xD0\xB3\xA1\xA3\xBA%s\xC2\xEB\xB1\xED", m_strLabel.c_str());
    if (auto* page = Context().downloadPage) {
        page->FillServiceList();
        page->AddDownOneMarketData(m_nServiceID);
    }
}

// False both when the node is empty and when it does not unpack; the stocks held are then
// untouched. The older handler stops on false, the synchronising one only leaves out the check for
// an empty table.
bool CRegionalServiceBase::ParsePackedCodeTable()
{
    const std::string packed =
        ReadNode(NodePath{static_cast<std::uint16_t>(m_nServiceID), kFamilyCodeTable, 1});
    if (packed.empty())
        return false;
    std::string text;
    if (!InflateSized(packed, text))
        return false;
    ParseCodeTable(text, 1);
    return true;
}

void CRegionalServiceBase::LogEmptyCodeTable() const
{
    // Looks at the table held, not at the text just read, so stocks kept from earlier also keep
    // this line away.
    if (m_mapStkInfo.empty())
        // "市场：%s， 码表为空" in GBK.
        RegionalLog(LOG_TYPE_ERROR, Where("OnReceiveCodeTable").c_str(),
                    "\xCA\xD0\xB3\xA1\xA3\xBA%s\xA3\xAC \xC2\xEB\xB1\xED\xCE\xAA\xBF\xD5",
                    m_strLabel.c_str());
}

// The older service: the table (kind 1) announces itself and reads the
// changes after it; a new version of the changes (kind 2) drops the stocks
// they added before.
void CRegionalServiceBase::OnReceiveCodeTableOlder(std::int32_t kind, const NodeInfo& before,
                                                   const NodeInfo& after)
{
    const auto svc = static_cast<std::uint16_t>(m_nServiceID);
    const NodePath second{svc, kFamilyCodeTable, 2};
    if (kind == 1) {
        // The announcement comes before the parsing here, so the loaded flag and the download page
        // do not wait for the table to unpack.
        AnnounceCodeTable();
        if (!ParsePackedCodeTable())
            return;
        const std::string changes = ReadNode(second);
        if (changes.empty())
            return;
        ParseCodeTable(changes, 2);
        LogEmptyCodeTable();
    } else if (kind == 2) {
        if (before.version != after.version && !m_mapStkInfo.empty()) {
            for (auto it = m_mapStkInfo.begin(); it != m_mapStkInfo.end();) {
                // Keys above 0xFFFF have a market part other than 0, and the older service takes
                // exactly these for stocks the changes added; the others belong to the table and
                // stay. With an unchanged version nothing is dropped and the node is parsed over
                // what is there. The label has to be removed first, while the entry still holds
                // it.
                if (it->first > 0xFFFF) {
                    m_mapLabelCode.erase(it->second.label);
                    it = m_mapStkInfo.erase(it);
                } else {
                    ++it;
                }
            }
        }
        ParseCodeTable(ReadNode(second), 2);
    }
}

// The synchronising service: the changes (kind 2) come after the table and
// announce it; a download interrupted by the store's reset goes on, and a
// held watch list is asked for.
void CRegionalServiceBase::OnReceiveCodeTableSync(std::int32_t kind, const NodeInfo&, const NodeInfo&)
{
    const auto svc = static_cast<std::uint16_t>(m_nServiceID);
    if (kind == 1) {
        if (ParsePackedCodeTable())
            LogEmptyCodeTable();
    } else if (kind == 2) {
        ParseCodeTable(ReadNode(NodePath{svc, kFamilyCodeTable, 2}), 2);
        // The order matters: the stocks are parsed, then this sets the loaded flag, and only then
        // is the held watch list released, which HoldTraceUntilCodeTable would otherwise still be
        // free to hold.
        AnnounceCodeTable();
        ResumeDownloadAfterReset(m_pDownloadResume, m_restore, m_bResumeTried);
        ReleaseHeldTrace();
    }
}

bool CRegionalServiceBase::HoldTraceUntilCodeTable()
{
    // Holds a list only if the service was restored, its table has not come and there is something
    // to hold. True tells the caller that the list has been taken over and waits, with its value,
    // for ReleaseHeldTrace.
    if (m_restore != 1 || m_bCodeTableLoaded != 0 || m_vecTrace.empty())
        return false;
    m_vecHeldTrace = std::move(m_vecTrace);
    // A moved-from vector is valid but its content is not specified; clear() makes it surely
    // empty.
    m_vecTrace.clear();
    m_nHeldTraceValue = m_nTraceValue;
    RegionalLog(LOG_TYPE_LOG, "CTWServiceSync::RequestTrace",
                "market %s: the restored watch list of %zu stocks waits for the code table\r\n",
                m_strLabel.c_str(), m_vecHeldTrace.size());
    return true;
}

void CRegionalServiceBase::ReleaseHeldTrace()
{
    if (m_vecHeldTrace.empty())
        return;
    // Taken into a local and the member emptied before SetTraceList runs, so that a list held
    // again during that call would not be wiped out afterwards.
    std::vector<std::int32_t> held = std::move(m_vecHeldTrace);
    m_vecHeldTrace.clear();
    if (!m_vecTraceNew.empty())
        return; // the host's newer list goes out instead
    SetTraceList(held, m_nHeldTraceValue);
}

void CRegionalServiceBase::ParseCodeTable(std::string_view text, std::int32_t kind)
{
    const std::string whereText = Where("ParseCodeTable");
    const char* where = whereText.c_str();
    const bool older = m_traits.olderCodeTable;
    const bool tracked =
        !older && Context().settings->IsTrackSpot(static_cast<std::uint16_t>(m_nServiceID), std::string());
    int logged = 0;
    // Silent for the older service. Otherwise the first kMaxLinesLogged bad lines are written, at
    // most 200 bytes of each, with the length passed along because a string_view need not end in a
    // null. The next bad line brings only the closing message, and those after it nothing.
    auto logBad = [&](const char* format, std::string_view line) {
        if (older)
            return;
        if (logged < kMaxLinesLogged)
            RegionalLog(LOG_TYPE_ERROR, where, format, kind,
                        static_cast<int>(std::min<std::size_t>(line.size(), 200)), line.data());
        else if (logged == kMaxLinesLogged)
            RegionalLog(LOG_TYPE_ERROR, where, "code table %d: further bad lines are not logged", kind);
        ++logged;
    };

    RegionalStreams::ForEachCodeTableLine(text, older, [&](const RegionalStreams::CodeTableLine& split) {
        const std::string_view line = split.text;
        if (line[0] == '/') {
            logBad("code table %d exception, strData = %.*s\r\n", line);
            return;
        }
        if (!older && line.size() <= 8) {
            logBad("code table %d exception, strData = %.*s\r\n", line);
            return;
        }
        const char letter = split.letter;
        const std::int64_t number = split.number;
        const std::int32_t key = split.key;
        // A key holds the market in its upper 16 bits and the stock's code in the lower ones:
        // 65546 is market 1, code 10. ResolveMainIndex builds node paths from the same two halves.
        if (number < 0 || (key >> 16) > kMaxMarket) {
            logBad("code table %d: stock number outside the markets, line = %.*s\r\n", line);
            return;
        }

        if (older && letter == 'D') {
            // The older service deletes by key alone and does not read the fields. The
            // synchronising one reads them first and deletes at the end, because it has to record
            // the label.
            if (auto found = m_mapStkInfo.find(key); found != m_mapStkInfo.end()) {
                m_mapLabelCode.erase(found->second.label);
                m_mapStkInfo.erase(found);
            }
            return;
        }

        // Finds the stock or makes an empty entry. Fields the line does not name keep their
        // values, so a change may bring a new name alone. The reference stays good while other
        // stocks are added, since a map does not move its entries.
        StkInfo& info = EntryAtEnd(m_mapStkInfo, key);
        std::string lineLabel;
        bool abandoned = false;
        std::string_view fields = split.fields;
        while (true) {
            const std::size_t tab = fields.find('\t');
            const std::string_view field = fields.substr(0, tab);
            const std::size_t equal = field.find('=');
            // A field without a tag is passed over by the older service, which reads on; the
            // synchronising one gives up the whole line.
            if (equal == std::string_view::npos || equal == 0) {
                if (!older) {
                    logBad("code table %d exception, strLine = %.*s\r\n", line);
                    abandoned = true;
                    break;
                }
            } else {
                // A field is tag=value: "48=2330" sets the label to 2330, 55 sets the name and 60
                // the prefix, which the older service does not take. Other tags are ignored.
                const std::int64_t tag = LeadingInteger(field.substr(0, equal));
                const std::string_view value = field.substr(equal + 1);
                if (tag == 48) {
                    info.label = Cut(value, StkInfo::kMaxLabel);
                    lineLabel = info.label;
                } else if (tag == 55) {
                    std::string name(value);
                    // ASCII reads the same in both charsets: only other names are converted.
                    const bool ascii = std::all_of(name.begin(), name.end(), [](char c) {
                        return static_cast<unsigned char>(c) < 0x80;
                    });
                    // Only the two crossed pairs of language and charset are converted; with any
                    // other pair the bytes stay as they came. The charset is the one the market
                    // definition gave, so names parsed before it arrived are not converted by it.
                    if (!ascii && m_strLanguage == "CHT" && m_strCharset == "GB2312")
                        name = GbkToBig5(name);
                    else if (!ascii && m_strLanguage == "CHS" && m_strCharset == "BIG5")
                        name = Big5ToGbk(name);
                    info.name = Cut(name, StkInfo::kMaxName);
                } else if (tag == 60 && !older && !value.empty()) {
                    info.prefix = Cut(value, StkInfo::kMaxPrefix);
                }
            }
            if (tab == std::string_view::npos)
                break;
            fields.remove_prefix(tab + 1);
        }
        if (abandoned) {
            // Without code and label the entry is one just made for this line, so it goes again. A
            // stock known before stays, with whatever was read ahead of the bad field.
            if (info.code == 0 && info.label.empty())
                m_mapStkInfo.erase(key);
            return;
        }
        if (tracked)
            // "CODETABLE:　ADD lab=%s, name=%s, code=%d\r\n" in GBK.
            RegionalLog(LOG_TYPE_LOG, where,
                        "CODETABLE:\xA1\xA1"
                        "ADD lab=%s, name=%s, code=%d\r\n",
                        info.label.c_str(), info.name.c_str(), key);
        info.code = key;
        EntryAtEnd(m_mapLabelCode, info.label) = key;
        if (!older && letter == 'D') {
            if (tracked)
                // "CODETABLE:　DELETE lab=%s, name=%s, code=%d\r\n" in GBK.
                RegionalLog(LOG_TYPE_LOG, where,
                            "CODETABLE:\xA1\xA1"
                            "DELETE lab=%s, name=%s, code=%d\r\n",
                            info.label.c_str(), info.name.c_str(), key);
            // SendDeletedStocks reports this set; a later line that brings the label without the
            // letter D takes it out again.
            m_setDeletedStocks.insert(lineLabel);
            m_mapLabelCode.erase(info.label);
            // Erased last: `info` refers into this very entry, and its label is still needed for
            // the log and for m_mapLabelCode.
            m_mapStkInfo.erase(key);
        } else if (!older) {
            m_setDeletedStocks.erase(lineLabel);
        }
    });
}

// ---- stock references --------------------------------------------------------------------

void CRegionalServiceBase::OnReceiveStkRef(std::int32_t kind, const NodeInfo& before, const NodeInfo& after)
{
    (this->*m_traits.onStkRef)(kind, before, after);
}

// The older service: the references (kind 1) read their changes after them; a
// new version of the changes (kind 2) drops the references they added before
// and sends the lists.
void CRegionalServiceBase::OnReceiveStkRefOlder(std::int32_t kind, const NodeInfo& before,
                                                const NodeInfo& after)
{
    const auto svc = static_cast<std::uint16_t>(m_nServiceID);
    const NodePath second{svc, kFamilyStkRef, 2};
    if (kind == 1) {
        const std::string packed = ReadNode(NodePath{svc, kFamilyStkRef, 1});
        std::string records;
        if (!packed.empty() && InflateSized(packed, records))
            ParseStkRef(records);
        const std::string changes = ReadNode(second);
        if (changes.empty())
            return;
        ParseStkRef(changes);
    } else if (kind == 2) {
        // The same border as in the code table: with a new version the references above 0xFFFF go,
        // the others stay until a record replaces them.
        if (before.version != after.version && !m_mapStkRef.empty())
            std::erase_if(m_mapStkRef, [](const auto& entry) { return entry.first > 0xFFFF; });
        ParseStkRef(ReadNode(second));
        SendRefStockList();
        // Needs the references just parsed, since each entry takes its base time and decimals from
        // them.
        BuildTradeTimes();
        SendStkInfoEx2({});
        SendStkRef({});
    } else {
        return;
    }
    ResolveMainIndex();
}

// The synchronising service: the references (kind 1) start over; the changes
// (kind 2) send the lists, the changed references and the deleted stocks.
void CRegionalServiceBase::OnReceiveStkRefSync(std::int32_t kind, const NodeInfo&, const NodeInfo&)
{
    const auto svc = static_cast<std::uint16_t>(m_nServiceID);
    if (kind == 1) {
        // Emptied before the node is read, so an empty node leaves no references. With the map
        // empty, every record accepted from the node counts as new and enters m_setChangedRef.
        m_mapStkRef.clear();
        const std::string data = ReadNode(NodePath{svc, kFamilyStkRef, 1});
        if (data.empty())
            return;
        ParseStkRef(data);
    } else if (kind == 2) {
        ParseStkRef(ReadNode(NodePath{svc, kFamilyStkRef, 2}));
        SendRefStockList();
        BuildTradeTimes();
        SendStkInfoEx2({});
        // The set has been gathering since it was last cleared, so the references of kind 1 go out
        // here together with the changes. It must not be cleared before this.
        SendStkRef(std::vector<std::int32_t>(m_setChangedRef.begin(), m_setChangedRef.end()));
        SendDeletedStocks();
        m_setChangedRef.clear();
    } else {
        return;
    }
    ResolveMainIndex();
}

void CRegionalServiceBase::ResolveMainIndex()
{
    // The label comes from the definition and its code from the code table, so the search may fail
    // now and succeed at a later call. Once found, the code stays.
    if (m_nMainIndex == 0 && !m_strMainIndexLabel.empty()) {
        if (auto found = m_mapLabelCode.find(m_strMainIndexLabel); found != m_mapLabelCode.end()) {
            m_nMainIndex = found->second;
            if (m_traits.logsDropped)
                // "主指数Code: %d\r\n" in GBK.
                RegionalLog(LOG_TYPE_LOG, "CTWServiceSync::OnReceiveStkRef",
                            "\xD6\xF7\xD6\xB8\xCA\xFD"
                            "Code: %d\r\n",
                            m_nMainIndex);
        }
    }
    // The quote object marks the work below as done: a later call finds it in the map and does not
    // request the nodes again.
    if (m_nMainIndex <= 0 || m_mapStkSnapshot.count(m_nMainIndex) != 0)
        return;
    // Leaves before the object is made, so that a later call, with the real market ready, can
    // still do the rest.
    if (m_traits.underRealPartner && !IsRealMktReady())
        return;
    const std::int32_t levels = m_traits.levelServices ? m_nLevels : 5;
    // The object is in the map before its nodes are requested, because OnReceiveStkBasic drops a
    // node whose key has no object.
    m_mapStkSnapshot[m_nMainIndex] = m_traits.makeQuoteObject(*this, m_nMainIndex, levels);
    const auto svc = static_cast<std::uint16_t>(m_nServiceID);
    // The family carries the market, the next part of the path the code: 65546 leads to family
    // 0x7001 and code 10. Five levels use type 1, any other number type 10.
    const auto family = static_cast<std::uint16_t>(kFamilyStock + (m_nMainIndex >> 16));
    const auto code = static_cast<std::uint16_t>(m_nMainIndex & 0xFFFF);
    const auto type = static_cast<std::uint16_t>(levels == 5 ? 1 : 10);
    const NodePath update{svc, family, code, type, 2};
    const NodePath basic{svc, family, code, type, 1};
    // Each stored node is deleted before it is requested, so that what an earlier run left behind
    // is not taken for the answer.
    Store().delData(update);
    RequestNode(update, 0, 0, 1);
    Store().delData(basic);
    RequestNode(basic, 0, 0, 0);
}

void CRegionalServiceBase::ParseStkRef(std::string_view data)
{
    const std::string whereText = Where("ParseStkRef");
    const char* where = whereText.c_str();
    const bool older = m_traits.olderReferences;
    const bool logs = m_traits.logsDropped;
    int logged = 0;
    RegionalStreams::ForEachStkRef(data, [&](const RegionalStreams::StkRefRecord& record) {
        const std::int32_t key = record.key;
        const std::int32_t date = record.date;
        const std::uint32_t closeWord = record.close;
        const std::uint32_t price1 = record.price1;
        const std::uint32_t price2 = record.price2;
        const std::int64_t quantity1 = record.quantity1;
        const std::int32_t quantity2 = record.quantity2;
        if (date == 0)
            return;
        // The low three bytes carry the digits of the closing price, as the top byte is its
        // exponent; the older service passes over a record whose digits are all zero.
        if (older && (closeWord & 0x00FFFFFF) == 0)
            return;
        // Stock, label and rule build on each other: the table gives the label, the label finds
        // the rule, the rule holds the time zone for the base time. A record that lacks one of
        // them is dropped and not kept for later, so definition and table have to be parsed before
        // the references.
        auto stock = m_mapStkInfo.find(key);
        if (stock == m_mapStkInfo.end()) {
            // Both kinds of dropped record share this count, so one call writes at most
            // kMaxLinesLogged lines for the two together.
            if (logs && logged++ < kMaxLinesLogged)
                RegionalLog(LOG_TYPE_ERROR, where, "codetable not found. market=%d; id=%d; ", m_nServiceID,
                            key);
            return;
        }
        const OpenCloseEntry* rule = FindOpenCloseEntry(stock->second.label);
        if (!rule) {
            if (logs && logged++ < kMaxLinesLogged)
                RegionalLog(LOG_TYPE_LOG, where, "openclose not found. market=%d; label=%s; ", m_nServiceID,
                            stock->second.label.c_str());
            return;
        }
        StkRefEntry entry;
        // The second to which ConvertQuote adds a quote's time of day. It depends on the stock's
        // rule, so two stocks with the same date can have different base times.
        entry.baseTime = GetMKZeroTime(date, rule->timeZone, rule->dstRule);
        entry.openingTime = rule->ClearTime();
        PackedDecimal close{closeWord}, first{price1}, second{price2};
        entry.lastClose = PackedDecimal::ToFloat(&close);
        entry.high = PackedDecimal::ToFloat(&first);
        entry.low = PackedDecimal::ToFloat(&second);
        entry.volume = static_cast<float>(quantity1);
        entry.amount = static_cast<float>(quantity2);
        entry.decimals = PriceDecimals(closeWord);
        if (older && (m_nServiceID == 5 || m_nServiceID == 6))
            entry.decimals = 2;

        auto stored = m_mapStkRef.find(key);
        // A changed base time means the reference has moved to another date or zone, so the stock
        // loses its mark in m_setTickRequested. The synchronising service also resets the last
        // volumes of all quote objects, not only of this stock.
        if (stored != m_mapStkRef.end() && stored->second.baseTime != entry.baseTime) {
            m_setTickRequested.erase(key);
            if (!older) {
                for (auto& [objectKey, object] : m_mapStkSnapshot) {
                    // The main index keeps its entry in m_mapLastVolume, while the volume inside
                    // its object is reset like the others.
                    if (objectKey != m_nMainIndex)
                        m_mapLastVolume[objectKey] = -1.0f;
                    if (object)
                        object->m_fLastVolume = 0;
                }
            }
        }
        // The older service stores each record and marks it changed without comparing; the other
        // compares below, except for a stock it has no reference of.
        if (older || stored == m_mapStkRef.end()) {
            m_mapStkRef[key] = entry;
            m_setChangedRef.insert(key);
            return;
        }
        const StkRefEntry& old = stored->second;
        // A difference of up to 1e-6 counts as equal, so a record that merely repeats the stored
        // one does not enter m_setChangedRef and is not sent again.
        auto differs = [](double a, double b) { return std::fabs(a - b) > 1e-6; };
        if (old.baseTime != entry.baseTime || old.openingTime != entry.openingTime ||
            old.decimals != entry.decimals || differs(old.lastClose, entry.lastClose) ||
            differs(old.high, entry.high) || differs(old.low, entry.low) ||
            differs(old.volume, entry.volume) || differs(old.amount, entry.amount)) {
            stored->second = entry;
            m_setChangedRef.insert(key);
        }
    });
}

void CRegionalServiceBase::BuildTradeTimes()
{
    for (const auto& [key, info] : m_mapStkInfo) {
        auto reference = m_mapStkRef.find(key);
        if (reference == m_mapStkRef.end())
            continue;
        const OpenCloseEntry* rule = FindOpenCloseEntry(info.label);
        if (!rule)
            continue;
        // A bare ".+" mask without a daylight-saving rule fits every label that is not empty and
        // says little about the stock. Only the service named in the traits takes its hours from
        // it; for any other, this pass writes no entry for the stock.
        if (m_nServiceID != m_traits.catchAllRuleService && rule->key == ".+" && rule->dstRule == 0)
            continue;
        StkTradeTimeEntry entry;
        entry.tradeTimeFlag = -1;
        entry.decimals = reference->second.decimals;
        entry.timeZone = rule->timeZone;
        // The day is judged by the local date of the reference's base time. With the USA rule, a
        // time zone of -5 becomes -4 for a date in July and stays -5 in January.
        if (rule->dstRule != 0 &&
            CDstCalendar::GetInstance().IsInDst(rule->dstRule, LocalDate(reference->second.baseTime)))
            entry.timeZone += 1;
        // Periods beyond kMaxPeriods are dropped, as the entry has no room for them; periodCount
        // then gives the shortened number.
        const std::size_t count = std::min(rule->periods.size(), StkTradeTimeEntry::kMaxPeriods);
        entry.periodCount = static_cast<std::int32_t>(count);
        for (std::size_t i = 0; i < count; ++i) {
            entry.periods[i].start = static_cast<std::uint16_t>(rule->periods[i].first);
            entry.periods[i].end = static_cast<std::uint16_t>(rule->periods[i].second);
        }
        m_mapStkTradeTime[key] = entry;
    }
}

namespace {

// A state of the market as an XML frame, to `target` (a slot, or -1 every peer).
void SendXmlFrame(SessionContext& context, std::int32_t subType, const pugi::xml_document& document,
                  int target)
{
    // The text is finished before the frame is begun, because BeginFrame takes its size. The whole
    // document counts as one record.
    XmlWriter writer;
    document.save(writer, "", pugi::format_raw | pugi::format_no_declaration, pugi::encoding_latin1);
    std::string& frame = HostPayload::BeginFrame(kHostFrameRecords, subType, writer.text.size());
    HostPayload::SetFrameCount(frame, 1);
    frame += writer.text;
    HostPayload::SendFrame(context, frame, HostPost::State(), target);
}

} // namespace

void CRegionalServiceBase::ResendStates(int target)
{
    // The lists are sent only when there are stocks to name. What follows depends on the marks set
    // when something was sent, so a peer gets again what went out before and nothing beyond it.
    if (!m_mapStkInfo.empty()) {
        SendRefStockList(target);
        SendStkInfoEx2({}, target);
        CBaseService::ResendStates(target); // the references
        SendDeletedStocks(target);
        SendMktFinance(target);
    }
    // The market's texts, the agents' lists and the stocks' type-4 nodes it
    // sent, as the store holds them now.
    if (m_b710DSent)
        Send710D(target);
    if (m_b7133Sent)
        Send7133(ReadNode(NodePath{static_cast<std::uint16_t>(m_nServiceID), 0x7133}), target);
    for (const std::uint16_t agent : m_setAgentListsSent)
        SendAgentStockList(agent, target);
    for (const std::int32_t key : m_setType4Sent)
        SendStkType4(key, target);
}

void CRegionalServiceBase::SendRefStockList(int target)
{
    pugi::xml_document document;
    auto market = document.append_child("Market");
    market.append_attribute("Label") = m_strLabel.c_str();
    for (const auto& [key, reference] : m_mapStkRef) {
        auto stock = m_mapStkInfo.find(key);
        // A reference whose stock has left the code table has no label to send, so it is passed
        // over.
        if (stock == m_mapStkInfo.end())
            continue;
        market.append_child("Stock").text() = stock->second.label.c_str();
    }
    SendXmlFrame(Context(), kSubTypeRefStockList, document, target);
}

void CRegionalServiceBase::SendDeletedStocks(int target)
{
    pugi::xml_document document;
    auto market = document.append_child("Market");
    market.append_attribute("nam ") = m_strLabel.c_str();
    // Sending does not empty the set, so each frame names every stock still marked as deleted, and
    // a peer that joins later can be given the full list by ResendStates.
    for (const auto& label : m_setDeletedStocks)
        market.append_child("item").text() = label.c_str();
    SendXmlFrame(Context(), kSubTypeDeletedStocks, document, target);
}

// ---- whole-market snapshots ----------------------------------------------------------------

void CRegionalServiceBase::OnReceiveMktSnapshot(std::int32_t kind)
{
    // The two nodes may come in either order, so each arrival is kept as a flag. Updates are
    // applied only to a loaded basic state; one that comes before the basic node leaves just its
    // flag.
    if (kind == 1) {
        m_bBasicArrived = 1;
        SendAllMktSnapshot();
    } else if (kind == 2) {
        m_bUpdateSeen = 1;
        if (m_bBasicLoaded)
            GetMktUpdateSnapshot();
        else if (m_bBasicArrived)
            SendAllMktSnapshot(); // the basic node came before any update: load it now
    }
}

bool CRegionalServiceBase::DecodeMarketNode(std::string_view data, std::string& entries, const char* where,
                                            bool basic)
{
    // The data is packed twice: it is inflated first and its runs of zeros are restored after
    // that. `entries` is written only when both steps succeed and something came out, so on false
    // the caller's text is as it was.
    std::string inflated;
    if (!InflateSized(data, inflated)) {
        if (m_traits.logsDropped) {
            // The first 4 bytes give the unpacked size, which the line reports beside the number
            // of bytes that follow. Data shorter than that gives 0 for both, so nothing is read
            // past its end.
            const int size = static_cast<int>(data.size() >= 4 ? data.size() - 4 : 0);
            const int source = data.size() >= 4 ? ByteReader(data).I32() : 0;
            if (basic)
                RegionalLog(LOG_TYPE_ERROR, where,
                            "UnZipData failed. market=%d; seq=%d; nodedatasize=%d; sourcesize=%d;",
                            m_nServiceID, m_nLastUpdateSeq, size, source);
            else
                RegionalLog(LOG_TYPE_ERROR, where,
                            "UnZipData failed. market=%d; seq=%d; size=%d; sourcesize=%d;", m_nServiceID,
                            m_nLastUpdateSeq, size + 12, source);
        }
        return false;
    }
    auto decoded = NS_COMPRESS::UnZeroCompress(inflated);
    if (!decoded || decoded->empty()) {
        if (m_traits.logsDropped)
            RegionalLog(LOG_TYPE_ERROR, where, "UnZeroCompress data is empty. market=%d; seq=%d; size=%d;",
                        m_nServiceID, m_nLastUpdateSeq, static_cast<int>(inflated.size()));
        return false;
    }
    entries = std::move(*decoded);
    return true;
}

void CRegionalServiceBase::LogNotFoundOnce(std::int32_t key, const char* format, const char* where,
                                           const std::string& label)
{
    // One mark per stock serves all messages, so a stock named for a missing reference is not
    // named again for a missing rule. GetMktBasicSnapshot empties the set, and each basic load may
    // name it once more.
    if (!m_traits.logsDropped || !m_setNotFoundLogged.insert(key).second)
        return;
    // The level hangs on the wording: a format that begins with "ref" goes out as a plain log
    // line, any other as an error. Rewording a message can therefore change its level.
    RegionalLog(std::strncmp(format, "ref", 3) == 0 ? LOG_TYPE_LOG : LOG_TYPE_ERROR, where, format,
                m_nServiceID, m_nLastUpdateSeq, label.c_str());
}

bool CRegionalServiceBase::ConvertQuote(std::int32_t key, const std::string& label,
                                        const RegionalStkSnapshotRecord& record, const StkRefEntry& reference,
                                        MktSnapshotEntry& out, const char* where)
{
    const std::span<const std::uint8_t> bytes(record.bytes);
    std::int32_t total = 1, level = 1;
    GetVolumeUnit(key, total, level);
    // Starts from an empty entry, so levels beyond the counts in the record keep their default
    // values and nothing of an earlier quote shows through.
    out = MktSnapshotEntry{};
    // The time is hhmmss written as one number: 133015 gives 13, 30 and 15.
    const std::int32_t t = I32(bytes, RegionalRecord::kTime);
    const std::int32_t hour = t / 10000, minute = (t % 10000) / 100, second = t % 100;
    if (hour > 23 || minute > 59 || second > 59 || t < 0) {
        if (!m_traits.logsDropped)
            RegionalLog(LOG_TYPE_ERROR, where, "time error: nTimeStamp=%d; Mkt:%d; StkLabel:%s", t,
                        m_nServiceID, label.c_str());
        else if (std::strstr(where, "Basic"))
            RegionalLog(LOG_TYPE_ERROR, where, "time error. stamp=%d; market=%d; seq=%d; label:%s", t,
                        m_nServiceID, m_nLastUpdateSeq, label.c_str());
        else
            RegionalLog(LOG_TYPE_ERROR, where, "time error. stamp=%d; market=%d; seq=%d; label=%s", t,
                        m_nServiceID, m_nLastUpdateSeq, label.c_str());
    }
    std::int64_t time = std::int64_t{reference.baseTime} + hour * 3600 + minute * 60 + second;
    // The only ground for answering false: without a rule it cannot be told whether the session
    // runs past midnight.
    const OpenCloseEntry* rule = FindOpenCloseEntry(label);
    if (!rule) {
        LogNotFoundOnce(key, "openclose not found.market=%d; seq=%d; label=%s", where, label);
        return false;
    }
    // ClearTime() is hhmm and t is hhmmss, hence the factor 100. When clearing is not before the
    // close, the session crosses midnight and a time before clearing belongs to the next day. With
    // clearing at 2000 and close at 500, t = 13000 (01:30:00) is below 200000 and gets a day more;
    // t = 210000 does not.
    if (rule->ClearTime() >= rule->closeTime && t < rule->ClearTime() * 100)
        time += 86400;
    out.time = static_cast<std::int32_t>(time);
    out.lastClose = reference.lastClose;
    out.open = Price(bytes, RegionalRecord::kOpen);
    out.high = Price(bytes, RegionalRecord::kHigh);
    out.low = Price(bytes, RegionalRecord::kLow);
    out.newPrice = Price(bytes, RegionalRecord::kNewPrice);
    // The division is done in whole numbers before the conversion to double, so a rest is cut off:
    // 250 with a divisor of 100 gives 2.
    out.volume = static_cast<double>(I64(bytes, RegionalRecord::kVolume) / total);
    out.amount = static_cast<double>(I64(bytes, RegionalRecord::kAmount));
    out.tag_C = I32(bytes, RegionalRecord::kTagC);
    out.tag_J = Price(bytes, RegionalRecord::kTagJ);
    using R = RegionalStkSnapshotRecord;
    // The counts come from the received record and are used as loop limits, so they are first
    // brought into 0 to kDepth; otherwise the loops would run past the price and volume arrays.
    const int bids = std::clamp(I32(bytes, R::kBidCount), 0, R::kDepth);
    const int asks = std::clamp(I32(bytes, R::kAskCount), 0, R::kDepth);
    for (int i = 0; i < bids; ++i) {
        // Each level takes 8 bytes, a price word and then the volume at offset 4: level 2 begins
        // 16 bytes after the first.
        const std::size_t at = R::kBidLevels + 8 * static_cast<std::size_t>(i);
        out.bidPrice[static_cast<std::size_t>(i)] = Price(bytes, at);
        out.bidVolume[static_cast<std::size_t>(i)] = I32(bytes, at + 4) / level;
    }
    for (int i = 0; i < asks; ++i) {
        const std::size_t at = R::kAskLevels + 8 * static_cast<std::size_t>(i);
        out.askPrice[static_cast<std::size_t>(i)] = Price(bytes, at);
        out.askVolume[static_cast<std::size_t>(i)] = I32(bytes, at + 4) / level;
    }
    return true;
}

void CRegionalServiceBase::RaiseDecimals(std::int32_t, const RegionalStkSnapshotRecord& record,
                                         StkRefEntry& reference)
{
    if (m_nServiceID < 20 || m_nServiceID > 32)
        return;
    // The count only ever rises: with 2 decimals held, a price with 3 lifts it to 3, and a later
    // one with 1 leaves it there. The caller passes the entry of m_mapStkRef itself, so the new
    // count holds until that reference is replaced.
    const std::int32_t d = PriceDecimals(U32(record.bytes, RegionalRecord::kNewPrice));
    if (reference.decimals < d)
        reference.decimals = d;
}

void CRegionalServiceBase::GetMktBasicSnapshot()
{
    const std::string whereText = Where("GetMktBasicSnapshot");
    const char* where = whereText.c_str();
    NodeInfo info{};
    const std::string data =
        ReadNode(NodePath{static_cast<std::uint16_t>(m_nServiceID), kFamilySnapshot, 1}, &info);
    // These two fix the point from which updates go on: GetMktUpdateSnapshot accepts only this
    // version and, as its first new node, the sequence number after this one.
    m_nBasicVersion = info.version;
    m_nLastUpdateSeq = info.sequence;
    m_setNotFoundLogged.clear();
    std::string entries;
    if (data.empty() || !DecodeMarketNode(data, entries, where, true)) {
        // The raw records are the base that updates are XORed onto. Without a readable basic node
        // the old ones must not stay, or the next update would be mixed with the wrong base.
        m_mapRawQuote.clear();
        return;
    }
    // The last load's records are overwritten in place as this load passes
    // their keys; those it passes without a record of its own go.
    auto previous = m_mapRawQuote.begin();

    using R = RegionalStkSnapshotRecord;
    auto nextStock = m_mapStkInfo.end();
    auto nextReference = m_mapStkRef.end();
    // The whole decoded data: 8-byte entries make it no multiple of 140.
    RegionalStreams::WalkBasicEntries(entries, [&](std::int32_t key, const std::uint8_t* bytes) {
        // An entry that comes without a record body has nothing to convert.
        if (!bytes)
            return;
        R record;
        std::memcpy(record.bytes.data(), bytes, R::kSize);
        const auto stock = FindRising(m_mapStkInfo, nextStock, key);
        const std::string& label = stock != m_mapStkInfo.end() ? stock->second.label : LabelOf(key);
        auto reference = FindRising(m_mapStkRef, nextReference, key);
        if (reference == m_mapStkRef.end()) {
            LogNotFoundOnce(key, "ref not found. market=%d; seq=%d; label=%s; ", where, label);
            return;
        }
        // The levels are chained by XOR inside the record. The chain has to be undone before
        // ConvertQuote reads the prices, and before the record is stored, since updates refer to
        // the decoded form.
        DecodeLevelXorChain(record);
        MktSnapshotEntry entry;
        if (!ConvertQuote(key, label, record, reference->second, entry, where))
            return;
        // The stream holds the stocks in rising order: each goes to the end.
        AssignAtEnd(m_mapSnapshot, key, entry);
        // Reached only by a record that was converted. A stock without a reference or a rule is
        // not stored, so its record of the last load is swept away too.
        AssignSweeping(m_mapRawQuote, previous, key, record);
        RaiseDecimals(key, record, reference->second);
    });
    // Removes the old records the sweep did not come to, those with keys above the last one
    // stored.
    m_mapRawQuote.erase(previous, m_mapRawQuote.end());
}

void CRegionalServiceBase::GetMktUpdateSnapshot()
{
    const std::string whereText = Where("GetMktUpdateSnapshot");
    const char* where = whereText.c_str();
    const bool perNode = m_traits.updatesPerNode;
    const NodePath path{static_cast<std::uint16_t>(m_nServiceID), kFamilySnapshot, 2};
    NodeInfo reader{};
    Store().getSequence(Store().GetNode(path), reader);
    // The reader takes the node's state from the store, and its sequence is then set back to the
    // last one applied, so that reading goes on from there and not from the newest.
    reader.sequence = m_nLastUpdateSeq;

    // Several nodes may change the same stock. `listed` lets it into sendList once, and as
    // m_mapSnapshot is overwritten each time, it holds the last state by the time of the one
    // sending after the loop.
    std::vector<std::int32_t> sendList;
    std::set<std::int32_t> listed;
    using R = RegionalStkSnapshotRecord;
    // The loop normally ends when the store answers 2; the count only keeps it finite.
    for (int guard = 0; guard < 1'000'000; ++guard) {
        std::string data;
        const int answer = Store().getDataByPath(path, reader, data, -1, 0);
        // With another version the raw records held belong to a different series, and an XOR onto
        // them would give meaningless quotes. Both nodes are therefore asked for anew.
        if (reader.version != m_nBasicVersion) {
            ResynchroniseSnapshots();
            return;
        }
        // Compared as unsigned, so that numbers above 2147483647 still count upwards. After 7, a
        // node with 8 is applied, one with 9 shows that an update is missing and starts over, and
        // one with 7 or less brings nothing new.
        if (static_cast<std::uint32_t>(reader.sequence) > static_cast<std::uint32_t>(m_nLastUpdateSeq)) {
            if (static_cast<std::uint32_t>(reader.sequence) !=
                static_cast<std::uint32_t>(m_nLastUpdateSeq) + 1) {
                ResynchroniseSnapshots();
                return;
            }
            m_nLastUpdateSeq = reader.sequence;
            std::string entries;
            if (!data.empty()) {
                if (!DecodeMarketNode(data, entries, where, false))
                    return;
                std::vector<std::int32_t> deliveryList;
                RegionalStreams::WalkUpdateEntries(entries, [&](std::int32_t key, const std::uint8_t* bytes) {
                    const std::string& label = LabelOf(key);
                    if (!perNode && label.empty())
                        return;
                    R body;
                    std::memcpy(body.bytes.data(), bytes, R::kSize);
                    auto raw = m_mapRawQuote.find(key);
                    // With a raw record held, the update is the difference to it: a held byte 0x12
                    // and a received 0x03 give 0x11. Without one the record stands alone, and only
                    // its own chain of levels is undone.
                    if (raw != m_mapRawQuote.end())
                        XorBlock(static_cast<int>(R::kSize), raw->second.bytes.data(), body.bytes.data());
                    else
                        DecodeLevelXorChain(body);
                    // Stored before the reference is looked up, so a stock without a reference
                    // still has its base for the next update. With updates per node the record is
                    // stored only after that check.
                    if (!perNode)
                        m_mapRawQuote[key] = body;
                    auto reference = m_mapStkRef.find(key);
                    if (reference == m_mapStkRef.end()) {
                        LogNotFoundOnce(key, "ref not found. market=%d; seq=%d; label=%s; ", where, label);
                        return;
                    }
                    if (perNode)
                        m_mapRawQuote[key] = body;
                    MktSnapshotEntry entry;
                    if (!ConvertQuote(key, label, body, reference->second, entry, where))
                        return;
                    m_mapSnapshot[key] = entry;
                    if (perNode)
                        deliveryList.push_back(key);
                    else if (listed.insert(key).second)
                        sendList.push_back(key);
                    RaiseDecimals(key, body, reference->second);
                });
                // Sent inside the loop: the changes of one node go out before the next node is
                // applied, so states in between reach the host as well.
                if (perNode)
                    SendMktSnapshot(deliveryList, false);
            }
        }
        if (answer == 2)
            break;
    }
    if (!perNode)
        SendMktSnapshot(sendList, false);
}

void CRegionalServiceBase::ResynchroniseSnapshots()
{
    // The flags fall first, so an update that arrives from now on is not applied to the old state;
    // it waits until a basic node has come and been loaded again.
    m_bBasicLoaded = 0;
    m_bUpdateSeen = 0;
    m_bBasicArrived = 0;
    const auto own = static_cast<std::uint16_t>(m_nServiceID);
    const auto target = static_cast<std::uint16_t>(SnapshotRequestId());
    Store().delData(NodePath{own, kFamilySnapshot, 2});
    RequestNode(NodePath{target, kFamilySnapshot, 2}, 0, 0, 1);
    Store().delData(NodePath{own, kFamilySnapshot, 1});
    RequestNode(NodePath{target, kFamilySnapshot, 1}, 0, 0, 0);
}

// ---- per-stock quote nodes ---------------------------------------------------------------

void CRegionalServiceBase::OnReceiveStkBasic(std::int32_t sub, std::int32_t key)
{
    auto found = m_mapStkSnapshot.find(key);
    // Nodes of a stock without a quote object are dropped, and a null entry counts as none.
    if (found == m_mapStkSnapshot.end() || !found->second)
        return;
    CStkSnapshot& object = *found->second;
    if (sub == 1) {
        object.LoadBasicSnapshot();
    } else if (sub == 2) {
        // As for the whole market: an update that comes before the basic state is loaded leaves
        // only its flag on the object.
        object.m_bUpdateSeen = 1;
        if (object.m_bBasicLoaded)
            object.GetUpdateSnapshot();
    }
}

void CRegionalServiceBase::OnReceiveStkSupplement(std::int32_t key, std::int32_t sub)
{
    auto found = m_mapStkSnapshot.find(key);
    if (found == m_mapStkSnapshot.end())
        return;
    // Supplements exist only for CTWStkSnapshot. The cast gives null for an object of another
    // class and for a null pointer as well, so one test covers both.
    auto* object = dynamic_cast<CTWStkSnapshot*>(found->second.get());
    if (!object)
        return;
    if (sub == 1)
        object->LoadSupplement();
    else if (sub == 2)
        object->ApplySupplement();
}
