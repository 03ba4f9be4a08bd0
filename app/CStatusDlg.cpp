/*
 * Shows the service types and their servers as a two-level list, measures how fast each server
 * answers, and turns the page's buttons and menu into calls on its owner. A speed test stops the
 * running types, makes one connection per server in m_links and counts the results in
 * m_book.finished; the first result starts the stopped types again, and a timer ends the test when
 * the count reaches the number of links. Each connection writes its measure into the server's
 * record first and then tells the page, which reads the cell's text from that record. The count
 * also serves as a lock: while it is above 0, no new test begins.
 */
#include "app/CStatusDlg.h"

#include "app/PagePeers.h"
#include "app/ShownText.h"
#include "app/UiText.h"
#include "app/controls/CTreeListCtrl.h"
#include "app/controls/CTreeListHeaderCtrl.h"
#include "foundation/core/ByteReader.h"
#include "foundation/core/Clock.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "session/CServer.h"
#include "session/CServiceType.h"
#include "session/ClientPackets.h"
#include "session/PacketHeader.h"
#include "session/ProductIds.h"
#include "session/SessionTools.h"
#include "settings/CSettingsManager.h"
#include "settings/XmlText.h"

#include <QContextMenuEvent>
#include <QCursor>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <algorithm>
#include <utility>

namespace {

constexpr int kNoServerChosen = -2;
// The divisor of the column shares: a share of 100 in a list 334 pixels wide gives 334 * 100 / 410
// = 81, rounded down.
constexpr int kShareTotal = 410;
// The hello answer's load figure: a uint16 after the 12-byte header.
constexpr std::size_t kLoadOffset = PacketHeaderSize;
// 12 bytes of header and 2 of load make 14. A shorter answer still counts as an answer; only its
// load stays unknown.
constexpr std::size_t kAnswerWithLoad = kLoadOffset + 2;

struct ColumnSpec
{
    const char* key;
    uint32_t format;
};
constexpr ColumnSpec kColumns[4] = {
    {"ListCol1", 0x104144},
    {"ListCol2", 0x104444},
    {"ListCol3", 0x104444},
    {"ListCol4", 0x104144},
};

} // namespace

// ---------------------------------------------------------------------------
// CStatusDlg::CLink

CStatusDlg::CLink::CLink(CStatusDlg& owner, const CServer& server, IClock* clock)
    : CConnector3(clock), m_owner(owner), m_nServerID(server.m_nServerID), m_clock(clock)
{
    SetServer(server.m_strAddress, server.m_nPort, kConnectTimeoutS, 0, 0, 1);
    // Read when the link is made, so a change of the proxy settings takes effect with the links of
    // the next test.
    SetProxy(owner.m_peers.settings->GetProxySettings());
}

CStatusDlg::CLink::~CLink() = default;

std::int64_t CStatusDlg::CLink::Now() const
{
    // Both ends of a measure must come from this one clock, since only differences of its ticks
    // mean anything. A link made without a clock uses the system's.
    return (m_clock ? *m_clock : SystemClock()).TickMs();
}

void CStatusDlg::CLink::OnStart()
{
    LOG_LINE("OnStart()");
}

void CStatusDlg::CLink::OnConnecting()
{
    m_bAnswered = false;
    m_bReached = false;
    m_bHelloSent = false;
    m_nReplyMs = -1;
    m_nLoad = 0;
    // Holds the starting tick for now; OnConnect turns it into the time taken. m_nReplyMs changes
    // its meaning in the same way between the hello and its answer.
    m_nConnectMs = Now();
    m_recv.Clear();
}

void CStatusDlg::CLink::OnConnect()
{
    // Lets OnStop tell a server that was reached and then failed from one that was never reached.
    m_bReached = true;
    m_recv.Clear();
    // From tick to duration: started at 5000 and connected at 5040 leaves 40.
    m_nConnectMs = Now() - m_nConnectMs;
    // The whole-number division picks a block of a hundred ids: a quotient of 7, for example,
    // would cover 700 to 799.
    if (m_nServerID / 100 == CServer::kLocalPartnerQuotient) {
        // The partner library's servers are local: the connect is the measure.
        m_bAnswered = true;
        Stop(1);
        return;
    }
    // The tick at which the hello goes out. OnTick measures its time limit from here, and
    // m_bHelloSent tells it that this value is set.
    m_nReplyMs = Now();
    m_bHelloSent = true;
    const std::string hello = BuildHello();
    Send(hello.data(), static_cast<int>(hello.size()));
}

