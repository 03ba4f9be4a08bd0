/*
 * Chooses the opening form and runs the upgrader's steps on the modal path.
 */
#include "app/StartupForm.h"

#include "foundation/core/CStartupFacts.h"

StartupForm ChooseStartupForm(const std::optional<std::string>& initInstanceText, IStartupUpgrader* upgrader)
{
    // Tested first, so a modeless start leaves the upgrader untouched, progress thread included.
    if (IsModelessStart(initInstanceText))
        return StartupForm::Modeless;
    if (!upgrader)
        return StartupForm::Modal;
    upgrader->StartProgressThread();
    if (upgrader->HasPendingUpgrade() && upgrader->UpgradeOldFile() && upgrader->UpgradeNewFile()) {
        upgrader->ReStartWrenTrader();
        return StartupForm::UpgradeInstalled;
    }
    upgrader->Reset();
    return StartupForm::Modal;
}
