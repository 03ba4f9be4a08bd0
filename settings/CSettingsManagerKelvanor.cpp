// The external quote library's part of the catalogue: its markets from
// "\kelvanor.xml" (service type 8888) and its servers from "\kelservice.xml".
#include "foundation/core/PathUtil.h"
#include "foundation/log/Log.h"
#include "session/CBaseService.h"
#include "session/CServer.h"
#include "session/CServiceType.h"
#include "settings/CSettingsManager.h"
#include "settings/ServiceListDoc.h"
#include "settings/SettingsFile.h"
#include "settings/XmlText.h"

#include <pugixml.hpp>

namespace {} // namespace

// Keeps one service type, its markets and its servers in step with two XML files in the program
// folder. ReadKelvanorSettings creates the type at the first market element it finds; the market
// lookup, the autorun save and the reading of servers do nothing while that type is absent.
// ReadKelvanorServices takes a fetched list, or the stored one when it is handed an empty text,
// and swaps the type's servers for the listed ones. Exceptions in the two readers and the autorun
// save end in a log line and do not reach the caller.
bool CSettingsManager::IsKelvanorMarket(std::string_view label)
{
    auto* type = FindServiceType(CServiceType::kLocalPartnerType);
    if (!type)
        return false;
    // A market's id is the external base plus the number derived from its label.
    // ReadKelvanorSettings enters markets under the same sum, so the two must change together.
    int id = CServiceFactory::kExternalBase + CServiceFactory::MarketOf(label);
    auto found = type->m_mapService.find(id);
    return found != type->m_mapService.end() && found->second;
}

// Returns 0 when the file cannot be read or parsed or an exception is thrown, and 1 otherwise,
// even when the root has another name and nothing was entered.
int CSettingsManager::ReadKelvanorSettings()
{
    try {
        std::string text;
        if (!ReadSettingsFile(ProgramPath("\\kelvanor.xml"), text))
            return 0;
        pugi::xml_document doc;
        std::string error;
        if (!LoadXmlText(doc, text, XmlTextRoad::File, &error)) {
            LOG_ERROR("kelvanor.xml setDoc return false (%s)", error.c_str());
            return 0;
        }
        auto root = doc.document_element();
        if (!SameName(root.name(), "Kelvanor"))
            return 1;
        std::string name = root.attribute("name").value();
        auto autorun = ReadDecimal(root.attribute("autorun").value());
        for (auto child = root.first_child(); child; child = child.next_sibling()) {
            std::string_view tag = child.name();
            // Only elements with a two-character name count as markets: "SH" is taken, while
            // "SHA", text and comments are passed over.
            if (child.type() != pugi::node_element || tag.size() != 2)
                continue;
            auto& slot = m_mapServiceType[CServiceType::kLocalPartnerType];
            // The type is made at the first such element, so a file without one creates no type. A
            // type that is already there keeps its name and its selection.
            if (!slot) {
                slot = std::make_unique<CServiceType>(m_session);
                slot->m_nID = CServiceType::kLocalPartnerType;
                slot->m_strTypeName = name;
                slot->m_bSelected = autorun;
            }
            auto market = CServiceFactory::MarketOf(tag);
            int id = CServiceFactory::kExternalBase + market;
            auto service = CreateService(id);
            if (!service)
                continue;
            RemoveService(*slot, id); // an entry there before is replaced
            auto* entered = slot->AddService(std::move(service));
            entered->m_strLabel = std::string(tag);
            entered->m_nMarket = static_cast<std::int16_t>(market);
            entered->m_strName = child.attribute("name").value();
            m_serviceCatalogue.Changed();
        }
        return 1;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return 0;
    }
}