void CStatusDlg::CLink::OnReceiveData(const char* data, int len)
{
    // Anything that arrives after the answer is ignored; it would otherwise be taken for a second
    // answer and measured against a duration instead of a tick.
    if (m_bAnswered || len <= 0)
        return;
    m_recv.Append(std::string_view(data, static_cast<std::size_t>(len)));
    // One delivery may hold part of a packet or several packets. The splitter keeps an incomplete
    // rest for the next call, and the loop goes on until the hello answer is found or more bytes
    // are needed.
    for (;;) {
        std::string_view packet;
        const auto status = m_recv.Next(packet);
        if (status == PacketSplitter::Status::NeedMore)
            return;
        if (status == PacketSplitter::Status::Error) {
            // A length that frames nothing: the stream cannot be read on, and
            // the server counts as failed.
            LOG_LINE("speed test of server %d: %s; counted as failed", m_nServerID,
                     ReasonForLog(m_recv.ErrorText()).c_str());
            m_nReplyMs = -1;
            // m_bAnswered is still false here, and that is what makes OnStop record the server as
            // failed.
            Stop(1);
            return;
        }
        auto header = PacketHeader::Read(packet);
        if (!header || header->command != CmdHello)
            continue; // another packet: dropped
        m_bAnswered = true;
        // Sent at 5040 and answered at 5100 leaves 60.
        m_nReplyMs = Now() - m_nReplyMs;
        // -1 stands for an answer that carried no load figure; the 0 set in OnConnecting stays
        // when there was no answer at all.
        m_nLoad = -1;
        if (packet.size() >= kAnswerWithLoad) {
            ByteReader reader(packet.substr(kLoadOffset, 2));
            m_nLoad = reader.U16();
        }
        Stop(1);
        return;
    }
}

void CStatusDlg::CLink::OnClose(int state, int socketError)
{
    // The connection was up and ended (the server closed it, or a read or a
    // send failed): the measure ends with it. The connector would connect
    // again, its one attempt counted afresh once a connection was made, and
    // against a server that closes every connection the test would never end.
    // A connect that failed ends at the connector's next check (reason 9).
    if (state < CONNSTATE_RECEIVE)
        return;
    LOG_LINE("speed test of server %d: the connection ended (state %d, error %d); counted as failed",
             m_nServerID, state, socketError);
    m_nReplyMs = -1;
    Stop(1);
}

void CStatusDlg::CLink::OnTick()
{
    // Until the answer comes m_nReplyMs is still the tick of sending, so the difference is the
    // time waited. Without this check, a server that accepts the connection and then stays silent
    // would hold up the end of the whole test.
    if (m_bHelloSent && !m_bAnswered && Now() - m_nReplyMs > kAnswerTimeoutMs) {
        m_nReplyMs = -1;
        Stop(1);
    }
}

void CStatusDlg::CLink::OnStop(int reason)
{
    if (reason == 9)
        m_bAnswered = false;
    // The page is being destroyed: neither its list nor its owner may be called on any more.
    if (m_owner.m_bTearingDown)
        return;
    // Looked up by id instead of through a kept pointer, because the server list may have been
    // replaced since the link was made.
    CServer* server = m_owner.m_peers.settings->FindServer(m_nServerID);
    if (!server)
        return;
    std::int64_t measured = -1;
    // With the hello, the speed is connect plus reply, 40 + 60 = 100 ms in the example above; for
    // a local partner server it is the connect time alone. Without an answer it stays -1.
    if (m_bAnswered)
        measured = m_bHelloSent ? m_nConnectMs + m_nReplyMs : m_nConnectMs;
    // A server reached and then failed is told as the state cell tells it.
    server->SetSpeed(static_cast<std::int32_t>(measured), m_bReached);
    server->m_nLoad = m_nLoad;
    LOG_LINE("\xc1\xac\xbd\xd3\xcb\xd9\xb6\xc8: %d, %s", server->m_nSpeed,
             LogHead(server->m_strServerName).c_str());
    m_owner.OnLinkDone(m_nServerID); // last: the page may delete this link
}

// ---------------------------------------------------------------------------
// CStatusDlg::CMyTimer

void CStatusDlg::CMyTimer::OnTimer()
{
    m_owner.OnSpeedTestTimer();
}

// ---------------------------------------------------------------------------
// CStatusDlg

CStatusDlg::CStatusDlg(Peers peers, QWidget* parent) : QWidget(parent), m_peers(peers)
{
    // Fills the list and starts the first speed test before the constructor returns. The settings
    // and the owner must therefore be set and ready for calls when the page is built.
    OnInitDialog();
}

