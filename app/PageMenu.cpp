/*
 * Turns a list of items into a menu whose entries call back with their id.
 */
#include "app/PageMenu.h"

#include "app/UiText.h"

#include <QMenu>
#include <cstring>

bool PageMenuItem::operator==(const PageMenuItem& other) const
{
    // Compares the characters, not the pointers, so neither name may be null.
    return id == other.id && std::strcmp(section, other.section) == 0 && std::strcmp(key, other.key) == 0 &&
           enabled == other.enabled;
}

QMenu* BuildPageMenu(QWidget* parent, const CSettingsManager& settings,
                     const std::vector<PageMenuItem>& items, const std::function<void(int id)>& command)
{
    auto* menu = new QMenu(parent);
    for (const PageMenuItem& item : items) {
        QAction* action = menu->addAction(LngText(settings, item.section, item.key));
        action->setData(item.id);
        action->setEnabled(item.enabled);
        // Captures copies: the menu outlives this call, while `items` and `command` may be gone
        // when an entry is chosen.
        QObject::connect(action, &QAction::triggered, menu, [command, id = item.id] { command(id); });
    }
    return menu;
}
