/*
 * Downloads history archives and the sector block archive one after another on a worker thread and
 * moves their contents into place. Post parks a copy of the choices under an id and sends that id;
 * OnThreadData collects the choices and passes them to OnWorkItem. Arriving bytes go through
 * OnProcessData into m_body, and OnFinishedDownload picks the handler by m_workType. A list fetch
 * has to come before a default or range run, because those build their queue from m_list. UnzipAll
 * and StartNextFile then take turns until m_queue is empty, and EndRun clears the run and reports
 * it.
 */
#include "maintenance/CHtttpDownThread.h"

#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "maintenance/QuickFileNotice.h"
#include "maintenance/Refusal.h"
#include "maintenance/UpgradeTarget.h"

#include <cstring>
#include <exception>
#include <numeric>

namespace {

using platform::FolderHandle;

// The status texts (GBK).
// "状态：数据下载完毕。" (Status: the data download is finished.)
constexpr const char kTextDone[] =
    "\xd7\xb4\xcc\xac\xa3\xba\xca\xfd\xbe\xdd\xcf\xc2\xd4\xd8\xcd\xea\xb1\xcf\xa1\xa3";
// "状态：停止下载数据。" (Status: the data download is stopped.)
constexpr const char kTextStopped[] =
    "\xd7\xb4\xcc\xac\xa3\xba\xcd\xa3\xd6\xb9\xcf\xc2\xd4\xd8\xca\xfd\xbe\xdd\xa1\xa3";
// "没有下载到的文件：" (Files not downloaded:)
constexpr const char kTextNotFetched[] =
    "\xc3\xbb\xd3\xd0\xcf\xc2\xd4\xd8\xb5\xbd\xb5\xc4\xce\xc4\xbc\xfe\xa3\xba";
// "分类板块下载失败。" (The download of the sector blocks failed.)
constexpr const char kTextBlocksFailed[] =
    "\xb7\xd6\xc0\xe0\xb0\xe5\xbf\xe9\xcf\xc2\xd4\xd8\xca\xa7\xb0\xdc\xa1\xa3";
// "分类板块下载完毕。" (The download of the sector blocks is finished.)
constexpr const char kTextBlocksDone[] =
    "\xb7\xd6\xc0\xe0\xb0\xe5\xbf\xe9\xcf\xc2\xd4\xd8\xcd\xea\xb1\xcf\xa1\xa3";
// "服务器没有所选择的历史数据！" (The server has none of the chosen history data!)
constexpr const char kTextNoData[] = "\xb7\xfe\xce\xf1\xc6\xf7\xc3\xbb\xd3\xd0\xcb\xf9\xd1\xa1\xd4\xf1\xb5"
                                     "\xc4\xc0\xfa\xca\xb7\xca\xfd\xbe\xdd\xa3\xa1";
// "状态：历史数据信息下载失败。" (Status: the download of the history data list failed.)
constexpr const char kTextListFailed[] =
    "\xd7\xb4\xcc\xac\xa3\xba\xc0\xfa\xca\xb7\xca\xfd\xbe\xdd\xd0\xc5\xcf\xa2"
    "\xcf\xc2\xd4\xd8\xca\xa7\xb0\xdc\xa1\xa3";
// "自选股.SBK", the user's own block list.
constexpr const char kUserBlockList[] = "\xd7\xd4\xd1\xa1\xb9\xc9.SBK";
constexpr const char kBlockSuffix[] = ".sbk";

bool EndsWithNoCase(std::string_view text, std::string_view suffix)
{
    // The length test comes first because the subtraction is unsigned: a 2-character text with a
    // 4-character suffix would wrap, and substr would throw. For "bank.SBK" and ".sbk" the tail
    // starts at 8 - 4 = 4.
    return text.size() >= suffix.size() && SameNameNoCase(text.substr(text.size() - suffix.size()), suffix);
}

// The file a log line is about: the list file has no name of its own in a run.
const char* LogName(const std::string& fileName)
{
    return fileName.empty() ? "downlist.xml" : fileName.c_str();
}

} // namespace

// ---------------------------------------------------------------------------
// CHtttpDownThread::CDownloadHttp

CHtttpDownThread::CDownloadHttp::CDownloadHttp(QuickDownSettings settings)
    : CAsyncHttp3(settings.clock), m_settings(std::move(settings))
{}

CHtttpDownThread::CDownloadHttp::~CDownloadHttp()
{
    // The page goes first, so an ending reported while the download stops finds none and only
    // discards the body.
    m_page = nullptr;
    m_download.Stop(HTTPEND_STOPPED);
}