CStatusDlg::~CStatusDlg()
{
    // The page goes: its connections end without a result, without starting a
    // type again and without writing into the list that goes with the page.
    m_bTearingDown = true;
    m_pTree->SetListener(nullptr);
    m_timer.Stop();
    DeleteLinks();
    delete m_pMenu;
}

std::int32_t CStatusDlg::Product() const
{
    return m_peers.settings->GetProductID();
}

void CStatusDlg::OnInitDialog()
{
    resize(344, 280);
    m_pTree = new CTreeListCtrl(this, IDC_TREE);
    m_pTree->SetListener(this);
    m_pTree->setUpdatesEnabled(false);
    m_pTree->SetStyle(kTreeStyle);
    m_pTree->setGeometry(5, 5, 334, 232);
    const CSettingsManager& settings = *m_peers.settings;
    // A remark the driver cut (a server's refusal) ends in the mark where its
    // cell or its tip stops.
    m_pTree->SetCutMark(CutMark(settings));
    for (const ColumnSpec& column : kColumns)
        m_pTree->InsertColumn(LngText(settings, "StatusDlg", column.key), column.format);
    m_pTree->RecalcLayout();
    SizeColumns();
    m_pTree->setUpdatesEnabled(true);
    m_pTree->GetHorizontalBar()->setValue(m_pTree->GetHorizontalBar()->minimum());

    struct ButtonSpec
    {
        int id;
        const char* caption;
    };
    // The buttons keep the captions of the page's template.
    const ButtonSpec buttons[] = {
        {IDC_START, "启动"},      {IDC_STOP, "停止"},        {IDC_LINK, "测试速度"},
        {IDC_UPDATE, "更新列表"}, {IDC_DEFAULT, "设为缺省"},
    };
    for (const ButtonSpec& entry : buttons) {
        auto* button = new QPushButton(QString::fromUtf8(entry.caption), this);
        m_buttons[entry.id] = button;
        m_buttonOrder.push_back(button);
        connect(button, &QPushButton::clicked, this, [this, id = entry.id] { RunMenuCommand(id); });
    }
    LayOut();

    FillServerList();
    // A count above 0 would make the test started below return without doing anything.
    m_book.finished = 0;
    LOG_LINE("\xb2\xe2\xcb\xd9");
    OnBnClickedBtnlink();
}

void CStatusDlg::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_pTree)
        LayOut();
}

void CStatusDlg::LayOut()
{
    // The list takes the page but for a row of buttons along its bottom.
    const QRect inner = rect().adjusted(kMargin, kMargin, -kMargin, -kMargin);
    // QRect::bottom() is the last row inside the rectangle, not the one after it: from 5 with a
    // height of 270 it gives 274, and the 1 makes it 275, the true edge.
    const int buttonTop = inner.bottom() + 1 - kButtonHeight;
    m_pTree->setGeometry(inner.left(), inner.top(), inner.width(),
                         std::max(0, buttonTop - kButtonGap - inner.top()));
    // Each button as wide as its caption wants, unless the row would leave
    // the page: then all share its width.
    int wanted = 0;
    // All buttons share one width, that of the widest caption but at least kButtonWidth.
    for (QPushButton* button : m_buttonOrder)
        wanted = std::max(wanted, std::max(kButtonWidth, button->sizeHint().width()));
    const int count = static_cast<int>(m_buttonOrder.size());
    // The gaps are taken off before the width is shared out. With five buttons, a gap of 6 and 334
    // pixels, each gets (334 - 24) / 5 = 62; a page too narrow even for the gaps gives 0, not a
    // negative width.
    if (count > 0 && count * wanted + (count - 1) * kButtonGap > inner.width())
        wanted = std::max(0, (inner.width() - (count - 1) * kButtonGap) / count);
    int x = inner.left();
    for (QPushButton* button : m_buttonOrder) {
        const int width = wanted;
        button->setGeometry(x, buttonTop, width, kButtonHeight);
        x += width + kButtonGap;
    }
    m_pTree->RecalcLayout();
    // Comes after the list's own layout, because it works from the width of the list's client
    // area.
    SizeColumns();
}

