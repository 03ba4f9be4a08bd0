/*
 * Looks up one language text and returns it decoded for widgets.
 */
#include "app/ShownText.h"

#include "app/UiText.h"

QString CutMark(const CSettingsManager& settings)
{
    return LngText(settings, "Common", "TextCut");
}