std::optional<FolderHandle> CHtttpDownThread::CDownloadHttp::TemporaryFolder(std::string* why) const
{
    return OpenTreeFolder(m_settings.programDir, {"data", "Temporary"}, true, why);
}

// Drops the whole run including m_list, so a default or range run must not call it before its
// queue is built. m_workType, m_total and m_pos stay as they are.
void CHtttpDownThread::CDownloadHttp::ResetRun()
{
    m_download.Stop(HTTPEND_STOPPED);
    m_body.Discard();
    m_bodyRefused = false;
    m_queue.clear();
    m_notFound.clear();
    m_list = DownList{};
    m_fileName.clear();
    m_fileWeight = 0;
}

void CHtttpDownThread::CDownloadHttp::OnWorkItem(int item, const QuickChoices& choices)
{
    m_workType = item;
    m_total = 0;
    m_pos = 0;
    if (m_page)
        m_page->EnableStart(false);
    switch (item) {
    case kFetchList:
        ResetRun();
        m_workType = item;
        // The block archive is queued before the list is known. It waits in m_queue while the list
        // is fetched, as ListEnded leaves the queue alone on success.
        if (choices.block)
            m_queue[m_settings.baseUrl + QuickUrl::kBlocks] = QuickUrl::kBlocksWeight;
        Fetch(m_settings.baseUrl + QuickUrl::kList);
        return;
    case kDefaultRun:
    case kRangeRun: {
        const QuickQueue built = item == kDefaultRun ? BuildDefaultQueue(m_settings.baseUrl, m_list, choices)
                                                     : BuildRangeQueue(m_settings.baseUrl, m_list, choices);
        // Added to the queue, not put in its place, so a block archive queued with the list fetch
        // stays. With it there, a list that yields nothing still gives a run of one file.
        for (const auto& [url, weight] : built)
            m_queue[url] = weight;
        if (m_queue.empty()) {
            if (m_page)
                m_page->ShowMessage(kTextNoData);
            EndRun(kTextStopped + NotFoundText());
            return;
        }
        StartRun();
        return;
    }
    case kStop: {
        // Built before ResetRun, which clears the names it lists.
        const std::string text = kTextStopped + NotFoundText();
        ResetRun();
        if (m_page) {
            m_page->EnableStart(true);
            m_page->OnRunEnded(text);
        }
        return;
    }
    case kBlocksOnly:
        ResetRun();
        m_workType = item;
        m_fileName = QuickUrl::kBlocksName;
        Fetch(m_settings.baseUrl + QuickUrl::kBlocks);
        if (m_page)
            m_page->EnableStop(true);
        return;
    default:
        if (m_page)
            m_page->ShowMessage("error");
        return;
    }
}

// Starts one download with an empty body. When it cannot start, OnFinishedDownload runs inside
// this call, so by the time Fetch returns the next file may have been started or the whole run
// ended.
void CHtttpDownThread::CDownloadHttp::Fetch(const std::string& url)
{
    m_body.Discard();
    m_bodyRefused = false;
    LOG_LINE("fetching %s", url.c_str());
    if (m_download.Download(url.c_str(), m_settings.timeoutS, m_settings.lifetimeS))
        return;
    // Ends like a download that got no connection.
    LOG_ERROR("the download of %s cannot start", url.c_str());
    OnFinishedDownload(HTTPEND_CONNECT, 0);
}

void CHtttpDownThread::CDownloadHttp::StartRun()
{
    // Weights, not file counts, make up the scale: files weighing 3 and 5 give a total of 8, and
    // UnzipAll moves the position to 3 and then to 8.
    m_total = std::accumulate(m_queue.begin(), m_queue.end(), std::int32_t{0},
                              [](std::int32_t sum, const auto& entry) { return sum + entry.second; });
    m_pos = 0;
    if (m_page)
        m_page->ShowProgress(m_total, 0);
    StartNextFile();
}

void CHtttpDownThread::CDownloadHttp::StartNextFile()
{
    if (m_queue.empty())
        return;
    // Both names refer into the queue's entry. UnzipAll may erase that entry before Fetch returns,
    // when the download cannot start, so nothing here may use them after the call.
    const auto& [url, weight] = *m_queue.begin();
    m_fileName = QuickFileName(url);
    m_fileWeight = weight;
    Fetch(url);
}