int CStatusDlg::ColumnFloor(int column) const
{
    // The caption is measured in the header's font, which may differ from that of the cells; the
    // page's font stands in when there is no header.
    const QFontMetrics caption(m_pTree->GetHeader() ? m_pTree->GetHeader()->GetHeaderFont() : font());
    const CTreeListColumnInfo* info = m_pTree->GetColumnInfo(column);
    int floor = info ? caption.horizontalAdvance(info->m_strCaption) : 0;
    if (column == 1) {
        // The state column holds the longest state text of the table.
        const QFontMetrics cell(m_pTree->font());
        const std::pair<const char*, const char*> states[] = {
            {"Server", "Receiving1"}, {"Server", "RequestAccess1"}, {"StatusDlg", "Linking"}};
        for (const auto& [section, key] : states)
            floor = std::max(floor, cell.horizontalAdvance(LngText(*m_peers.settings, section, key)));
    }
    return floor + kColumnPadding;
}

void CStatusDlg::SizeColumns()
{
    // Each column gets its share of the list's width, but never less than
    // its caption needs; what the narrow ones take comes from the others.
    const int width = m_pTree->GetClientRect().width();
    int widths[4];
    int floors[4];
    int total = 0;
    for (int i = 0; i < 4; ++i) {
        floors[i] = ColumnFloor(i);
        // No width starts below its floor, so what a column can give up in the loop further down
        // is never negative.
        widths[i] = std::max(floors[i], width * kWidthShares[i] / kShareTotal);
        total += widths[i];
    }
    // The rounding's remainder goes to the remark column.
    if (total < width) {
        widths[3] += width - total;
        // The columns now fill the list exactly, so the shrinking loop below ends at its first
        // check.
        total = width;
    }
    // The remark column gives way first and the state column last, each only down to its floor. If
    // the columns are 20 too wide and the remark has 15 to spare, it gives 15 and the first column
    // the other 5. When all are at their floors and still too wide, the sum stays above the list's
    // width.
    for (int i : {3, 0, 2, 1}) {
        if (total <= width)
            break;
        const int give = std::min(total - width, widths[i] - floors[i]);
        widths[i] -= give;
        total -= give;
    }
    for (int i = 0; i < 4; ++i)
        m_pTree->SetColumnWidth(i, widths[i]);
}

QPushButton* CStatusDlg::Button(int id) const
{
    auto found = m_buttons.find(id);
    return found != m_buttons.end() ? found->second : nullptr;
}

CStatusDlg::CLink* CStatusDlg::Link(int serverId) const
{
    auto found = m_links.find(serverId);
    return found != m_links.end() ? found->second.get() : nullptr;
}

// --- rows -------------------------------------------------------------------

QString CStatusDlg::TypeRowText(int number, int typeId) const
{
    CSettingsManager& settings = *m_peers.settings;
    CServiceType* type = settings.FindServiceType(typeId);
    // The number is the row's place in the list, not the type's id: the second row reads "2." and
    // the name, followed by the default mark in brackets when the type is Selected.
    QString text = QString::number(number) + "." + (type ? FromGbk(type->m_strTypeName) : QString());
    if (type && type->m_bSelected)
        text += "(" + LngText(settings, "StatusDlg", "Default") + ")";
    return text;
}

void CStatusDlg::FillServerList()
{
    CSettingsManager& settings = *m_peers.settings;
    m_pTree->DeleteAllItems();
    CTreeListItem* root = m_pTree->GetRootItem();
    int number = 1;
    for (const auto& [typeId, type] : settings.m_mapServiceType) {
        // Skipped types use up no number, so the rows count 1, 2, 3 without gaps. SetStatusText
        // leaves out the system group too, as it has no row.
        if (typeId == CServiceType::kSystemGroup || !type)
            continue;
        CTreeListItem* row = m_pTree->InsertItem(TypeRowText(number, typeId), root);
        if (!row)
            continue;
        // The row carries the type's id, and its children carry server ids. The two kinds of
        // number may coincide, so code that reads m_dwData must know the row's level first, as
        // SelectedRow does.
        row->m_dwData = static_cast<uint32_t>(typeId);
        if (type->m_setServer.empty()) {
            m_pTree->Expand(row, TreeListExpandCode::Expand);
        } else {
            int serverNumber = 1;
            for (int serverId : type->m_setServer) {
                CServer* server = settings.FindServer(serverId);
                // A type may name a server that the list does not hold; it gets neither a row nor
                // a number.
                if (!server)
                    continue;
                QString text = QString::number(serverNumber) + "." + FromGbk(server->m_strServerName);
                if (CTreeListItem* child = m_pTree->InsertItem(text, row)) {
                    child->m_dwData = static_cast<uint32_t>(serverId);
                    m_pTree->Expand(child, TreeListExpandCode::Expand);
                }
                ++serverNumber;
            }
            if (typeId == CServiceType::kLocalPartnerType)
                m_pTree->Expand(row, TreeListExpandCode::Expand);
        }
        ++number;
    }
    m_pTree->update();
}

