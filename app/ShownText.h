// The language table's side of how a text that may not show whole is shown
// (the rules themselves are app/controls/ShownText.h). User-interface thread
// only.
#pragma once

#include "app/controls/ShownText.h"

#include <QString>

class CSettingsManager;

// The language table's mark that ends the head of a cut text ("…（已截断）").
QString CutMark(const CSettingsManager& settings);