void CHtttpDownThread::CDownloadHttp::OnProcessData(const char* data, int len)
{
    // Once the body is refused, the rest of the transfer is thrown away here.
    if (!m_page || len <= 0 || m_bodyRefused)
        return;
    if (!m_body.IsOpen()) {
        std::string why;
        auto folder = OpenTreeFolder(m_settings.programDir, {"data"}, true, &why);
        const std::uint64_t cap = m_workType == kFetchList ? m_settings.maxList : m_settings.maxBody;
        if (!folder || !m_body.Begin(std::move(*folder), cap, &why)) {
            LOG_ERROR("%s cannot be written: %s", LogName(m_fileName), why.c_str());
            m_bodyRefused = true;
            return;
        }
    }
    if (!m_body.Append(std::string_view(data, static_cast<std::size_t>(len)))) {
        LOG_ERROR("%s: %s", LogName(m_fileName), m_body.Failure().c_str());
        m_bodyRefused = true;
        // The connection is stopped by the next check of the ending below.
        m_download.Stop(HTTPEND_RECEIVE);
    }
}

void CHtttpDownThread::CDownloadHttp::OnFinishedDownload(int reason, int error)
{
    if (!m_page) {
        m_body.Discard();
        return;
    }
    // A stop by the user (work item 4) ends the run by itself.
    if (reason == HTTPEND_STOPPED && !m_bodyRefused)
        return;
    // A refused body can still end with HTTPEND_COMPLETE, when its file could not be opened and
    // the transfer ran on, so both are tested.
    const bool complete = reason == HTTPEND_COMPLETE && !m_bodyRefused;
    if (!complete)
        LOG_LINE("%s ended with reason %d, error %d", LogName(m_fileName), reason, error);
    try {
        if (m_workType == kBlocksOnly)
            BlocksEnded(complete);
        else if (m_workType == kFetchList)
            ListEnded(complete);
        else
            UnzipAll(complete);
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CHtttpDownThread::CDownloadHttp::ListEnded(bool complete)
{
    std::string body;
    std::string why;
    // After an incomplete download why stays empty, as OnFinishedDownload has already logged the
    // ending.
    if (!complete || !m_body.ReadAll(body, m_settings.maxList, &why)) {
        if (!why.empty())
            LOG_ERROR("downlist.xml: %s", why.c_str());
        EndRun(kTextListFailed);
        return;
    }
    m_body.Discard();
    if (!ParseDownList(body))
        m_page->ShowMessage("downlist error");
    m_page->OnListHandled();
    m_page->EnableStop(true);
}

bool CHtttpDownThread::CDownloadHttp::ParseDownList(const std::string& body)
{
    m_list = DownList{};
    return ::ParseDownList(body, m_list);
}

void CHtttpDownThread::CDownloadHttp::BlocksEnded(bool complete)
{
    std::string why;
    bool done = false;
    if (complete) {
        std::string zipPath = m_body.Path();
        // The lambda is not called when the job lock is not obtained. done then stays false and
        // why empty, since the job does its own logging, and the page is told that the download
        // failed.
        m_job.Run(m_settings.programDir, QuickUrl::kBlocksName,
                  [&] { done = ReplaceBlockFiles(zipPath, &why); });
        if (!done && !why.empty())
            LOG_ERROR("StkBlock.zip: %s", why.c_str());
    }
    m_body.Discard();
    EndRun(done ? kTextBlocksDone : kTextBlocksFailed);
}

bool CHtttpDownThread::CDownloadHttp::ReplaceBlockFiles(const std::string& zipPath, std::string* why)
{
    auto blocks = OpenTreeFolder(m_settings.parentDir, {"StkBlock"}, true, why);
    if (!blocks)
        return false;
    CArchiveStage stage(std::move(*blocks), m_settings.limits);
    if (!stage.Unpack(zipPath, why) || !stage.CheckTarget(why))
        return false;
    // The archive is good: the old block files go, the user's own list stays.
    // They go in the same move as the new ones come, never before.
    platform::FileError error;
    auto entries = stage.Target().List(&error);
    if (!entries)
        return Refuse(why, stage.Target().Path() + " cannot be listed: " + error.text);
    std::vector<std::string> retire;
    for (const auto& [name, type] : *entries) {
        if (type != platform::EntryType::File && type != platform::EntryType::Symlink)
            continue;
        if (EndsWithNoCase(name, kBlockSuffix) && !SameNameNoCase(name, kUserBlockList))
            retire.push_back(name);
    }
    return stage.MoveIn(why, retire);
}

bool CHtttpDownThread::CDownloadHttp::HandleArchive(std::string* why)
{
    // One driver at a time moves an archive in; another one's job leaves this file unfetched.
    bool moved = false;
    m_job.Run(m_settings.programDir, m_fileName.c_str(), [&] { moved = MoveInArchive(why); });
    return moved;
}

bool CHtttpDownThread::CDownloadHttp::MoveInArchive(std::string* why)
{
    const std::string zipPath = m_body.Path();
    if (SameNameNoCase(m_fileName, QuickUrl::kBlocksName))
        return ReplaceBlockFiles(zipPath, why);
    auto temporary = TemporaryFolder(why);
    if (!temporary)
        return false;
    CArchiveStage stage(std::move(*temporary), m_settings.limits);
    if (!stage.Unpack(zipPath, why))
        return false;
    std::string name = stage.LastEntryName();
    const auto date = QuickFileNotice::DateOfName(name);
    if (!date)
        return Refuse(why, "the last entry \"" + name + "\" names no date");
    // Built before the move but sent after it: an empty notice must refuse the archive while
    // nothing is moved in yet, and the host should hear of files only once they are there.
    const std::string notice = QuickFileNotice::Build(name, *date);
    if (notice.empty())
        return Refuse(why, "the date of \"" + name + "\" has no local time");
    if (!stage.MoveIn(why))
        return false;
    if (m_settings.sendToHost)
        m_settings.sendToHost(notice);
    return true;
}

void CHtttpDownThread::CDownloadHttp::UnzipAll(bool complete)
{
    // The weight counts for failed files too, so the position reaches the total at the end of a
    // run.
    m_pos += m_fileWeight;
    m_page->ShowProgress(m_total, m_pos);
    std::string why;
    if (!complete || !HandleArchive(&why)) {
        if (!why.empty())
            LOG_ERROR("%s: %s", m_fileName.c_str(), why.c_str());
        m_notFound.push_back(m_fileName);
    }
    m_body.Discard();
    if (!m_queue.empty())
        m_queue.erase(m_queue.begin());
    if (!m_queue.empty()) {
        StartNextFile();
        return;
    }
    EndRun(kTextDone + NotFoundText());
}

// With a.zip and b.zip missing this gives the heading and then "a.zip;b.zip;". With none missing
// it is empty, so the status text stands alone.
std::string CHtttpDownThread::CDownloadHttp::NotFoundText() const
{
    if (m_notFound.empty())
        return {};
    std::string text = kTextNotFetched;
    for (const auto& name : m_notFound)
        text += name + ";";
    return text;
}

// The text must be built before the call, as ResetRun clears m_notFound. The page hears of the end
// only after the queue and the body have been cleared.
void CHtttpDownThread::CDownloadHttp::EndRun(const std::string& text)
{
    ResetRun();
    if (m_page)
        m_page->OnRunEnded(text);
}

// ---------------------------------------------------------------------------
// CHtttpDownThread

CHtttpDownThread::CHtttpDownThread(QuickDownSettings settings, IQuickDownPage* page)
    : m_settings(std::move(settings)), m_page(page)
{}

CHtttpDownThread::~CHtttpDownThread()
{
    // Has to happen here and not in the base class: after this destructor the overrides the worker
    // calls, and the members they use, are gone.
    StopBeforeDestroy();
}

// Stores the choices before sending, so the worker finds them when the item arrives; a quick
// worker waits for the lock in OnThreadData. If sending fails the entry is removed, as no item
// would collect it.
int CHtttpDownThread::Post(int item, const QuickChoices& choices)
{
    std::lock_guard lock(m_lock);
    const std::uint64_t id = ++m_nextId;
    m_choices[id] = choices;
    if (SendThreadData(item, &id, sizeof id))
        return 1;
    m_choices.erase(id);
    return 0;
}

void CHtttpDownThread::OnThreadInit()
{
    m_http = std::make_unique<CDownloadHttp>(m_settings);
    m_http->SetPage(m_page);
}

void CHtttpDownThread::OnThreadExit()
{
    m_http.reset();
    std::lock_guard lock(m_lock);
    m_choices.clear();
}

void CHtttpDownThread::OnThreadData(int type, int len, const char* data)
{
    // These stay at their defaults when the item carries no id or an unknown one; the item is
    // still run.
    QuickChoices choices;
    if (len == sizeof(std::uint64_t)) {
        std::uint64_t id = 0;
        std::memcpy(&id, data, sizeof id);
        std::lock_guard lock(m_lock);
        if (auto found = m_choices.find(id); found != m_choices.end()) {
            choices = std::move(found->second);
            m_choices.erase(found);
        }
    }
    // Called outside the lock, so Post is not held up while the item is worked on.
    if (m_http)
        m_http->OnWorkItem(type, choices);
}
