// The service catalogue: lookups, the factory, "\service.xml" in its two forms
// and the merge of a new list into the running catalogue.
#include "foundation/core/Clock.h"
#include "foundation/core/PathUtil.h"
#include "foundation/log/Log.h"
#include "platform/HeapMemory.h"
#include "session/CBaseService.h"
#include "session/CServer.h"
#include "session/CServiceType.h"
#include "session/SessionTools.h"
#include "settings/CSettingsManager.h"
#include "settings/ServiceListDoc.h"
#include "settings/SettingsFile.h"
#include "settings/XmlText.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <pugixml.hpp>
#include <set>

namespace {

// Integer division puts a block of a hundred ids under the group: for a group id T, servers T*100
// to T*100+99 belong to it. ApplyServiceList uses this to keep such servers when a new-form list
// does not name them.
bool IsKelvanorServer(int serverId)
{
    return serverId / 100 == CServiceType::kLocalPartnerType;
}

} // namespace

// The session's clock wins when one is set; otherwise the system clock is used, so callers never
// have to test for null.
IClock& CSettingsManager::Clock() const
{
    return m_session.clock ? *m_session.clock : SystemClock();
}

// The result can be null when the factory makes nothing for the id; ApplyServiceList then leaves
// that service out of the catalogue.
std::unique_ptr<CBaseService> CSettingsManager::CreateService(int serviceId)
{
    return m_factory.Create(serviceId, m_session);
}

// --- removing entries -------------------------------------------------------

void CSettingsManager::RemoveService(CServiceType& type, int serviceId)
{
    auto found = type.m_mapService.find(serviceId);
    if (found == type.m_mapService.end())
        return;
    // Ownership leaves the map before Stop() is called, so code that Stop() reaches no longer
    // finds this service in the group. The object is destroyed when the function returns.
    // RemoveServiceType and RemoveServer work the other way round and stop their entry while it
    // can still be looked up.
    std::unique_ptr<CBaseService> service = std::move(found->second);
    type.m_mapService.erase(found);
    m_serviceCatalogue.Changed();
    if (!service)
        return;
    service->Stop();
}

// Stops the group while it is still in the map, then takes it out. An unknown id does nothing, and
// a null entry is erased without a stop.
void CSettingsManager::RemoveServiceType(int typeId)
{
    auto found = m_mapServiceType.find(typeId);
    if (found == m_mapServiceType.end())
        return;
    m_serviceCatalogue.Changed();
    if (found->second)
        found->second->Stop();
    // Stopping may have reached back into the catalogue: look again.
    found = m_mapServiceType.find(typeId);
    if (found == m_mapServiceType.end())
        return;
    std::unique_ptr<CServiceType> type = std::move(found->second); // deleted once out of the map
    m_mapServiceType.erase(found);
}

// Follows the same order as RemoveServiceType: stop, look up again because the iterator may no
// longer be valid, then erase. The id also leaves m_setRunServer, but the groups' m_setServer are
// not touched here, so a caller that needs them in step must erase the id there itself.
void CSettingsManager::RemoveServer(int serverId)
{
    auto found = m_mapServer.find(serverId);
    if (found == m_mapServer.end())
        return;
    if (found->second)
        found->second->Stop();
    found = m_mapServer.find(serverId);
    if (found == m_mapServer.end())
        return;
    std::unique_ptr<CServer> server = std::move(found->second); // deleted once out of the map
    m_mapServer.erase(found);
    m_setRunServer.erase(serverId);
}

void CSettingsManager::DeleteServiceTypes()
{
    // Goes by id and not by map iterator, because each removal erases from the map and a stop may
    // change it further. The clear() afterwards drops whatever is still left.
    for (int typeId : ServiceTypeIds())
        RemoveServiceType(typeId);
    m_mapServiceType.clear();
    m_serviceCatalogue.Changed();
}

void CSettingsManager::DeleteServers()
{
    // The ids are copied first, since RemoveServer erases from the map that would otherwise be
    // under iteration.
    std::vector<int> ids;
    for (const auto& [id, server] : m_mapServer)
        ids.push_back(id);
    for (int id : ids)
        RemoveServer(id);
    m_mapServer.clear();
    m_setRunServer.clear();
}

// With a main window the start is handed to it and nothing else happens here. Without one the
// group is started directly, and an unknown type id is silently ignored.
void CSettingsManager::StartServiceTypeVia(int typeId, int serverId)
{
    if (m_ui) {
        m_ui->StartServiceType(typeId, serverId);
        return;
    }
    // Without a main window the group is started as the start gate would start it.
    if (auto* type = FindServiceType(typeId))
        type->Start(serverId);
}

