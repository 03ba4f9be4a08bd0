// The check and the download: the file list, the countdown, the segments, the
// user's command and the reset. The staging, the prompt and the installation
// are in CUpgradeInstall.cpp.
#include "maintenance/CUpgrade.h"

#include "foundation/codec/CCompressManage.h"
#include "foundation/core/CStartupFacts.h"
#include "foundation/core/Clock.h"
#include "foundation/core/Prompt.h"
#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogHead.h"
#include "foundation/store/CNodeManager.h"
#include "maintenance/CUpgradeSet.h"
#include "maintenance/UpgradeFileList.h"
#include "session/ClientPackets.h"
#include "session/PacketHeader.h"
#include "session/PacketProgress.h"
#include "session/ProductIds.h"
#include "session/ServerPackets.h"
#include "session/SessionTools.h"
#include "settings/XmlText.h"

#include <QObject>
#include <algorithm>
#include <climits>
#include <exception>
#include <random>

namespace {

constexpr int kNoticeKind = 1;
constexpr int kNoticeStayMs = 10000;
// The data of an upgrade file: one growing run kept in memory, its sequence
// the bytes so far. The upgrader sets it; the server's flags never decide it.
constexpr std::uint32_t kFileNodeFlags = NodeFlagGrowing | NodeFlagInMemory;

// "检测到新版本，现在要进行升级吗？"
constexpr const char kAskUpgrade[] =
    "\xbc\xec\xb2\xe2\xb5\xbd\xd0\xc2\xb0\xe6\xb1\xbe\xa3\xac\xcf\xd6\xd4\xda"
    "\xd2\xaa\xbd\xf8\xd0\xd0\xc9\xfd\xbc\xb6\xc2\xf0\xa3\xbf";

// The settings of an upgrader that was given none: no server, no host
// information, the texts' keys. It says so once.
class CNoUpgradeSettings final : public IUpgradeSettings
{
public:
    bool HasServer(int) override { return Missing(); }
    bool SendToServer(int, std::string_view) override { return Missing(); }
    void RequestNodeData(int, const NodePath&, int) override { Missing(); }
    void RequestNodeDataSeg(int, const NodePath&, int, int, int, int) override { Missing(); }
    void StopServer(int) override { Missing(); }
    std::int64_t LastProgressMs(int, const NodePath&) override { return -1; }
    std::int32_t ProductId() const override { return 0; }
    std::string HostName() const override { return "WrenTrader"; }
    std::string HostProductName() const override { return {}; }
    std::string LngText(std::string_view, std::string_view key) const override { return std::string(key); }
    CodePage LngPage() const override { return CodePage::Gbk; }
    void ShowLog(const std::string&) override {}
    void StopAll() override { Missing(); }
    void ReStartWrenTrader() override { Missing(); }

private:
    // Returns false so that HasServer and SendToServer can pass the result straight on; the caller
    // then takes the path for a server that is gone.
    bool Missing()
    {
        if (!m_said)
            LOG_ERROR("the upgrader was given no settings: it reaches no server and no host");
        m_said = true;
        return false;
    }
    bool m_said = false;
};

// The result depends on the seed alone. The countdown passes a tick modulo 3600, so there are at
// most 3600 different results.
std::uint32_t DefaultRandom(std::uint32_t seed)
{
    std::mt19937 generator(seed);
    return generator();
}

} // namespace

// --- construction ---------------------------------------------------------

CUpgrade& CUpgrade::GetInstance()
{
    static CUpgrade upgrade;
    return upgrade;
}

CUpgrade::CUpgrade(UpgradePeers peers)
    : m_upgradeTimer(*this), m_msgTimer(*this), m_answerTimer(*this), m_retryTimer(*this),
      m_progressThread(*this), m_context(std::make_unique<QObject>())
{
    SetPeers(std::move(peers));
}

