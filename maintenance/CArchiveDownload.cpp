/*
 * Downloads a zip archive, unpacks it into the DATA folder and tells the owner how it ended.
 * StartUrl resets the state, OnProcessData collects the body and looks for a "not found" page, and
 * OnFinishedDownload picks the ending; a good body goes through Complete to MoveInArchive. The
 * state becomes kArchiveComplete only at the end of that path. Without an owner, data is dropped
 * and an ending is not reported. The two concrete downloads differ only in their Setup.
 */
#include "maintenance/CArchiveDownload.h"

#include "foundation/core/StringUtil.h"
#include "foundation/log/Log.h"
#include "foundation/log/LogText.h"

#include <algorithm>
#include <exception>

namespace {

// "文件 %s 解压到 %s 失败" in GBK.
constexpr const char kUnpackFailedLine[] = "\xce\xc4\xbc\xfe %s \xbd\xe2\xd1\xb9\xb5\xbd %s \xca\xa7\xb0\xdc";
constexpr const char kDataFolder[] = "DATA";

// The values are matched to the fields of Setup by position. The "open ... failed" line is used as
// a log format with one argument, so it must keep exactly one %s.
const CArchiveDownload::Setup kF10Setup{
    "/f10.zip",           CArchiveDownload::kF10FileName,
    "F10 Data is empty.", "open F10.zip failed. error message: %s.",
    "DownF10ServerClose", "DownF10TimeClose",
    "DownF10UserClose",   "DownF10Complete",
    "DownF10UnzipFailed",
};

const CArchiveDownload::Setup kMonthSetup{
    "/sandpiper.zip",       CArchiveDownload::kMonthFileName,
    "Month Data is empty.", "open sandpiper.zip failed. error message: %s.",
    "DownMonthServerClose", "DownMonthTimeClose",
    "DownMonthUserClose",   "DownMonthComplete",
    "DownMonthUnzipFailed",
};

} // namespace

CArchiveDownload::CArchiveDownload(const Setup& setup, IClock* clock) : CAsyncHttp3(clock), m_setup(setup) {}

CArchiveDownload::~CArchiveDownload()
{
    // No ending is reported from here: the owner may be gone already.
    m_owner = nullptr;
    m_download.Stop(HTTPEND_STOPPED);
}

bool CArchiveDownload::Start(const std::string& baseUrl)
{
    // The tail begins with a slash, so the base address should not end in one.
    return StartUrl(baseUrl + m_setup.urlTail, kTimeoutS);
}

bool CArchiveDownload::StartDownload(const std::string& url, int timeoutSeconds)
{
    return StartUrl(url, timeoutSeconds);
}

// Unlike Pause and Stop, it sets no state of its own; that is left to the ending.
void CArchiveDownload::StopDownload(int reason)
{
    (void)reason; // the queue stops only as the user (reason 1)
    m_download.Stop(HTTPEND_STOPPED);
}

bool CArchiveDownload::StartUrl(const std::string& url, int timeoutS)
{
    // All leftovers of an earlier run go before the download begins. An old tail could complete a
    // title that this body does not contain, and an old refusal would make OnProcessData drop
    // every byte.
    m_downState = kArchiveRunning;
    m_body.Discard();
    m_tail.clear();
    m_titleSeen = false;
    m_bodyRefused = false;
    if (m_download.Download(url.c_str(), timeoutS, m_lifetimeS))
        return true;
    // A start that fails ends the archive at once, so that the page does not
    // wait for it.
    LOG_ERROR("the download of %s cannot start", url.c_str());
    m_downState = kArchiveEnded;
    if (m_owner)
        EndWith(m_setup.serverCloseKey, false);
    return false;
}

void CArchiveDownload::Pause()
{
    m_download.Stop(HTTPEND_STOPPED);
    // Set after the stop, so that an ending handled within it cannot leave kArchiveEnded in place.
    m_downState = kArchivePaused;
}

void CArchiveDownload::Stop()
{
    m_download.Stop(HTTPEND_STOPPED);
    // An archive already moved in stays complete; stopping does not undo it.
    if (m_downState != kArchiveComplete)
        m_downState = kArchiveIdle;
}

void CArchiveDownload::OnProcessData(const char* data, int len)
{
    if (!m_owner || len <= 0 || m_bodyRefused)
        return;
    const std::string_view bytes(data, static_cast<std::size_t>(len));
    // The server's 404 page anywhere in the body, also split across receives.
    const std::string_view title(kNotFoundTitle);
    // A title lying within one receive is found in the bytes themselves, a split one in the window
    // of the old tail and the start of the new bytes. If a nine-byte title has four bytes in one
    // receive and five in the next, the window holds all nine.
    if (!m_titleSeen) {
        std::string window = m_tail;
        window.append(bytes.substr(0, std::min(bytes.size(), title.size())));
        m_titleSeen = window.find(title) != std::string::npos || bytes.find(title) != std::string_view::npos;
        // Short receives add to the tail instead of replacing it, so a title spread over three or
        // more is found too. With a nine-byte title, a full tail and 3 new bytes make 12, and the
        // oldest 3 are cut.
        m_tail.append(bytes.substr(bytes.size() - std::min(bytes.size(), title.size())));
        if (m_tail.size() > title.size())
            m_tail.erase(0, m_tail.size() - title.size());
    }
    // The body is opened by the first data, so a download that brings none never opens it.
    if (!m_body.IsOpen()) {
        std::string why;
        auto folder = platform::FolderHandle::Open(m_folders.programDir, nullptr);
        if (!folder || !m_body.Begin(std::move(*folder), m_maxBody, &why)) {
            LOG_ERROR(m_setup.createFailLine, why.empty() ? "no program folder" : why.c_str());
            // Marked before the stop, because the ending tells this stop from the user's by the
            // flag. It also makes later data be ignored.
            m_bodyRefused = true;
            m_download.Stop(HTTPEND_STOPPED);
            return;
        }
    }
    if (!m_body.Append(bytes)) {
        LOG_ERROR("%s: %s", m_setup.fileName, m_body.Failure().c_str());
        m_bodyRefused = true;
        m_download.Stop(HTTPEND_STOPPED);
    }
}