// --- reading the catalogue file ---------------------------------------------

int CSettingsManager::ReadServiceXML()
{
    try {
        auto path = ProgramPath("\\service.xml");
        bool older = false;
        // "\tickpump.xml" is tried only when "\service.xml" does not exist; a "\service.xml" that
        // exists but cannot be read does not lead to the older file.
        if (!SettingsFileExists(path)) {
            path = ProgramPath("\\tickpump.xml");
            older = true;
        }
        {
            std::string text;
            int error = 0;
            // A non-zero error also stores and shows a fault text; a failure that leaves it at 0
            // is only logged. Either way the result is 0, whereas a file that was read gives 1
            // even if its content did not parse, with the fault kept in m_strServiceListFault.
            if (!ReadSettingsFile(path, text, kSettingsFileBytes, &error)) {
                if (error != 0)
                    NoteUnreadableServiceList(path, error);
                LOG_LINE("open service.xml failed. DownloadServiceXML");
                return 0;
            }
            // The file could be read this time, so the mark left by an earlier
            // NoteUnreadableServiceList no longer holds.
            m_bServiceListUnreadable = false;
            if (ParseServiceXML(text) == 1)
                m_strServiceListFault.clear();
            else
                NoteServiceListFault(path, text);
        }
        // The text and its parse are gone: what they took goes back.
        platform::ReleaseFreeMemory();
        UpdateMktInfo();
        if (!older)
            return 1;
        // The older file also held the user settings: they live on in
        // "\user.set" before the file goes (the sign-in page, which would
        // write them, need not exist yet).
        auto userSet = UserSetFile::Path();
        if (!SettingsFileExists(userSet)) {
            // If the write fails, the older file stays and the result is still 1, because the
            // catalogue itself has been read. While "\service.xml" is absent, the next read comes
            // this way again and retries the write. A read-only folder is not logged as an error.
            const SettingsWrite written = WriteUserSetFile();
            if (!written) {
                if (!written.FolderReadOnly())
                    LOG_ERROR("%s could not be written; %s is kept for its user settings.", userSet.c_str(),
                              path.c_str());
                return 1;
            }
        }
        std::string error;
        if (!RemoveSettingsFile(path, &error))
            LOG_ERROR("delete file %s failed. last error %s", path.c_str(), error.c_str());
        return 1;
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return 0;
    }
}

// Picks between two messages. If the text is within the size limit and FindXmlFault finds a break,
// the message gets line, column, reason and path, for example "12", "5", the reason in words, then
// the path. In every other case, including well-formed XML that gave no usable catalogue, only the
// path is filled in.
void CSettingsManager::NoteServiceListFault(const std::string& path, const std::string& text)
{
    // A text too large to be read is not parsed again to find its fault.
    XmlFault fault;
    // Where the file breaks comes first and its path last: a line cut at its
    // end (a log row, a message's width) still says where.
    if (XmlDocumentBytesAtMost(text) <= ServiceListDoc::kMaxDocumentBytes &&
        FindXmlFault(text, XmlTextRoad::ServerList, fault))
        m_strServiceListFault = FillText(
            FindLngText("Settings", "ServiceXMLBroken"), LngPage(),
            {GbkText(std::to_string(fault.line)), GbkText(std::to_string(fault.column)),
             CodedText(WordReason(
                           fault.what, [this](std::string_view key) { return FindLngText("Reason", key); },
                           LngPage()),
                       LngPage()),
             GbkText(path)});
    else
        m_strServiceListFault =
            FillText(FindLngText("Settings", "ServiceXMLNoService"), LngPage(), {GbkText(path)});
    ShowLog(m_strServiceListFault);
}

void CSettingsManager::NoteUnreadableServiceList(const std::string& path, int error)
{
    // The file is there and may not be read (the owner's 0600 in a folder of
    // the owner's alone): the network is not at fault, and the words say so.
    const bool noRight = error == EACCES || error == EPERM;
    // A missing right gets the program's own wording; any other error number falls back to the
    // system's text for it.
    const CodedText why = noRight ? LngCoded("FolderAccess", "NoReadRight") : GbkText(std::strerror(error));
    m_strServiceListFault =
        FillText(FindLngText("FolderAccess", "ListUnreadable"), LngPage(), {GbkText(path), why});
    m_bServiceListUnreadable = true;
    ShowLog(m_strServiceListFault);
}

