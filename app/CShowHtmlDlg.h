// The message viewer: one top-level window per opened group message, showing
// the group's HTML template filled with the message's subject (as text, never
// markup) and body (rendered without scripts). The page is written when the
// window is shown with new text, not on every navigation; links open outside.
// Closing it tells the owning service and frees the viewer. User-interface thread.
#pragma once

#include "services/content/ContentUiPeers.h"

#include <QWidget>
#include <cstdint>
#include <string>

class CIe;
class IUrlOpener;

class CShowHtmlDlg : public QWidget, public IHtmlViewer
{
public:
    struct Peers
    {
        IMessageDirectory* directory = nullptr; // finds the service and the group's name
        IUrlOpener* opener = nullptr;
    };

    static constexpr int kWidth = 640;
    static constexpr int kHeight = 480;

    // A hidden viewer without parent; it frees itself when closed.
    CShowHtmlDlg(Peers peers, std::int32_t serviceId, std::int32_t groupId, std::int32_t number,
                 std::string htmlTemplate);
    ~CShowHtmlDlg() override;

    void SetCaption(const std::string& subject) override;
    void SetBody(const std::string& body) override;
    void Show() override;
    void Destroy() override;
    // Fills the template and shows it in the browser.
    void WriteHtml();

    std::int32_t GetServiceId() const { return m_nServiceId; }
    std::int32_t GetGroupId() const { return m_nGroupId; }
    std::int32_t GetNumber() const { return m_nNumber; }
    CIe& Browser() { return *m_pBrowser; }
    // How often the page was written.
    int GetWriteCount() const { return m_nWrites; }

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    Peers m_peers;
    CIe* m_pBrowser;
    std::string m_strTemplate;
    std::string m_strSubject;
    std::string m_strBody;
    std::int32_t m_nServiceId;
    std::int32_t m_nGroupId;
    std::int32_t m_nNumber;
    bool m_bDirty = true;
    bool m_bDestroying = false;
    int m_nWrites = 0;
};