CTreeListItem* CStatusDlg::TypeRow(int typeId) const
{
    for (CTreeListItem* row = m_pTree->GetRootItem()->GetChild(); row; row = row->GetNextSibling())
        if (row->m_dwData == static_cast<uint32_t>(typeId))
            return row;
    return nullptr;
}

CTreeListItem* CStatusDlg::ServerRow(CTreeListItem* typeRow, int serverId) const
{
    if (!typeRow)
        return nullptr;
    for (CTreeListItem* row = typeRow->GetChild(); row; row = row->GetNextSibling())
        if (row->m_dwData == static_cast<uint32_t>(serverId))
            return row;
    return nullptr;
}

void CStatusDlg::SetStatusText(int serviceTypeId, int serverId, const std::string& state,
                               const std::string& remark)
{
    if (serviceTypeId == CServiceType::kSystemGroup)
        return;
    CTreeListItem* row = TypeRow(serviceTypeId);
    if (!row)
        return;
    const CSettingsManager& settings = *m_peers.settings;
    // A refused sign-in stops its types at once (their rows cleared, then
    // stopped): the stopped row keeps why, as the log page and the pop-up do.
    std::string shownRemark = remark;
    // The refusal is recognised by its text, so the caller must pass exactly the table's wording
    // for this state.
    if (state == settings.FindLngText("Server", "SignInFailed1")) {
        m_mapRefusals[serviceTypeId] = remark;
    } else if (serverId == -1 && remark.empty()) {
        // A refusal comes as three calls: the refused state with its remark is remembered, an
        // empty state clears the row and leaves the memory alone, and the stopped state without a
        // remark then shows the remembered one and uses it up. Any other status goes to the last
        // branch, which forgets the refusal so that an old reason cannot turn up at a later stop.
        const auto refused = m_mapRefusals.find(serviceTypeId);
        if (!state.empty() && refused != m_mapRefusals.end()) {
            shownRemark = refused->second;
            m_mapRefusals.erase(refused);
        }
    } else {
        m_mapRefusals.erase(serviceTypeId);
    }
    const QString stateText = ToUiText(settings, state);
    row->SetItemText(1, stateText);
    row->SetItemText(3, ToUiText(settings, shownRemark));
    // Only the server in use repeats the type's state; its neighbours are blanked. With a serverId
    // of -1, which stands for no server, all of them are blanked.
    for (CTreeListItem* child = row->GetChild(); child; child = child->GetNextSibling())
        child->SetItemText(1, child->m_dwData == static_cast<uint32_t>(serverId) ? stateText : QString());
    m_pTree->update();
}

std::string CStatusDlg::SpeedText(const CServer& server) const
{
    const CSettingsManager& settings = *m_peers.settings;
    return SpeedLoadText(
        server.m_nSpeed, server.m_bSpeedReached, server.m_nLoad, Product(),
        [&settings](const char* section, const char* key) { return settings.FindLngText(section, key); });
}

void CStatusDlg::ShowServerSpeed(int serverId)
{
    CSettingsManager& settings = *m_peers.settings;
    CServer* server = settings.FindServer(serverId);
    if (!server)
        return;
    const QString text = ToUiText(settings, SpeedText(*server));
    // The same server may stand under several types, so the search does not end at the first row
    // found.
    for (CTreeListItem* row = m_pTree->GetRootItem()->GetChild(); row; row = row->GetNextSibling())
        if (CTreeListItem* child = ServerRow(row, serverId))
            child->SetItemText(2, text);
    m_pTree->update();
}

void CStatusDlg::ShowLinking(int serverId)
{
    const QString text = LngText(*m_peers.settings, "StatusDlg", "Linking");
    for (CTreeListItem* row = m_pTree->GetRootItem()->GetChild(); row; row = row->GetNextSibling())
        if (CTreeListItem* child = ServerRow(row, serverId))
            child->SetItemText(2, text);
    m_pTree->update();
}

// --- the speed test ---------------------------------------------------------