// Takes either form: no form is passed to the reader, and the merge follows the one recorded in
// the list. Both early returns come before the merge, so text that is not XML or has another root
// leaves the running catalogue unchanged.
int CSettingsManager::ParseServiceXML(const std::string& text)
{
    try {
        ServiceListText read = ReadServiceListText(text);
        if (read.status == ServiceListText::Status::NotXml) {
            LOG_ERROR("xml.SetDoc return false. xml=%s. (%s)", LogExcerpt(text).c_str(), read.error.c_str());
            return 0;
        }
        if (read.status == ServiceListText::Status::OtherRoot) {
            LOG_ERROR("xml first item is error. xml=%s.", LogExcerpt(text).c_str());
            return 0;
        }
        return MergeServiceList(read.list, text);
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return 0;
    }
}

// Reads the text strictly as the new form, and any status other than Read is a failure. The
// current ports are cleared before reading, so they end up empty when the text is refused, while
// the types and servers stay as they were.
int CSettingsManager::ParseNewServiceXML(const std::string& text)
{
    try {
        m_setCurrentPorts.clear();
        ServiceListText read = ReadServiceListText(text, ServiceListDoc::Form::New);
        if (read.status != ServiceListText::Status::Read) {
            LOG_ERROR("xml.SetDoc return false. xml=%s. (%s)", LogExcerpt(text).c_str(), read.error.c_str());
            return 0;
        }
        return MergeServiceList(read.list, text);
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return 0;
    }
}

// The old-form counterpart of ParseNewServiceXML, with the same early clearing of the current
// ports and the same results.
int CSettingsManager::ParseOldServiceXML(const std::string& text)
{
    try {
        m_setCurrentPorts.clear();
        ServiceListText read = ReadServiceListText(text, ServiceListDoc::Form::Old);
        if (read.status != ServiceListText::Status::Read) {
            LOG_ERROR("xml.SetDoc return false. xml=%s. (%s)", LogExcerpt(text).c_str(), read.error.c_str());
            return 0;
        }
        return MergeServiceList(read.list, text);
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return 0;
    }
}

// The common way into ApplyServiceList for all three parsers. It empties the current ports so that
// they are collected afresh, and turns an exception into 0. The catalogue is changed in place, so
// entries merged before a throw remain.
int CSettingsManager::MergeServiceList(const ServiceListDoc& list, const std::string& text)
{
    try {
        m_setCurrentPorts.clear();
        return ApplyServiceList(list, text,
                                list.form == ServiceListDoc::Form::New
                                    ? "CSettingsManager::ParseNewServiceXML"
                                    : "CSettingsManager::ParseOldServiceXML");
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
        return 0;
    }
}

// True as soon as one service counts; a type without services does not. In the new form, labels
// that IsKelvanorMarket accepts are passed over, as ApplyServiceList does. A list holding only
// such labels therefore gives false in the new form and true in the old one.
bool CSettingsManager::NamesAType(const ServiceListDoc& doc)
{
    for (const auto& type : doc.types)
        for (const auto& service : type.services)
            if (doc.form == ServiceListDoc::Form::Old || !IsKelvanorMarket(service.label))
                return true;
    return false;
}