CUpgrade::~CUpgrade()
{
    // The join comes first: once the worker has ended, it can queue nothing more for m_context,
    // which is destroyed next.
    if (m_worker.joinable())
        m_worker.join();
    // Queued calls back go with their receiver before the members they use.
    m_context.reset();
    m_progressThread.Stop(false);
    m_upgradeTimer.Stop();
    m_msgTimer.Stop();
    m_answerTimer.Stop();
    m_retryTimer.Stop();
    CloseProgressDlg();
}

void CUpgrade::SetPeers(UpgradePeers peers)
{
    m_peers = std::move(peers);
    // Cleared so that the next Settings() call takes the host stop peers from the new settings
    // object. The start-up folders replace the given ones only when appDir is empty, and then both
    // are replaced.
    m_hostPeersTaken = false;
    m_folders = m_peers.folders;
    if (m_folders.appDir.empty()) {
        const CStartupFacts& facts = CStartupFacts::Get();
        m_folders.appDir = facts.appDir;
        m_folders.parentDir = facts.parentDir;
    }
}

IUpgradeSettings& CUpgrade::Settings()
{
    if (!m_peers.settings) {
        static CNoUpgradeSettings none;
        return none;
    }
    // Done on first use rather than in SetPeers, and once per set of peers. The windows and
    // postMessage are taken as a pair, so a message is never sent by one source's function to the
    // other source's windows.
    if (!m_hostPeersTaken) {
        m_hostPeersTaken = true;
        // The settings object's host stop peers are the upgrader's too, unless given.
        UpgradeHostPeers fromSettings = m_peers.settings->HostStopPeers();
        if (!m_peers.host)
            m_peers.host = fromSettings.host;
        if (!m_peers.windows) {
            m_peers.windows = fromSettings.windows;
            m_peers.postMessage = fromSettings.postMessage;
        }
    }
    return *m_peers.settings;
}

IPrompt& CUpgrade::Prompt()
{
    return m_peers.prompt ? *m_peers.prompt : GetPrompt();
}

IClock& CUpgrade::Clock() const
{
    return m_peers.clock ? *m_peers.clock : SystemClock();
}

// Unlike the prompt and the clock, the store has no default: the peers must carry one before a
// download begins.
CNodeManager& CUpgrade::Store()
{
    return *m_peers.store;
}

CodedText CUpgrade::Box(std::string_view key)
{
    return CodedText(Settings().LngText("Upgrade", key), Settings().LngPage());
}

std::string CUpgrade::FillUpgradeText(std::string_view key, std::initializer_list<CodedText> values)
{
    return FillText(Settings().LngText("Upgrade", key), Settings().LngPage(), values);
}

void CUpgrade::Notice(const std::string& text)
{
    Settings().ShowLog(text);
    if (m_peers.ui)
        m_peers.ui->ShowNotice(text, kNoticeKind, kNoticeStayMs);
}

// --- the sessions' calls --------------------------------------------------

void CUpgrade::SetServer(int serverId, int commVersion)
{
    m_serverId = serverId;
    m_serverCommVersion = commVersion;
}

void CUpgrade::StartProgressThread()
{
    m_progressThread.Start(-1);
}

