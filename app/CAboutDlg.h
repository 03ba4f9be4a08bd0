// The about box: the host's driver name, the program's path, its version, the
// quote-server protocol version (772, shown in hexadecimal as "304") and the
// build number, and the build's date. Opened modal from the main window's
// context menu; its button 1013 closes it. Closing it never ends the driver.
#pragma once

#include <QDialog>

class CSettingsManager;
class QLabel;
class QPushButton;

class CAboutDlg : public QDialog
{
public:
    static constexpr int kProtocolVersion = 772;
    static constexpr int kBuildNumber = 20131212;

    // The texts are read from the settings object's language table now.
    explicit CAboutDlg(CSettingsManager& settings, QWidget* parent = nullptr);

    // The controls by their ids: 1013 the button, 1120 the product, 1121 the
    // path, 1119 the versions, 1122 the build's time.
    QPushButton* OkButton() const { return m_ok; }
    QLabel* Control(int id) const;

private:
    QPushButton* m_ok = nullptr;
    QLabel* m_product = nullptr;
    QLabel* m_path = nullptr;
    QLabel* m_version = nullptr;
    QLabel* m_built = nullptr;
};