// Works in two passes. The first creates or refreshes entries and records the accepted ids in the
// seen sets; the second removes what was not seen and then narrows the servers to the user's
// chosen servers and ports. The result is 1 whenever any group remains, including one the list did
// not name.
int CSettingsManager::ApplyServiceList(const ServiceListDoc& doc, const std::string& text, const char* where)
{
    const bool newForm = doc.form == ServiceListDoc::Form::New;
    m_serviceCatalogue.Changed();

    // The list's values.
    if (doc.version)
        m_nListVersion = *doc.version;
    // A value the list does not carry keeps its running setting; only those present overwrite.
    if (doc.netType)
        m_nNetType = *doc.netType;
    if (doc.man)
        m_nMan = *doc.man;
    if (doc.log) {
        m_nLog = *doc.log;
        SetLogEnabled(m_nLog);
    }

    // The reading pass: types, their services and candidates, the servers.
    std::set<int> seenTypes;
    // A type gets an entry here only once a service of it is accepted. One whose services are all
    // skipped is in seenTypes but not here, and the merge removes it.
    std::map<int, std::set<int>> seenServices;
    std::set<int> seenServers;
    for (const auto& entry : doc.types) {
        // operator[] adds an empty slot for an unknown id, so a new type and a null entry are both
        // filled by the same branch.
        auto& slot = m_mapServiceType[entry.id];
        if (!slot) {
            slot = std::make_unique<CServiceType>(m_session);
            slot->m_nID = entry.id;
            slot->m_bSelected = entry.selected;
        }
        CServiceType& type = *slot;
        type.m_strTypeName = entry.name; // a known type keeps its Selected
        seenTypes.insert(entry.id);
        // Candidates are replaced, not added to. If a type id occurs twice in the list, the later
        // entry's candidates stand, while the services of both count as seen.
        type.m_setServer.clear();
        for (const auto& item : entry.services) {
            if (newForm && IsKelvanorMarket(item.label))
                continue; // served by the external quote library
            CBaseService* service = nullptr;
            auto found = type.m_mapService.find(item.id);
            if (found != type.m_mapService.end() && found->second) {
                // A known service keeps its object and only has its fields refreshed, so an update
                // of the list does not stop or recreate it.
                service = found->second.get();
            } else {
                auto made = CreateService(item.id);
                if (!made)
                    continue;
                service = type.AddService(std::move(made));
            }
            service->m_strLabel = item.label;
            // A changed label brings its own market code.
            service->m_nMarket = static_cast<std::int16_t>(CServiceFactory::MarketOf(item.label));
            service->m_strName = item.name;
            service->m_nStartOrder = item.level;
            service->m_nRealMarket = item.real;
            service->m_nChipMarket = item.chip;
            seenServices[entry.id].insert(item.id);
        }
        for (int candidate : entry.candidates)
            type.m_setServer.insert(candidate);
    }
    for (const auto& entry : doc.servers) {
        // A refused server never enters seenServers. A running server with the same id is then
        // treated as unlisted below, and the id is dropped from the groups' candidates.
        if (!IsUsableServerAddress(entry.address, entry.port)) {
            LOG_ERROR("server %d of the list is skipped: address \"%s\", port %d.", entry.id,
                      LogExcerpt(entry.address).c_str(), entry.port);
            continue;
        }
        auto& slot = m_mapServer[entry.id];
        if (!slot) {
            slot = std::make_unique<CServer>(m_session);
            slot->m_nServerID = entry.id;
        }
        slot->m_strServerName = entry.name;
        slot->m_strAddress = entry.address;
        slot->m_nPort = entry.port;
        slot->m_nNetType = entry.netType;
        m_setCurrentPorts.insert(entry.port);
        seenServers.insert(entry.id);
    }
    if (doc.url)
        m_strUrl = *doc.url;

    // The merge: the catalogue follows the list and the user's choice.
    std::set<int> setAside;
    for (int typeId : ServiceTypeIds()) {
        // These groups are not judged by the list. SaveServiceXML leaves both out of the file, so
        // their absence there says nothing. In the old form the local partner group does follow
        // the list.
        if (typeId == CServiceType::kSystemGroup || (newForm && typeId == CServiceType::kLocalPartnerType))
            continue;
        auto* type = FindServiceType(typeId);
        if (!type || !seenTypes.contains(typeId) || !seenServices.contains(typeId)) {
            RemoveServiceType(typeId);
            continue;
        }
        const auto& seen = seenServices[typeId];
        // The ids are collected first, because RemoveService erases from the map being walked.
        std::vector<int> gone;
        for (const auto& [serviceId, service] : type->m_mapService)
            if (!seen.contains(serviceId))
                gone.push_back(serviceId);
        for (int serviceId : gone)
            RemoveService(*type, serviceId);
        std::erase_if(type->m_setServer, [&](int id) { return !seenServers.contains(id); });
        // The user's choice narrows a group only if it hits at least one candidate. With
        // candidates 1, 2, 3 and server 2 chosen, 2 stays and 1 and 3 are set aside; with only 9
        // chosen, all three stay, so the group is not left without a server.
        bool anyChosen = false;
        for (int id : type->m_setServer)
            anyChosen = anyChosen || m_setChosenServers.contains(id);
        if (!anyChosen)
            continue;
        std::erase_if(type->m_setServer, [&](int id) {
            if (m_setChosenServers.contains(id))
                return false;
            setAside.insert(id);
            return true;
        });
    }
    std::vector<int> unseen;
    for (const auto& [id, server] : m_mapServer)
        if (!seenServers.contains(id) && !(newForm && IsKelvanorServer(id)))
            unseen.push_back(id);
    for (int id : unseen) {
        // The port has to be read before RemoveServer destroys the entry.
        if (auto* server = FindServer(id))
            m_setCurrentPorts.erase(server->m_nPort);
        RemoveServer(id);
    }
    // Puts back ports that a removed server shared with a listed one. If unlisted server 5 and
    // listed server 6 both use port 8000, the loop above erased 8000 and this one restores it.
    for (int id : seenServers)
        if (auto* server = FindServer(id))
            m_setCurrentPorts.insert(server->m_nPort);
    // Done after the ports are settled, so the ports of servers set aside still reach FillPorts.
    for (int id : setAside)
        RemoveServer(id);
    // An empty choice means no restriction by port. Otherwise servers on other ports go, and their
    // ids leave every group. m_setCurrentPorts is not reduced: with servers on 80 and 8080 and
    // only 80 chosen, the server on 8080 is removed but both ports are still passed to FillPorts.
    if (!m_setChosenPorts.empty()) {
        std::vector<int> offPort;
        for (const auto& [id, server] : m_mapServer)
            if (server && !m_setChosenPorts.contains(server->m_nPort))
                offPort.push_back(id);
        for (int id : offPort) {
            RemoveServer(id);
            for (auto& [typeId, type] : m_mapServiceType)
                if (type)
                    type->m_setServer.erase(id);
        }
    }
    if (m_ui)
        m_ui->FillPorts(std::set<int>(m_setCurrentPorts.begin(), m_setCurrentPorts.end()));
    // Reported again after the call at the top, since fields, candidates and servers have changed
    // in between without a report of their own.
    m_serviceCatalogue.Changed();

    if (!m_mapServiceType.empty())
        return 1;
    LOG_ERROR("m_mapServiceType is empty. xml=%s. (%s)", LogExcerpt(text).c_str(), where);
    return 0;
}

