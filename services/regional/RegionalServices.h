// The registration of the regional service classes with the service factory.
#pragma once

#include <functional>
#include <string>

class CServiceFactory;
class IDownloadResume;

struct RegionalServiceSetup
{
    // The program's language ("CHS" or "CHT"): the charset the stock names are shown in.
    std::string language = "CHS";
    // The host's build number as text (empty while the host has not told it).
    std::function<std::string()> hostBuild;
    // The host program's folder: the synchronising services write the rates
    // file into its "DATA" folder (empty: unknown, the file is not written).
    std::string hostFolder;
    // The download page the synchronising services resume after a data-store
    // reset (not owned; null: none).
    IDownloadResume* downloadResume = nullptr;
};

// Registers the creators of the regional classes and installs the setup's
// host build source. Start-up, user-interface thread.
void RegisterRegionalServices(CServiceFactory& factory, const RegionalServiceSetup& setup = {});
