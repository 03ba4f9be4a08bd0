// The download page's queue entry, its states and the data kinds it fetches,
// and what the queue needs of the page's controls, of the main window and of
// the archive downloads (interfaces the user interface implements).
#pragma once

#include "foundation/core/CodedText.h"

#include <array>
#include <cstdint>
#include <string>

// The download data kinds (the market services fetch and clear per-stock data
// by the same values).
namespace DownKind {
constexpr std::int32_t kTick = 61440;  // ticks of the day
constexpr std::int32_t kMin1 = 61441;  // 1-minute bars
constexpr std::int32_t kMin5 = 61442;  // 5-minute bars
constexpr std::int32_t kDay = 61443;   // day bars
constexpr std::int32_t kSplit = 61444; // ex-rights records
constexpr std::int32_t kFina = 61445;  // finance records
constexpr std::int32_t kChip1 = 31;    // chip distribution (regional edition)
constexpr std::int32_t kChip2 = 32;
constexpr std::int32_t kChip3 = 33;
constexpr std::int32_t kTWFgnData = 34; // holdings of major traders (regional edition)
} // namespace DownKind

// One queue entry: the kind to fetch, the service that fetches it and the
// stock's code in that service's stock table.
struct DownRequest
{
    std::int32_t kind = -1;
    std::int32_t serviceId = 0;
    std::int32_t code = 0;
    bool operator==(const DownRequest&) const = default;
};

enum DownQueueState : std::int32_t
{
    QueueIdle = 0,
    QueueRunning = 1,
    QueuePaused = 2,
    // Set only right before StopDown, to choose its text.
    QueueStoppedByServer = -2,
};

// The ten kind flags in the order of the page's check boxes: tick, 1-minute,
// 5-minute, day, ex-rights, finance, chips, F10, monthly revenue, holdings
// (1 ticked).
using DownloadKinds = std::array<int, 10>;
namespace KindFlag {
constexpr int kTick = 0, kMin1 = 1, kMin5 = 2, kDay = 3, kSplit = 4, kFina = 5, kChip = 6, kF10 = 7,
              kMonth = 8, kTWFgn = 9;
}

// The key of a kind's text in section "DownloadDlg"; empty for any other value.
const char* DownKindKey(std::int32_t kind);

// A message box's icon.
enum class BoxIcon
{
    Information,
    Exclamation,
    Error,
};

// The download page's controls as the queue drives them. User-interface thread.
class IDownloadView
{
public:
    virtual ~IDownloadView() = default;
    // Static 1035 (GBK).
    virtual void SetStatusText(const std::string& text) = 0;
    // Progress bar 1014.
    virtual void SetProgressRange(int low, int high) = 0;
    virtual void SetProgressPos(int pos) = 0;
    virtual void ShowProgress(bool show) = 0;
    // Button 1042's text; button 1059 usable or not.
    virtual void SetDownloadButtonText(const std::string& text) = 0;
    virtual void EnableStopButton(bool enable) = 0;
    // The group list and the ten kind boxes usable or not.
    virtual void EnableChoices(bool enable) = 0;
    // The kind boxes as the user left them / shown from the flags.
    virtual DownloadKinds ReadKindBoxes() = 0;
    virtual void ShowKindBoxes(const DownloadKinds& kinds) = 0;
    // The check state of the group's list row; 0 when the group has no row.
    virtual int IsServiceChecked(int groupId) = 0;
    // Rebuilds the group list (a code table arrived, a service stopped).
    virtual void FillServiceList() = 0;
    // Boxes: a message with an OK button, and a yes/no question (true: yes).
    virtual void ShowMessage(const CodedText& text, BoxIcon icon) = 0;
    virtual bool AskYesNo(const CodedText& text, BoxIcon icon) = 0;
};

// The main window as the download page uses it. User-interface thread.
class IDownloadOwner
{
public:
    virtual ~IDownloadOwner() = default;
    // The main window's signed-in flag.
    virtual bool IsSignedIn() const = 0;
    // Stops one service group through the start gate.
    virtual void StopServiceType(int groupId) = 0;
    // Saves the settings files, stops every part of the driver and ends its
    // event loop, after the caller has returned (the pages go with it).
    virtual void EndDriver() = 0;
    // The advertisement pop-up shows the text (it runs no scripts).
    virtual void ShowAdPopup(const std::string& html) = 0;
};

// The archive downloads of the regional edition (F10 profiles, monthly
// revenue), as the queue starts, pauses and stops them.
enum ArchiveDownState : std::int32_t
{
    ArchiveIdle = 0,
    ArchiveRunning = 1,
    ArchivePaused = 2,
    ArchiveEnded = 3,
    ArchiveComplete = 4,
};

class IArchiveDownload
{
public:
    virtual ~IArchiveDownload() = default;
    virtual std::int32_t DownState() const = 0;
    virtual void SetDownState(std::int32_t state) = 0;
    // Starts fetching `url`; false when it could not start.
    virtual bool StartDownload(const std::string& url, int timeoutSeconds) = 0;
    // Stops the connection (reason 1: by the caller).
    virtual void StopDownload(int reason) = 0;
    // The body's expected length and the bytes received so far.
    virtual std::int64_t ExpectedBytes() const = 0;
    virtual std::int64_t ReceivedBytes() const = 0;
};

// What an archive download needs of its page. The texts are shown, never
// waited on: ShowMessageBox only queues the box (no modal box runs inside a
// socket notification).
class IArchiveOwner
{
public:
    virtual ~IArchiveOwner() = default;
    // The language text of `key` in section "DownloadDlg" with its code page
    // (the log page and the status take the bytes: they are in the table's).
    virtual CodedText ArchiveText(const char* key) = 0;
    // The log page.
    virtual void ShowLog(const std::string& text) = 0;
    // The page's status text (control 1035).
    virtual void ShowStatus(const std::string& text) = 0;
    // A box with an OK button, shown once the current notification returned.
    virtual void ShowMessageBox(const CodedText& text) = 0;
};
