#include "app/PagePeers.h"

#include "app/CInterfaceDlg.h"

#include <QFileDialog>
#include <QStringList>

void CMessageWindowReset::ResetForUser()
{
    CInterfaceDlg::GetInstance().ResetForUser();
}

std::optional<QString> CQtFileDialogs::GetSaveFileName(const QString& defaultName,
                                                       const QString& defaultSuffix, const QString& filter)
{
    QFileDialog dialog(nullptr);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.setNameFilter(QtFileFilter(filter));
    dialog.selectFile(defaultName);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().front();
}

QString QtFileFilter(const QString& filter)
{
    QStringList parts = filter.split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty() && parts[i + 1].isEmpty())
            break;
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        filters << parts[i] + " (" + patterns + ")";
    }
    return filters.join(";;");
}
