// The settings object's half of the market-info update: the market list of
// the catalogue and the "MS" of "\marketinfoupdate.xml".
#include "foundation/log/Log.h"
#include "session/CBaseService.h"
#include "session/CServiceType.h"
#include "settings/CSettingsManager.h"
#include "settings/MktInfoFile.h"
#include "settings/SettingsFile.h"
#include "settings/XmlText.h"

#include <pugixml.hpp>
#include <set>

namespace {

// Replaces the content of `element` by `text`.
void SetContent(pugi::xml_node element, const std::string& text)
{
    while (auto child = element.first_child())
        element.remove_child(child);
    element.append_child(pugi::node_pcdata).set_value(text.c_str());
}

// The file's document with `list` as its "MS": the file as it stands, or,
// when it is missing or unusable, a new one of version 0 (so that the next
// fetch brings the whole market information). False when the file already
// names the list (nothing to write, nothing to tell).
bool ReadMktInfo(const std::string& path, const std::string& list, pugi::xml_document& doc)
{
    std::string text;
    if (ReadSettingsFile(path, text)) {
        std::string error;
        if (!LoadXmlText(doc, text, XmlTextRoad::File, &error, true)) {
            LOG_ERROR("marketinfoupdate.xml does not parse (%s); it is written anew.", error.c_str());
        } else if (auto root = doc.document_element(); !SameName(root.name(), "WrenTrader")) {
            LOG_ERROR("marketinfoupdate.xml has the root \"%s\"; it is written anew.", root.name());
        } else {
            auto ms = root.child("MS");
            if (ms && SameName(ms.child_value(), list))
                return false;
            if (!ms)
                ms = root.append_child("MS");
            SetContent(ms, list);
            return true;
        }
    } else if (SettingsFileExists(path)) {
        LOG_ERROR("marketinfoupdate.xml cannot be read; it is written anew.");
    }
    doc.reset();
    LoadXmlText(doc, MktInfoFile::kCreationText, XmlTextRoad::File, nullptr, true);
    SetContent(doc.document_element().append_child("MS"), list);
    return true;
}

} // namespace

std::string CSettingsManager::CreateMktUpdateInfo()
{
    std::string list;
    std::set<std::string> seen;
    for (const auto& [typeId, type] : m_mapServiceType) {
        if (!type || typeId == CServiceType::kSystemGroup)
            continue;
        for (const auto& [serviceId, service] : type->m_mapService) {
            if (!service)
                continue;
            const auto& label = service->m_strLabel;
            if (!seen.insert(label).second)
                continue;
            list += label;
            list += ';';
        }
    }
    if (!list.empty())
        list.pop_back();
    return list;
}

void CSettingsManager::UpdateMktInfo()
{
    try {
        auto list = CreateMktUpdateInfo();
        if (list.empty() || list == m_strMarketList)
            return;
        m_strMarketList = list; // the timer queues it
        // Where nothing can be kept, the file is not read for a change.
        if (!MayWriteProgramFolder())
            return;

        std::lock_guard lock(MktInfoFile::Lock());
        const auto path = MktInfoFile::Path();
        pugi::xml_document doc;
        if (!ReadMktInfo(path, list, doc))
            return;
        std::string error;
        if (!WriteSettingsFile(path, SaveXmlText(doc, true), &error)) {
            LOG_ERROR("open file failed.error info:%s", error.c_str());
            return;
        }
        if (m_runtime)
            m_runtime->SendToHost(MktInfoFile::HostNotice());
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}
