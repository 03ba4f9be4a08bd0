// The proxy page: the proxy type (none, SOCKS4, SOCKS4A, SOCKS5, HTTP1.1),
// address, port, user and password that every connection to a quote server
// takes when it starts. The boxes show the stored values on creation and after
// every change of the type; they are stored only by the save button. The text
// boxes refuse, as the user types or pastes, text that their 40-byte fields
// cannot keep. User-interface thread only.
#pragma once

#include <QWidget>
#include <map>

class CGbkFieldValidator;
class CSettingsManager;
class IPageOwner;
class IPrompt;
class QComboBox;
class QLineEdit;

class CProxyDlg : public QWidget
{
public:
    // What the page works with; none is owned. A null prompt is the process's prompt.
    struct Peers
    {
        CSettingsManager* settings = nullptr;
        IPageOwner* owner = nullptr;
        IPrompt* prompt = nullptr;
    };

    enum : int
    {
        IDC_TYPE = 1019,
        IDC_ADDRESS = 1022,
        IDC_SAVE = 1026,
        IDC_PORT = 1034,
        IDC_USER = 1036,
        IDC_PASSWORD = 1037,
        IDC_TYPE_LABEL = 1046,
        IDC_ADDRESS_LABEL = 1047,
        IDC_USER_LABEL = 1048,
        IDC_PORT_LABEL = 1049,
        IDC_PASSWORD_LABEL = 1050,
    };
    // The address and user fields hold 39 GBK bytes and a zero byte.
    static constexpr std::size_t kMaxTextBytes = 39;

    explicit CProxyDlg(Peers peers, QWidget* parent = nullptr);
    ~CProxyDlg() override;

    void SetTexts();
    // The type chosen: the boxes enabled for it and filled from the stored values.
    void OnCbnSelchangeType();
    // Checks the type, address and port and stores the boxes' values.
    void OnBnClickedSave();

    QWidget* Control(int id) const;
    QComboBox& TypeBox() const { return *m_pType; }
    QLineEdit& Edit(int id) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void CreateControls();
    IPrompt& Prompt() const;

    Peers m_peers;
    std::map<int, QWidget*> m_controls;
    QComboBox* m_pType = nullptr;
};
