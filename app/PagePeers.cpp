#include "app/PagePeers.h"

#include "app/CInterfaceDlg.h"
#include "app/WindowStacking.h"

#include <QFileDialog>
#include <QStringList>
#include <QTimer>

void CMessageWindowReset::ResetForUser()
{
    CInterfaceDlg::GetInstance().ResetForUser();
}

std::optional<QString> CQtFileDialogs::GetSaveFileName(const QString& defaultName,
                                                       const QString& defaultSuffix, const QString& filter)
{
    // Qt's own dialog, not the desktop's native one (another toolkit's
    // window, which the program's rule cannot reach): modal over the main
    // window and above it, raised and with the keyboard once shown.
    QFileDialog dialog(ProgramWindow());
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    StandAboveProgramWindow(dialog);
    QTimer::singleShot(0, &dialog, [&dialog] {
        dialog.raise();
        dialog.activateWindow();
    });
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
        // A description that ends in its own patterns ("文本文件(*.txt)") is
        // Qt's form already: Qt would show the patterns twice.
        const QString shown = parts[i].trimmed();
        if (shown.endsWith('(' + patterns + ')'))
            filters << shown;
        else
            filters << parts[i] + " (" + patterns + ")";
    }
    return filters.join(";;");
}