// Needs an owner; the callers check for one. The text is always logged, while the status line and
// the message box appear only when box is true.
void CArchiveDownload::EndWith(const char* key, bool box)
{
    const CodedText text = m_owner->ArchiveText(key);
    m_owner->ShowLog(text.bytes);
    LOG_LINE("%s", LogText(text).c_str());
    if (box) {
        m_owner->ShowStatus(text.bytes);
        m_owner->ShowMessageBox(text);
    }
}

void CArchiveDownload::OnFinishedDownload(int reason, int error)
{
    if (!m_owner) {
        m_body.Discard();
        return;
    }
    // Any failure below leaves this state standing; only a successful move-in replaces it.
    m_downState = kArchiveEnded;
    try {
        const bool bodyFailed = m_bodyRefused;
        // A stop caused by a refused body is handled here, so it is reported as a failed unpacking
        // and not as closed by the user. A "not found" page still takes precedence over that.
        if (reason == HTTPEND_COMPLETE || (reason == HTTPEND_STOPPED && bodyFailed)) {
            if (m_titleSeen)
                EndWith(m_setup.serverCloseKey, true);
            else if (bodyFailed) {
                const CodedText text = m_owner->ArchiveText(m_setup.unpackFailedKey);
                m_owner->ShowStatus(text.bytes);
                m_owner->ShowLog(text.bytes);
            } else if (m_body.Size() == 0)
                LOG_ERROR("%s", m_setup.emptyLine);
            else
                Complete();
        } else if (reason == HTTPEND_STATUS) {
            if (error == 404) {
                EndWith(m_setup.serverCloseKey, true);
            } else {
                LOG_ERROR("%s: the server answered with status %d", m_setup.fileName, error);
                EndWith(m_setup.serverCloseKey, false);
            }
        } else if (reason == HTTPEND_CLOSED) {
            EndWith(m_setup.serverCloseKey, false);
        } else if (reason == HTTPEND_CONNECT_TIMEOUT || reason == HTTPEND_RECEIVE_TIMEOUT) {
            EndWith(m_setup.timeCloseKey, false);
        } else if (reason == HTTPEND_STOPPED) {
            EndWith(m_setup.userCloseKey, false);
        } else {
            LOG_LINE("%s ended with reason %d, error %d", m_setup.fileName, reason, error);
        }
    } catch (const std::exception& e) {
        // Caught here so that the body is discarded below even when a step of the ending throws.
        LOG_ERROR("%s", e.what());
    }
    m_body.Discard();
}

void CArchiveDownload::Complete()
{
    // The archive's fixed name and its move-in are one driver's at a time;
    // another driver's job leaves this body to go, and the page may start again.
    m_job.Run(m_folders.programDir, m_setup.fileName, [this] { MoveInArchive(); });
}

// Gives the body its final name, unpacks it through a stage, moves the result into DATA and then
// deletes the zip file. It runs within the job started by Complete, and relies on the owner
// checked in OnFinishedDownload.
void CArchiveDownload::MoveInArchive()
{
    std::string why;
    // Unpack opens the archive by its path, so the body must have its name first.
    if (!m_body.Keep(m_setup.fileName, &why)) {
        LOG_ERROR(m_setup.createFailLine, why.c_str());
        return;
    }
    const std::string zipPath = m_folders.programDir + "/" + m_setup.fileName;
    const std::string target = m_folders.parentDir + "/" + kDataFolder;
    bool unpacked = false;
    if (auto data = OpenTreeFolder(m_folders.parentDir, {kDataFolder}, true, &why)) {
        CArchiveStage stage(std::move(*data), m_limits);
        // MoveIn runs only after Unpack has succeeded, so an archive that breaks off halfway is
        // not moved in.
        unpacked = stage.Unpack(zipPath, &why) && stage.MoveIn(&why);
    }
    if (!unpacked) {
        // The zip file stays in the program folder; the archive is not complete.
        LOG_ERROR(kUnpackFailedLine, zipPath.c_str(), target.c_str());
        LOG_ERROR("%s", why.c_str());
        const CodedText text = m_owner->ArchiveText(m_setup.unpackFailedKey);
        m_owner->ShowStatus(text.bytes);
        m_owner->ShowLog(text.bytes);
        return;
    }
    platform::FileError error;
    auto program = platform::FolderHandle::Open(m_folders.programDir, &error);
    // A zip file that cannot be deleted is only logged: its contents are already in place, so the
    // archive still counts as complete.
    if (!program || !program->Remove(m_setup.fileName, &error))
        LOG_ERROR("delete zipfile failed. zip file: %s. error: %d last error %d: %s", zipPath.c_str(),
                  error.code, error.code, error.text.c_str());
    m_downState = kArchiveComplete;
    const CodedText text = m_owner->ArchiveText(m_setup.completeKey);
    m_owner->ShowStatus(text.bytes);
    m_owner->ShowLog(text.bytes);
    LOG_LINE("%s", LogText(text).c_str());
}

CDownloadHttpF10::CDownloadHttpF10(IClock* clock) : CArchiveDownload(kF10Setup, clock) {}

CDownloadHttpMonth::CDownloadHttpMonth(IClock* clock) : CArchiveDownload(kMonthSetup, clock) {}
