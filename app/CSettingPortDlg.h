// The port page (regional edition): the ports that the service list names and
// the ports that the user chooses ("\SettingPort.ini"), each shown as its
// numbers ascending, each followed by ";". Saving parses the typed ports
// (numbers 1 to 65535; anything else is dropped), asks for the whole service
// list again and writes the two ini files. User-interface thread only.
#pragma once

#include <QWidget>
#include <cstdint>
#include <map>
#include <set>

class CSettingsManager;
class IPageOwner;
class IPrompt;
class QLineEdit;

class CSettingPortDlg : public QWidget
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
        IDC_DESCRIPTION = 1064,
        IDC_CURRENT_LABEL = 1065,
        IDC_CHOSEN_LABEL = 1066,
        IDC_CURRENT = 1067,
        IDC_CHOSEN = 1068,
        IDC_SAVE = 1069,
    };
    static constexpr std::int32_t kMaxPort = 65535;

    explicit CSettingPortDlg(Peers peers, QWidget* parent = nullptr);
    ~CSettingPortDlg() override;

    // The current ports into 1067 (after each parse of the service list).
    void FillPorts();
    // The same from the ports given (ISettingsUi::FillPorts).
    void FillPorts(const std::set<std::int32_t>& ports);
    void OnBnClickedSave();
    void RefreshServerList();

    // "80;443;" for {80, 443}; "" for none.
    static QString PortsText(const std::set<std::int32_t>& ports);

    QWidget* Control(int id) const;
    QLineEdit& Edit(int id) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    Peers m_peers;
    std::map<int, QWidget*> m_controls;
};