void CUpgrade::RequestLastVersion()
{
    try {
        if (!Settings().HasServer(m_serverId))
            return;
        // Sent only while connected; the next hello answer asks again otherwise.
        Settings().SendToServer(m_serverId, BuildLastVersion(Settings().ProductId()));
        // The result of the send is not looked at. Upgrade answers with the wait message while
        // this state lasts.
        m_state = VersionAsked;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

// Decides what to fetch by comparing the server's list with a map of local versions. Versions that
// must not be fetched now are written into that map as if they were installed, and the comparison
// is then run a second time. The outcome is nothing to do, an immediate download, or a countdown.
void CUpgrade::OnReceiveLastVersion(std::string_view packet, int serverId)
{
    try {
        m_serverId = serverId;
        // A packet with nothing behind its header returns before the lists are cleared, so those
        // of an earlier answer stay.
        if (packet.size() <= PacketHeaderSize)
            return;
        const std::string_view xml = packet.substr(PacketHeaderSize);
        // A second answer replaces the lists of the first, never adds to them.
        m_serverFiles.clear();
        m_downList.clear();
        std::string error;
        auto files = ParseServerFileList(xml, &error);
        if (!files) {
            LOG_ERROR("xml.SetDoc return false. received xml=%s.", LogExcerpt(xml).c_str());
            return;
        }
        m_serverFiles = std::move(*files);

        error.clear();
        UpgradeVersions local = ReadLastFiles(m_folders.appDir + "/" + UpgradeFolders::kLastFiles, &error);
        if (!error.empty())
            LOG_ERROR("%s", error.c_str());
        // A set that waits for installation counts as installed.
        CUpgradeSet set(m_folders);
        if (auto waiting = set.ReadManifest(nullptr))
            for (const auto& [id, version] : waiting->lastFiles)
                local[id] = version;
        // A version that failed to install is not fetched again (every
        // reconnection would fetch, fail and stop again), nor one whose file
        // came and was refused in this run; a newer one is.
        UpgradeVersions failed = set.ReadFailed();
        // The higher version wins: with 5 recorded on disk and 7 refused in this run, 7 counts as
        // failed, and only version 8 or later is fetched.
        for (const auto& [id, version] : m_refusedThisRun)
            failed[id] = std::max(failed[id], version);
        // A version that did not arrive waits for its retry time.
        const std::int64_t now = Clock().TickMs();
        const bool waiting = !m_retryVersions.empty() && now < m_retryAtMs;
        bool deferred = false;
        // Runs over a first comparison only to adjust the local map. If version 5 is offered, 3 is
        // installed and 5 failed before, local becomes 5 and the file drops out of the second
        // comparison below.
        for (const auto& file : FilesToFetch(m_serverFiles, local)) {
            auto it = failed.find(file.ID);
            if (it != failed.end() && it->second >= file.Version) {
                LOG_LINE("upgrade file %d (%s) version %d failed before; a newer version is waited for",
                         file.ID, LogHead(file.Name).c_str(), file.Version);
                local[file.ID] = it->second;
                continue;
            }
            auto missed = m_retryVersions.find(file.ID);
            if (waiting && missed != m_retryVersions.end() && missed->second >= file.Version) {
                // Adding 999 before the division rounds up, so 1200 ms left is logged as 2 s and a
                // wait still running never shows as 0 s.
                LOG_LINE("upgrade file %d (%s) version %d did not arrive; it is fetched again in %lld s",
                         file.ID, LogHead(file.Name).c_str(), file.Version,
                         static_cast<long long>((m_retryAtMs - now + 999) / 1000));
                local[file.ID] = file.Version;
                deferred = true;
            }
        }
        m_downList = FilesToFetch(m_serverFiles, local);

        if (m_downList.empty()) {
            // Up to date for good only when nothing waits for a retry.
            m_state = deferred ? Idle : UpToDate;
            if (deferred && !m_retryTimer.IsRunning())
                m_retryTimer.Start(kAnswerCheckMs);
            return;
        }
        // A server that speaks a newer protocol version than this driver gets no countdown and no
        // question: the download starts at once, with the progress window.
        if (m_serverCommVersion > kCommVersion) {
            StartDownload(true);
            return;
        }
        // Without host information no countdown starts. The download list is kept, so the user's
        // command can still fetch it.
        if (Settings().HostProductName().empty())
            return;
        Notice(FillUpgradeText("DetectedNewVersion", {GbkText(Settings().HostName())}));
        m_state = NewVersionWaiting;
        // A new countdown, never the rest of an earlier one.
        m_upgradeTimer.m_startTick = 0;
        m_upgradeTimer.m_delaySeconds = 0;
        m_upgradeTimer.m_owner = this;
        m_upgradeTimer.Start(kCountdownPeriodMs);
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

// --- the countdown --------------------------------------------------------

void CUpgrade::CUpgradeTimer::OnTimer()
{
    m_owner->OnCountdownTick();
}

// The first tick picks a random delay and the later ones only measure the time passed. Once the
// delay is over, the user is asked, unless the edition needs no question, and the download starts
// without a progress window.
void CUpgrade::OnCountdownTick()
{
    try {
        CUpgradeTimer& timer = m_upgradeTimer;
        std::uint32_t now = static_cast<std::uint32_t>(Clock().TickMs());
        if (now == 0)
            now = 1; // 0 means "not begun"
        if (timer.m_startTick == 0) {
            timer.m_startTick = now;
            const std::uint32_t value = m_peers.random ? m_peers.random(timer.m_startTick % 3600)
                                                       : DefaultRandom(timer.m_startTick % 3600);
            // The remainder runs from 0 to kDelaySpanSeconds - 1, so the delay lies between
            // kMinDelaySeconds and kMinDelaySeconds + kDelaySpanSeconds - 1.
            timer.m_delaySeconds = static_cast<std::int32_t>(value % kDelaySpanSeconds) + kMinDelaySeconds;
            std::string files = "files: ";
            for (const auto& file : m_downList)
                files += FormatString("%s, %d; ", LogHead(file.Name).c_str(), file.Version);
            LOG_LINE("after %d seconds to upgrade, serverid:%d. %s", timer.m_delaySeconds, m_serverId,
                     files.c_str());
        }
        // Unsigned 32-bit subtraction stays right when the tick wraps: from 4294967000 to 704 it
        // gives 1000 ms.
        if (static_cast<std::uint32_t>(now - timer.m_startTick) <=
            static_cast<std::uint32_t>(timer.m_delaySeconds) * 1000u)
            return;
        // Cleared and stopped before the question is shown. The box lets other events run, and a
        // tick arriving meanwhile would begin another countdown behind it.
        timer.m_startTick = 0;
        timer.m_delaySeconds = 0;
        timer.Stop();
        // The regional edition and the edition without a server list start
        // it without a question.
        const std::int32_t product = Settings().ProductId();
        if (product != kProductRegional && product != kProductNoServerList && !Prompt().AskYesNo(kAskUpgrade))
            return;
        if (m_state != NewVersionWaiting)
            return; // the box let a reset in
        Notice(FillUpgradeText("DowningCueInfo", {GbkText(Settings().HostProductName())}));
        StartDownload(false);
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

// --- the download ---------------------------------------------------------

void CUpgrade::StartDownload(bool withProgress)
{
    try {
        if (!Settings().HasServer(m_serverId))
            return;
        m_state = Downloading;
        m_failed.clear();
        m_notArrived.clear();
        if (withProgress && m_peers.ui && !ProgressShown()) {
            m_progressDlg = m_peers.ui->CreateProgressDlg();
            if (m_progressDlg && m_progressDlg->Create()) {
                m_progressDlg->SetTitle(FillUpgradeText("Upgrade", {GbkText(Settings().HostName())}));
                if (auto main = m_peers.ui->MainWindowRect()) {
                    const UiRect place = CentredOn(*main, m_progressDlg->Rect());
                    m_progressDlg->Move(place.left, place.top);
                }
                m_progressDlg->Show();
                // Summed in 64 bits, since several files of up to 256 MiB can exceed an int. Sizes
                // below zero count as 0, because the list is checked only later, file by file, and
                // the range is capped at INT_MAX.
                std::int64_t total = 0;
                for (const auto& file : m_downList)
                    total += std::max<std::int32_t>(file.Size, 0);
                m_progressDlg->SetRange(0, static_cast<int>(std::min<std::int64_t>(total, INT_MAX)));
            }
        }
        // RequestNextFile increments before it reads, so -1 makes it begin at index 0.
        m_curIndex = -1;
        // Started before the first request: with an empty list, or one whose files are all
        // refused, RequestNextFile runs straight through to the end and stops this timer, which
        // would otherwise be left running.
        m_answerTimer.Start(kAnswerCheckMs);
        RequestNextFile();
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

// Moves to the next file that may be fetched and asks for its segment list. Refused files are
// skipped in the loop, and past the last one the answer timer stops and DownFinished takes over.
// An answer arriving later continues the work in OnReceiveData.
void CUpgrade::RequestNextFile()
{
    for (;;) {
        ++m_curIndex;
        m_pending = Pending::None;
        m_segments.clear();
        m_dataVersion.reset();
        if (static_cast<std::size_t>(m_curIndex) >= m_downList.size()) {
            m_answerTimer.Stop();
            DownFinished();
            return;
        }
        const UpgradeFileInfo& file = m_downList[static_cast<std::size_t>(m_curIndex)];
        const NodePath data = UpgradeFilePath(file.ID, kUpgradeFileData);
        // Old bytes are removed first, because OnSegment expects the stored run to grow from the
        // start of the file.
        Store().delData(data);
        Store().delData(UpgradeFilePath(file.ID, kUpgradeSegmentList));
        NodeInfo info;
        // This is the store's own version of the node, written back with each segment. The version
        // the server reports is tracked apart, in m_dataVersion.
        m_storeVersion = Store().getSequence(Store().GetNode(data), info) ? info.version : 0;

        // What the list says is checked before anything is fetched.
        std::string why;
        if (file.Size <= 0 || file.Size > UpgradeLimits::kMaxFileSize)
            why = FormatString("its size %d is not from 1 byte to 256 MiB", file.Size);
        else if (!ResolveUpgradePath(file.Path, m_folders.AppName(), &why))
            why = "its path \"" + LogHead(file.Path) + "\" is refused: " + why;
        if (!why.empty()) {
            // Entered in m_failed but not in m_notArrived, unlike in FailFile: the list entry
            // itself was refused and nothing was asked for.
            m_failed.insert(file.ID);
            LOG_ERROR("upgrade file %d (%s) is not fetched: %s", file.ID, LogHead(file.Name).c_str(),
                      why.c_str());
            continue;
        }
        // Set before the server is looked up, so that a missing server is also covered by
        // CheckAnswerTimeOut, which fails the file in time instead of leaving the download
        // standing.
        m_pending = Pending::List;
        m_requestTick = Clock().TickMs();
        if (!Settings().HasServer(m_serverId)) {
            LOG_LINE("the upgrade server %d is gone; file %d waits for its answer time", m_serverId, file.ID);
            return;
        }
        Settings().RequestNodeData(m_serverId, UpgradeFilePath(file.ID, kUpgradeSegmentList),
                                   m_serverCommVersion);
        return;
    }
}

// Asks for the segment at the front of m_segments, which must not be empty. Its offset goes out as
// the sequence. The version is 0 for the first segment and afterwards the one the previous answer
// carried.
void CUpgrade::RequestCurrent(int version)
{
    const UpgradeFileInfo& file = m_downList[static_cast<std::size_t>(m_curIndex)];
    const UpgradeSegment& next = m_segments.front();
    m_requestTick = Clock().TickMs();
    if (Settings().HasServer(m_serverId))
        Settings().RequestNodeDataSeg(m_serverId, UpgradeFilePath(file.ID, kUpgradeFileData), version,
                                      next.offset, next.length, m_serverCommVersion);
}

std::uint16_t CUpgrade::PendingNode() const
{
    return m_pending == Pending::List ? kUpgradeSegmentList : kUpgradeFileData;
}

// Gives up the current file, not the download: the file is noted as failed and not arrived, and
// the next one is requested at once. m_curIndex must point at a file.
void CUpgrade::FailFile(const std::string& reason)
{
    const UpgradeFileInfo& file = m_downList[static_cast<std::size_t>(m_curIndex)];
    m_failed.insert(file.ID);
    m_notArrived.insert(file.ID);
    LOG_ERROR("upgrade file %d (%s) failed: %s", file.ID, LogHead(file.Name).c_str(), reason.c_str());
    RequestNextFile();
}

// Takes both kinds of node answer and brings them to one form. Answers that belong to no
// outstanding request or to another file are dropped; one for the current file is handed on
// according to what is pending.
void CUpgrade::OnReceiveData(std::string_view packet)
{
    try {
        auto header = PacketHeader::Read(packet);
        if (!header)
            return;
        NodeInfo info;
        NodePath path;
        std::string_view data;
        if (header->command == CmdNodeDataSeg) {
            auto answer = ParseNodeDataSeg(packet);
            if (!answer)
                return;
            info = answer->info;
            path = answer->path;
            data = answer->data;
        } else {
            auto answer = ParseNodeData(packet);
            if (!answer)
                return;
            info = answer->info;
            path = answer->path;
            data = answer->data;
        }
        if (!IsUpgradeFilePath(path))
            return;
        LOG_LINE("path=%s; version=%d; sequence=%d; datasize=%zu; serverid=%d", path.ToString().c_str(),
                 info.version, info.sequence, data.size(), m_serverId);

        if (m_state != Downloading || m_pending == Pending::None || m_curIndex < 0 ||
            static_cast<std::size_t>(m_curIndex) >= m_downList.size()) {
            LOG_LINE("upgrade answer %s dropped: no request of it is outstanding", path.ToString().c_str());
            return;
        }
        const UpgradeFileInfo& file = m_downList[static_cast<std::size_t>(m_curIndex)];
        // A path part has 16 bits, so only the low half of the ID can be compared: 65541 appears
        // in the path as 5.
        if (path[2] != static_cast<std::uint16_t>(file.ID & 0xFFFF)) {
            LOG_LINE("upgrade answer %s dropped: file %d is being fetched", path.ToString().c_str(), file.ID);
            return;
        }
        const std::uint16_t expected = PendingNode();
        // The right file but the wrong node fails the file rather than being dropped, so the
        // download moves on without waiting for the timeout.
        if (path[3] != expected) {
            FailFile(FormatString("an answer on %s while %s was asked for", path.ToString().c_str(),
                                  UpgradeFilePath(file.ID, expected).ToString().c_str()));
            return;
        }
        if (m_pending == Pending::List)
            OnSegmentList(info, data);
        else
            OnSegment(info, data);
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CUpgrade::OnSegmentList(const NodeInfo& info, std::string_view data)
{
    const UpgradeFileInfo& file = m_downList[static_cast<std::size_t>(m_curIndex)];
    (void)info;
    // The list is read as it arrived; the server's node flags decide nothing here.
    const std::vector<UpgradeSegment> segments = ParseSegments(CCompressManage::UnCompressData(data, false));
    if (segments.empty()) {
        FailFile("its segment list holds less than 12 bytes");
        return;
    }
    // The segments must add up to the size the file list gives the file (and
    // stay within the bounds of a segment). A list that does not is refused,
    // logged, as a file that did not arrive (the server may be between two
    // versions of the file): a later check fetches it again. When no file of
    // the download came, that check is due after a minute, the wait doubled
    // with each further such download up to an hour, for as long as the
    // driver runs; the failure box says so once (AfterFailedDownload).
    if (auto why = CheckSegments(segments, file.Size)) {
        FailFile(*why);
        return;
    }
    // The list has passed CheckSegments by now, so first and last exist and the end of the last
    // segment can serve as the total shown.
    m_segments.assign(segments.begin(), segments.end());
    const UpgradeSegment& first = m_segments.front();
    const UpgradeSegment& last = m_segments.back();
    ShowDownProgress(first.offset, last.offset + last.length, first.length);
    m_pending = Pending::Data;
    // No data has arrived yet, so there is no node version to ask for, and 0 is sent.
    RequestCurrent(0);
}

// Checks one segment, appends it to the node store and asks for the next. When the queue is empty
// the file is complete and RequestNextFile takes over.
void CUpgrade::OnSegment(const NodeInfo& info, std::string_view data)
{
    const UpgradeFileInfo& file = m_downList[static_cast<std::size_t>(m_curIndex)];
    const UpgradeSegment first = m_segments.front();
    if (data.size() != static_cast<std::size_t>(first.length)) {
        FailFile(FormatString("the segment at %d holds %zu bytes, not %d", first.offset, data.size(),
                              first.length));
        return;
    }
    // The first segment sets the version and the later ones must match it; otherwise the stored
    // file could mix bytes of two versions.
    if (m_dataVersion && *m_dataVersion != info.version) {
        FailFile(FormatString("the file's node version changed from %d to %d", *m_dataVersion, info.version));
        return;
    }
    m_dataVersion = info.version;
    const NodePath dataPath = UpgradeFilePath(file.ID, kUpgradeFileData);
    // The end of the segment becomes the node's sequence: offset 1000 with length 500 stores
    // sequence 1500, the bytes held so far.
    const std::int32_t end = first.offset + first.length;
    Store().SetDataByPath(dataPath, m_storeVersion, end, kFileNodeFlags, 0, data, 0);
    NodeInfo stored;
    // Reads the node back, because the write reports no result here. A sequence other than the
    // segment's end means the run did not grow as expected.
    if (!Store().getSequence(Store().GetNode(dataPath), stored) || stored.sequence != end ||
        stored.version != m_storeVersion) {
        FailFile(FormatString("the node store did not take the segment at %d", first.offset));
        return;
    }
    // A reference into the queue, and with one segment left it is the front itself, so it has to
    // be used before the pop.
    const UpgradeSegment& last = m_segments.back();
    ShowDownProgress(end, last.offset + last.length, first.length);
    m_segments.pop_front();
    if (m_segments.empty()) {
        RequestNextFile();
        return;
    }
    RequestCurrent(info.version);
}

void CUpgrade::ShowDownProgress(std::int32_t reached, std::int32_t total, std::int32_t step)
{
    if (!ProgressShown())
        return;
    const UpgradeFileInfo& file = m_downList[static_cast<std::size_t>(m_curIndex)];
    // The numbers go in before the name, which is never read as a format.
    const std::string text =
        FillNumber(FillNumber(Settings().LngText("Upgrade", "DownProgress"), reached), total);
    m_progressDlg->SetText(FillText(text, Settings().LngPage(), {GbkText(file.Name)}));
    m_progressDlg->StepBy(step);
}

// Run by the answer timer. Request time and last progress are judged together, for the node now
// pending: the segment list or the data.
void CUpgrade::CheckAnswerTimeOut()
{
    if (m_state != Downloading || m_pending == Pending::None || m_curIndex < 0 ||
        static_cast<std::size_t>(m_curIndex) >= m_downList.size())
        return;
    // A segment still arriving slowly (or one queued behind a slow packet) is
    // not late, nor is an answer whose segments keep coming.
    const UpgradeFileInfo& file = m_downList[static_cast<std::size_t>(m_curIndex)];
    if (!IsAnswerLate(m_requestTick,
                      Settings().LastProgressMs(m_serverId, UpgradeFilePath(file.ID, PendingNode())),
                      Clock().TickMs(), UpgradeLimits::kAnswerTimeoutMs))
        return;
    // Failing the file also requests the next one, so a silent server costs one timeout per file
    // and the download still reaches its end.
    FailFile("no answer, nor progress of one, for 30 seconds");
}

void CUpgrade::CAnswerTimer::OnTimer()
{
    m_owner->CheckAnswerTimeOut();
}

void CUpgrade::CheckDownloadRetry()
{
    try {
        // An empty m_retryVersions skips the wait, so the timer is stopped below instead of
        // ticking on with nothing to fetch.
        if (!m_retryVersions.empty() && Clock().TickMs() < m_retryAtMs)
            return;
        // Stopped before asking again; OnReceiveLastVersion restarts it if files are still
        // deferred.
        m_retryTimer.Stop();
        // Another step runs (it ends in a retry of its own if it fails), or
        // the server is gone: the next session's first hello checks.
        if (m_retryVersions.empty() || m_state != Idle || !Settings().HasServer(m_serverId))
            return;
        LOG_LINE("the upgrade files that did not arrive are asked for again");
        RequestLastVersion();
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CUpgrade::CRetryTimer::OnTimer()
{
    m_owner->CheckDownloadRetry();
}

bool CUpgrade::ProgressShown() const
{
    return m_progressDlg && m_progressDlg->IsWindow();
}

// The dialog object is kept but its window is gone, so ProgressShown turns false and a later
// StartDownload may make a new one.
void CUpgrade::CloseProgressDlg()
{
    if (!ProgressShown())
        return;
    m_progressDlg->Hide();
    m_progressDlg->Destroy();
}

// --- the user's command and the reset --------------------------------------

void CUpgrade::Upgrade()
{
    try {
        if (!m_peers.ui || !m_peers.ui->IsSignedIn()) {
            Prompt().ShowMessage(Box("MsgHasNotSigned"));
            return;
        }
        switch (m_state) {
        case VersionAsked:
            Prompt().ShowMessage(Box("MsgWaitInfo"));
            return;
        case UpToDate:
            Prompt().ShowMessage(Box("MsgLast"));
            return;
        case Downloading:
            Prompt().ShowMessage(Box("MsgDowning"));
            return;
        case Downloaded:
        case RestartDeclined:
            if (m_installing) {
                Prompt().ShowMessage(Box("MsgDowned"));
                return;
            }
            // Pending files are installed without another download. Setting Downloaded also takes
            // back an earlier RestartDeclined, since the user has now asked for the upgrade.
            if (HasPendingUpgrade()) {
                m_state = Downloaded;
                Prompt().ShowMessage(Box("MsgDowned"));
                InstallInteractive();
                return;
            }
            // Nothing of the download could be staged: it is fetched again.
            [[fallthrough]];
        default:
            // In NewVersionWaiting this ends the countdown, which would otherwise run out during
            // the download and ask a question already answered by the command.
            m_upgradeTimer.Stop();
            StartDownload(true);
            return;
        }
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

// Drops the work tied to the session. UpToDate and Downloaded survive, as their result no longer
// depends on the server, while a running download is abandoned. The retry versions and the
// refusals of this run are not touched, so a reset does not shorten a wait.
void CUpgrade::Reset()
{
    m_progressThread.Stop(false);
    if (m_state == UpToDate || m_state == Downloaded)
        return;
    m_state = Idle;
    m_serverId = 0;
    m_serverFiles.clear();
    m_downList.clear();
    m_segments.clear();
    // With nothing pending and the index at -1, an answer still on its way is dropped by
    // OnReceiveData.
    m_pending = Pending::None;
    m_curIndex = -1;
    m_upgradeTimer.Stop();
    m_answerTimer.Stop();
    CloseProgressDlg();
}

// --- the progress window's host -------------------------------------------

std::unique_ptr<IProgressDlg> CUpgrade::CreateProgressDlg()
{
    // Null without a user interface; CProgressThread then runs without a dialog and ignores the
    // items it is sent.
    return m_peers.ui ? m_peers.ui->CreateProgressDlg() : nullptr;
}

std::optional<UiRect> CUpgrade::MainWindowRect()
{
    // Without a rectangle the host stop's progress window is not shown when the closing begins.
    return m_peers.ui ? m_peers.ui->MainWindowRect() : std::nullopt;
}

std::string CUpgrade::LngText(std::string_view section, std::string_view key)
{
    return Settings().LngText(section, key);
}