void CStatusDlg::OnBnClickedBtnlink()
{
    // Results of the last test are in but the timer has not ended it yet; starting now would mix
    // the two counts.
    if (m_book.finished > 0)
        return;
    CSettingsManager& settings = *m_peers.settings;
    // Types that a test before has stopped still wait for their restart.
    if (Product() != kProductRegional && !m_book.restartPending)
        m_book.restart.clear();
    for (auto& [typeId, type] : settings.m_mapServiceType) {
        if (!type)
            continue;
        if (type->m_bStarted) {
            // Remembered before the stop, for OnLinkDone to start again. restartPending protects
            // the set from being cleared if another test begins before a result has come.
            m_book.restart.insert(typeId);
            m_book.restartPending = true;
            type->Stop();
        }
        // Drops the server chosen before, including one set by the Default command, so the choice
        // is made afresh after the test.
        type->m_nCurServer = kNoServerChosen;
    }
    update();
    Button(IDC_LINK)->setEnabled(false);
    DeleteLinks();
    m_book.finished = 0;
    // Without servers there are no links, 0 results are enough, and the first tick ends the test
    // and frees the button again.
    m_timer.Start(kSpeedTimerMs);
    if (settings.m_mapServer.empty())
        m_peers.owner->PressSignIn();

    // The ids are copied first because OnLinkDone, called in the loop below, can start service
    // types through the owner, and a map must not be walked while something might change it. Each
    // server is looked up again for the same reason.
    std::vector<int> ids;
    for (const auto& [serverId, server] : settings.m_mapServer)
        if (server)
            ids.push_back(serverId);
    for (int serverId : ids) {
        CServer* server = settings.FindServer(serverId);
        if (!server)
            continue;
        ShowLinking(serverId);
        auto link = std::make_unique<CLink>(*this, *server, m_peers.clock);
        CLink* raw = link.get();
        // Stored before Start, so that a link which ends during the call is already owned and
        // counted by the page.
        m_links[serverId] = std::move(link);
        // A link that could not start is counted here by hand. Otherwise the results would never
        // reach the number of links and the test would not end.
        if (!raw->Start()) {
            server->SetSpeed(-1);
            LOG_LINE("start()\xca\xa7\xb0\xdc\xa3\xac %s", LogHead(server->m_strServerName).c_str());
            OnLinkDone(serverId);
        }
    }
}

int CStatusDlg::PickServer(int typeId, int serverId) const
{
    return ::PickServer(*m_peers.settings, typeId, serverId);
}

void CStatusDlg::OnLinkDone(int serverId)
{
    ++m_book.finished;
    ShowServerSpeed(serverId);
    // The set is emptied before anything is started, so the types start once, at the first result,
    // whether good or failed. With types 3 and 7 stopped and server 12 the first to finish, both
    // start now with a server picked from 12; the results that follow find an empty set.
    const std::set<int> types = std::exchange(m_book.restart, {});
    m_book.restartPending = false;
    // The user who signed out while the test ran stays signed out: starting
    // the stopped types again would open a new cycle behind the user's back.
    if (!types.empty() && !m_peers.owner->IsStartCycleOpen()) {
        LOG_LINE("the start cycle closed during the speed test; %zu stopped service types stay stopped",
                 types.size());
        return;
    }
    for (int typeId : types)
        m_peers.owner->StartServiceType(typeId, PickServer(typeId, serverId));
}

void CStatusDlg::OnSpeedTestTimer()
{
    // With four links and three results the test goes on. The end is found here on the timer and
    // not in OnLinkDone, because that runs inside a link's own OnStop and ending the test deletes
    // the links.
    if (m_book.finished < static_cast<int>(m_links.size()))
        return;
    EndSpeedTest();
    m_timer.Stop();
}

void CStatusDlg::TellTestEnded()
{
    // The cells show the class of each speed, which a test may leave as it
    // was: the line says that the test ran and what it measured.
    CSettingsManager& settings = *m_peers.settings;
    std::string results;
    for (const auto& [serverId, link] : m_links) {
        const CServer* server = settings.FindServer(serverId);
        if (!server)
            continue;
        if (!results.empty())
            results += settings.FindLngText("SpeedTest", "Between");
        // The server's name is GBK while the table's texts are in the language's code page; it is
        // converted so that the joined line has one encoding.
        results += InLngPage(settings, GbkText(server->m_strServerName)) + " " + SpeedText(*server);
        // A failed server has -1 and gets its class text alone, without a number of milliseconds.
        if (server->m_nSpeed >= 0)
            results += " " + FillNumber(settings.FindLngText("SpeedTest", "MeasuredMs"), server->m_nSpeed);
    }
    if (!results.empty())
        settings.ShowLog(FillText(settings.FindLngText("SpeedTest", "Ended"), settings.LngPage(),
                                  {CodedText(results, settings.LngPage())}));
}

