/*
 * Looks the service up in the settings; an id without a service counts as not running.
 */
#include "app/IShellOwner.h"

#include "session/CBaseService.h"
#include "settings/CSettingsManager.h"

bool IsGroupInfoServiceRunning(CSettingsManager& settings)
{
    const CBaseService* service = settings.GetService(kGroupInfoServiceId);
    return service && service->m_bRunning != 0;
}
