// The pop-up menus of the tab pages, built from a plain list of items (id,
// language text, enabled) that a pure function of the page's state returns.
#pragma once

#include <functional>
#include <vector>

class CSettingsManager;
class QMenu;
class QWidget;

struct PageMenuItem
{
    int id;
    const char* section; // the caption's language text
    const char* key;
    bool enabled;

    bool operator==(const PageMenuItem& other) const;
};

// A menu of the items, owned by `parent`; a chosen item calls `command` with its id.
QMenu* BuildPageMenu(QWidget* parent, const CSettingsManager& settings,
                     const std::vector<PageMenuItem>& items, const std::function<void(int id)>& command);
