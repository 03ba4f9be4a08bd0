// The advertisement pop-up: a small topmost window at the bottom right of the
// work area. It loads the provider's pop-up page (not in the regional edition)
// and polls it every second; a page whose body has the id "1" and a first
// "data" child with a version newer than the one remembered in "ADPOP.INI" is
// shown at the size the page asks for. It also shows HTML texts handed to it
// (ShowHtml). Closing it remembers the version. User-interface thread.
#pragma once

#include <QWidget>
#include <cstdint>
#include <string>
#include <string_view>

class CIe;
class CSettingsManager;
class IDesktop;
class IUrlOpener;
class QTimer;

class CADDlg : public QWidget
{
public:
    struct Peers
    {
        CSettingsManager* settings = nullptr; // the product id
        IDesktop* desktop = nullptr;
        IUrlOpener* opener = nullptr; // where the page's links go
        std::string programFolder;    // holds "ADPOP.INI" and "adpop.htm"
    };

    // The template's size, kept when the page names no size.
    static constexpr int kWidth = 240;
    static constexpr int kHeight = 180;
    static constexpr int kPollMs = 1000;
    static constexpr int kRightGap = 3;

    // Hidden at the bottom right of the work area; starts loading the pop-up page.
    explicit CADDlg(Peers peers);
    ~CADDlg() override;

    // 1 when the check is over (the timer stops), 0 to check again on the next tick.
    int CheckAdDocument();
    // The poll timer's tick.
    void OnTimer();
    // Writes the text to "adpop.htm" as it came behind a UTF-8 byte-order mark
    // and shows it through the poll; with `resetVersion` any version in it
    // counts as new.
    void ShowHtml(const std::string& html, bool resetVersion);
    // A handed text as the view reads it: UTF-8, or GBK when it is no UTF-8.
    static QString HandedPageText(std::string_view html);
    // The close box: remembers a version above 0 in "ADPOP.INI", then hides.
    void OnClose();
    // Escape: hides.
    void OnCancel();

    std::int32_t GetAdVersion() const { return m_nAdVersion; }
    bool IsPolling() const;
    CIe& Browser() { return *m_pBrowser; }
    std::string IniPath() const;
    std::string HtmlPath() const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void OnInitDialog();
    std::int32_t ProductId() const;
    void PlaceAtCorner(QSize size);

    Peers m_peers;
    CIe* m_pBrowser;
    QTimer* m_pPollTimer;
    std::int32_t m_nAdVersion = 0;
};