void CStatusDlg::EndSpeedTest()
{
    // Must run before DeleteLinks: the keys of m_links say which servers were tested.
    TellTestEnded();
    m_peers.owner->SaveServiceXML();
    DeleteLinks();
    // Lifts the lock that keeps OnBnClickedBtnlink from starting another test.
    m_book.finished = 0;
    // A test without servers started nothing again: its types are not kept for the next one.
    m_book.restartPending = false;
    Button(IDC_LINK)->setEnabled(true);
}

void CStatusDlg::DeleteLinks()
{
    // Deleting a running connection ends it without its result.
    auto links = std::exchange(m_links, {});
    // m_links is already empty here, so nothing that runs while the links are destroyed can reach
    // one of them through Link().
    links.clear();
}

void CStatusDlg::ClearLinks()
{
    auto links = std::exchange(m_links, {});
    // Unlike DeleteLinks, this lets a running link report: its OnStop reaches OnLinkDone, which
    // raises the count and may start the stopped types again. The loop walks a local copy, so such
    // calls cannot disturb it.
    for (auto& [serverId, link] : links)
        link->Stop(1); // a running one reports its (failed) result
    links.clear();
    // The links stopped above have counted themselves, and a count left above 0 would block the
    // test that SpeedTestNewList starts next.
    m_book.finished = 0;
}

void CStatusDlg::TakeRestartSet(const std::set<int>& stoppedTypes)
{
    // Types still waiting for a restart are kept and the new ones added: 3 pending and 5 and 7
    // stopped give 3, 5 and 7. With nothing pending, what the set still holds is out of date and
    // goes.
    if (!m_book.restartPending)
        m_book.restart.clear();
    m_book.restart.insert(stoppedTypes.begin(), stoppedTypes.end());
    m_book.restartPending = !m_book.restart.empty();
}

void CStatusDlg::SpeedTestNewList(const std::set<int>& stoppedTypes)
{
    ClearLinks();
    // Before the test, because the test writes its "Linking" text into the rows built here.
    FillServerList();
    OnBnClickedBtnlink();
    // Adds the types stopped for the new list to those the test has just stopped itself; the next
    // result starts them together.
    TakeRestartSet(stoppedTypes);
    SyncGroupSets();
}

void CStatusDlg::SyncGroupSets()
{
    bool withoutServer = false;
    for (const auto& [typeId, type] : m_peers.settings->m_mapServiceType)
        withoutServer = withoutServer || (type && type->m_setServer.empty());
    ::SyncGroupSets(m_book, Product(), withoutServer);
}

// --- commands ---------------------------------------------------------------

bool CStatusDlg::SelectedRow(int& typeId, int& serverId, bool& serverRow) const
{
    CTreeListItem* item = m_pTree->GetFirstSelectedItem();
    if (!item)
        return false;
    CTreeListItem* parent = item->GetParent();
    // A row directly below the root is a type, one level deeper a server. Without a selection the
    // method returns false and leaves the caller's values untouched.
    serverRow = parent && parent != m_pTree->GetRootItem();
    if (serverRow) {
        typeId = static_cast<int>(parent->m_dwData);
        serverId = static_cast<int>(item->m_dwData);
    } else {
        typeId = static_cast<int>(item->m_dwData);
        // No particular server: a start with 0 leaves the choice to the type.
        serverId = 0;
    }
    return true;
}

void CStatusDlg::OnBnClickedStart()
{
    int typeId = 0, serverId = 0;
    bool serverRow = false;
    if (!SelectedRow(typeId, serverId, serverRow))
        return;
    CSettingsManager& settings = *m_peers.settings;
    if (!settings.FindServiceType(typeId))
        return;
    m_peers.owner->SetFallbackStart(typeId);
    settings.m_bSignedIn = false;
    m_peers.owner->StartServiceType(typeId, serverId);
}

void CStatusDlg::OnBnClickedStop()
{
    int typeId = 0, serverId = 0;
    bool serverRow = false;
    if (!SelectedRow(typeId, serverId, serverRow) || !m_peers.settings->FindServiceType(typeId))
        return;
    // Stopping always concerns the whole type, even when one of its servers is the selected row.
    m_peers.owner->StopServiceType(typeId);
}

void CStatusDlg::OnBnClickedUpdate()
{
    CSettingsManager& settings = *m_peers.settings;
    if (Product() == kProductNoServerList || settings.m_nServiceListState == 1)
        return;
    settings.m_nListVersion = 0;
    // The button is locked only when the owner has taken on the download; after a refusal it stays
    // usable.
    if (m_peers.owner->DownloadServiceXML(1))
        EnableUpdateButton(false);
}