// Changes only the autorun attribute and carries the rest of the document over from the file. A
// file that is missing, does not parse or has another root is left alone, not created.
void CSettingsManager::SaveKelvanorSettings()
{
    // Where nothing can be kept, the file is not read for a change.
    if (!MayWriteProgramFolder())
        return;
    try {
        auto* type = FindServiceType(CServiceType::kLocalPartnerType);
        if (!type)
            return;
        auto path = ProgramPath("\\kelvanor.xml");
        std::string text;
        pugi::xml_document doc;
        if (!ReadSettingsFile(path, text) || !LoadXmlText(doc, text, XmlTextRoad::File, nullptr, true))
            return;
        auto root = doc.document_element();
        if (!SameName(root.name(), "Kelvanor"))
            return;
        auto autorun = root.attribute("autorun");
        // A missing attribute comes back as an empty handle, and setting a value on that would
        // change nothing, so the attribute is appended first.
        if (!autorun)
            autorun = root.append_attribute("autorun");
        autorun.set_value(type->m_bSelected ? "1" : "0");
        std::string error;
        if (!WriteSettingsFile(path, SaveXmlText(doc, true), &error))
            LOG_ERROR("open file failed.error info:%s", error.c_str());
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
}

void CSettingsManager::SaveKelvanorServerList(const std::string& text)
{
    std::string error;
    const SettingsWrite written = WriteSettingsFile(ProgramPath("\\kelservice.xml"), text, &error);
    // The caller is not told of a failure, so ReadKelvanorServices goes on with the new servers
    // even when their list could not be stored.
    if (!written && !written.FolderReadOnly())
        LOG_ERROR("open file failed.error info:%s", error.c_str());
}

int CSettingsManager::ReadKelvanorServices(const std::string& text)
{
    try {
        auto* type = FindServiceType(CServiceType::kLocalPartnerType);
        if (!type)
            return 0;
        std::string content;
        if (ReadSettingsFile(ProgramPath("\\kelservice.xml"), content) && content == text)
            return 0; // the same list came again
        // With an empty text, content still holds what was just read from the file, so the stored
        // list passes through the same checks as a fetched one.
        if (!text.empty())
            content = text;

        // A list is checked whole before anything changes: one that does not
        // parse or is no server list keeps the file and the servers as they are.
        pugi::xml_document doc;
        std::string error;
        if (!LoadXmlText(doc, content, XmlTextRoad::PeerAnswer, &error)) {
            LOG_ERROR("kelvanor.xml setDoc return false (kelservice.xml: %s; %s)", error.c_str(),
                      LogExcerpt(content).c_str());
            return 0;
        }
        auto root = doc.document_element();
        if (!SameName(root.name(), "servers")) {
            LOG_ERROR("kelservice.xml holds no server list: %s", LogExcerpt(content).c_str());
            return 0;
        }
        if (!text.empty())
            SaveKelvanorServerList(text);

        const bool wasStarted = type->m_bStarted != 0;
        // The loop walks a copy of the ids, so a removal that alters the type's own set cannot
        // upset the iteration.
        for (int id : std::set<std::int32_t>(type->m_setServer))
            if (FindServer(id))
                RemoveServer(id); // stopping such a server stops type 8888 too
        // The removals run code that stops the type, so the pointer is fetched again instead of
        // being carried across them.
        type = FindServiceType(CServiceType::kLocalPartnerType);
        if (!type)
            return 0;
        int serverId = kKelvanorServerBase;
        for (auto child = root.first_child(); child; child = child.next_sibling()) {
            if (child.type() != pugi::node_element || !SameName(child.name(), "server"))
                continue;
            // The number advances before the address is checked, so a skipped entry still uses up
            // its id: if the first of three servers is unusable, the other two get base + 2 and
            // base + 3.
            ++serverId;
            std::string address = child.attribute("ip").value();
            auto port = ReadDecimal(child.attribute("port").value());
            if (!IsUsableServerAddress(address, port)) {
                LOG_ERROR("server %d of kelservice.xml is skipped: address \"%s\", port %d.", serverId,
                          LogExcerpt(address).c_str(), port);
                continue;
            }
            type->m_setServer.insert(serverId);
            auto& slot = m_mapServer[serverId];
            if (slot)
                continue; // an id the map holds keeps its server
            slot = std::make_unique<CServer>(m_session);
            slot->m_nServerID = serverId;
            slot->m_strServerName = child.attribute("name").value();
            slot->m_strAddress = address;
            slot->m_nPort = port;
            slot->m_nNetType = ReadDecimal(child.attribute("type").value());
        }
        // A type that ran goes on with one of the new servers: stopping the old
        // ones stopped it with its timer, so it is started again (its flag
        // alone would leave it without a timer to connect).
        if (wasStarted && !type->m_bStarted)
            type->Start(0);
        return 1;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return 0;
    }
}