// --- writing the catalogue file -------------------------------------------

void CSettingsManager::SaveServiceXML()
{
    try {
        // An empty catalogue writes nothing, so an existing file is not replaced by one without
        // types.
        if (m_mapServiceType.empty())
            return;
        SaveKelvanorSettings();
        pugi::xml_document doc;
        auto root = doc.append_child("Wren");
        root.append_attribute("V").set_value(m_nListVersion);
        root.append_attribute("NT").set_value(m_nNetType);
        if (m_nLog != 0)
            root.append_attribute("LOG").set_value(m_nLog);
        if (m_nMan != 0)
            root.append_attribute("MAN").set_value(m_nMan);
        for (const auto& [typeId, type] : m_mapServiceType) {
            if (!type || typeId == CServiceType::kSystemGroup || typeId == CServiceType::kLocalPartnerType)
                continue;
            auto element = root.append_child("T");
            element.append_attribute("ID").set_value(typeId);
            element.append_attribute("N").set_value(type->m_strTypeName.c_str());
            // Written as "1" or "0", because pugixml would write a bool as "true" or "false". On a
            // merge the value is taken only for a type that is not yet in the catalogue.
            element.append_attribute("Selected").set_value(type->m_bSelected ? "1" : "0");
            for (const auto& [serviceId, service] : type->m_mapService) {
                if (!service)
                    continue;
                auto item = element.append_child("S1");
                item.append_attribute("ID").set_value(serviceId);
                item.append_attribute("L").set_value(service->m_strLabel.c_str());
                item.append_attribute("N").set_value(service->m_strName.c_str());
                // Defaults are left out to keep the file short: F only at zero, Real and Chip at
                // zero or below.
                if (service->m_nStartOrder != 0)
                    item.append_attribute("F").set_value(service->m_nStartOrder);
                if (service->m_nRealMarket > 0)
                    item.append_attribute("Real").set_value(service->m_nRealMarket);
                if (service->m_nChipMarket > 0)
                    item.append_attribute("Chip").set_value(service->m_nChipMarket);
            }
            for (int serverId : type->m_setServer)
                element.append_child("S2").append_attribute("ID").set_value(serverId);
        }
        // What is written is the catalogue as it stands after the merge, so servers removed by the
        // user's choice of server or port are not in the file.
        for (const auto& [serverId, server] : m_mapServer) {
            if (!server)
                continue;
            auto element = root.append_child("S");
            element.append_attribute("ID").set_value(serverId);
            element.append_attribute("N").set_value(server->m_strServerName.c_str());
            element.append_attribute("A").set_value(server->m_strAddress.c_str());
            element.append_attribute("P").set_value(server->m_nPort);
            element.append_attribute("T").set_value(server->m_nNetType);
        }
        if (!m_strUrl.empty())
            root.append_child("Url").append_attribute("A").set_value(m_strUrl.c_str());
        std::string error;
        const SettingsWrite written =
            WriteSettingsFile(ProgramPath("\\service.xml"), SaveXmlText(doc), &error);
        // A folder that is read-only is an accepted state and is not logged; other write failures
        // are.
        if (!written && !written.FolderReadOnly())
            LOG_ERROR("open file failed.error info:%s", error.c_str());
    } catch (const std::exception& e) {
        LOG_ERROR("%s", e.what());
    }
    // The document and its text are gone: what they took goes back.
    platform::ReleaseFreeMemory();
}