void CStatusDlg::EnableUpdateButton(bool enabled)
{
    Button(IDC_UPDATE)->setEnabled(enabled);
}

void CStatusDlg::OnBnClickedDefault()
{
    int typeId = 0, serverId = 0;
    bool serverRow = false;
    if (!SelectedRow(typeId, serverId, serverRow))
        return;
    CSettingsManager& settings = *m_peers.settings;
    CServiceType* type = settings.FindServiceType(typeId);
    if (!type)
        return;
    // On a server row the command chooses the type's current server, a choice that lasts only
    // until the next speed test resets it. On a type row it switches the default mark on or off.
    if (serverRow) {
        if (settings.FindServer(serverId))
            type->m_nCurServer = serverId;
        return;
    }
    type->m_bSelected = type->m_bSelected ? 0 : 1;
    m_peers.owner->RebuildRunList();
    // Counted from 1 along the rows, as FillServerList numbers them, so the rewritten caption
    // keeps its number.
    int number = 1;
    for (CTreeListItem* row = m_pTree->GetRootItem()->GetChild(); row;
         row = row->GetNextSibling(), ++number) {
        if (row->m_dwData == static_cast<uint32_t>(typeId)) {
            row->SetItemText(0, TypeRowText(number, typeId));
            break;
        }
    }
    m_pTree->update();
}

std::vector<PageMenuItem> CStatusDlg::MenuItems() const
{
    StatusMenuState state;
    int typeId = 0, serverId = 0;
    bool serverRow = false;
    if (SelectedRow(typeId, serverId, serverRow)) {
        state.row = serverRow ? StatusMenuState::Row::Server : StatusMenuState::Row::Type;
        if (CServiceType* type = m_peers.settings->FindServiceType(typeId)) {
            state.typeKnown = true;
            state.typeStarted = type->m_bStarted != 0;
            state.typeSelected = type->m_bSelected != 0;
        }
    }
    // The same count that makes OnBnClickedBtnlink refuse a test, so the menu can reflect it.
    state.testHasResults = m_book.finished > 0;
    state.listDownloading = m_peers.settings->m_nServiceListState == 1;
    state.product = Product();
    return BuildStatusMenu(state);
}

QMenu* CStatusDlg::Menu() const
{
    return m_pMenu.data();
}

void CStatusDlg::OnRButtonDown()
{
    delete m_pMenu;
    m_pMenu = BuildPageMenu(this, *m_peers.settings, MenuItems(), [this](int id) { RunMenuCommand(id); });
    // popup() returns at once while the menu stays open, so the menu is kept in a member and
    // deleted only when the next one is built or the page goes.
    m_pMenu->popup(QCursor::pos());
}

void CStatusDlg::RunMenuCommand(int id)
{
    // Buttons and menu entries have ids of their own but meet here, so both run the same checks;
    // an unknown id does nothing.
    switch (id) {
    case IDC_START:
    case ID_MENU_START:
        OnBnClickedStart();
        break;
    case IDC_STOP:
    case ID_MENU_STOP:
        OnBnClickedStop();
        break;
    case IDC_LINK:
    case ID_MENU_LINK:
        OnBnClickedBtnlink();
        break;
    case IDC_UPDATE:
    case ID_MENU_UPDATE:
        OnBnClickedUpdate();
        break;
    case IDC_DEFAULT:
    case ID_MENU_DEFAULT:
        OnBnClickedDefault();
        break;
    default:
        break;
    }
}

int CStatusDlg::OnTreeListNotify(const TreeListNotify& notify)
{
    (void)notify;
    return 0;
}

void CStatusDlg::OnTreeListRightButtonDown(CTreeListCtrl* control)
{
    (void)control;
    OnRButtonDown();
}

void CStatusDlg::mousePressEvent(QMouseEvent* event)
{
    // Serves right clicks on the page around the list; those on the list come through
    // OnTreeListRightButtonDown.
    if (event->button() == Qt::RightButton) {
        OnRButtonDown();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void CStatusDlg::contextMenuEvent(QContextMenuEvent* event)
{
    // The press has already opened the menu. Accepting the event keeps it from going on to the
    // parent widget, which might open another.
    event->accept();
}

void CStatusDlg::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Escape:
        m_peers.owner->HideMainWindow();
        event->accept();
        return;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Enter is swallowed here so that it does not travel up to the parent and set something
        // off there.
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}
