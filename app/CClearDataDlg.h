// The data-management dialog (template 228, "数据管理"): drops one data kind
// for the ticked markets or single stocks from the driver's node store through
// each market service's ClearLocalData. Its texts are the template's fixed
// texts. Shown modally; the rows are built each time it opens.
// User-interface thread only.
#pragma once

#include "maintenance/CClearDataRows.h"

#include <QDialog>
#include <map>

class CSettingsManager;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;

class CClearDataDlg : public QDialog
{
public:
    enum : int
    {
        IDC_LIST = 1005,
        IDC_KINDS = 1054,
        IDC_STOCK = 1057,
        IDC_ADD_STOCK = 1053,
        IDC_CLEAR = 1051,
        IDC_PROGRESS = 1014,
        IDC_STATUS = 1058,
    };

    explicit CClearDataDlg(CSettingsManager& settings, QWidget* parent = nullptr);
    ~CClearDataDlg() override;

    void FillMarketList();
    void OnBtnAddStock();
    void OnBtnClear();

    QWidget* Control(int id) const;
    QTreeWidget& List() const { return *m_list; }
    const CClearDataRows& Rows() const { return m_rows; }

protected:
    // Enter does nothing; the dialog closes with Escape or its close box.
    void accept() override {}

private:
    void SyncTicks();

    CSettingsManager& m_settings;
    CClearDataRows m_rows;
    std::map<int, QWidget*> m_controls;
    QTreeWidget* m_list = nullptr;
};
