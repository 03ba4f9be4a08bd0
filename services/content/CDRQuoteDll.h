// The external quote library kelvanor: where it is looked for, the checks a
// file passes before it is loaded, and its exports. The library is looked for
// only at absolute paths: beside the program folder (its parent +
// "/Tickpump/libkelvanor.so"), else at the absolute path of the machine
// registry value HKLM "SOFTWARE\zaravEza" "Driver". The file must be a regular
// file of the current user (or root), writable by nobody else, in a folder
// that others cannot write to.
#pragma once

#include "platform/SharedLibrary.h"
#include "services/content/KelvanorAbi.h"

#include <string>

// The machine registry as the driver reads it (the start-up installs the
// platform's; tests a fake).
class IMachineRegistry
{
public:
    virtual ~IMachineRegistry() = default;
    // The string value `name` of `key` under HKEY_LOCAL_MACHINE; empty when missing.
    virtual std::string ReadString(const std::string& key, const std::string& name) const = 0;
};

class CDRQuoteDll
{
public:
    static constexpr const char* kBesideProgram = "/Tickpump/libkelvanor.so";
    static constexpr const char* kRegistryKey = "SOFTWARE\\zaravEza";
    static constexpr const char* kRegistryValue = "Driver";

    CDRQuoteDll() = default;
    // Frees the library. The owner calls DRQuit first when it initialised it.
    virtual ~CDRQuoteDll();
    CDRQuoteDll(const CDRQuoteDll&) = delete;
    CDRQuoteDll& operator=(const CDRQuoteDll&) = delete;

    // The program folder the library is looked for beside (empty: the process's).
    void SetProgramFolder(std::string folder) { m_programFolder = std::move(folder); }
    // The registry read when no library lies beside the program folder (null: none).
    void SetRegistry(const IMachineRegistry* registry) { m_registry = registry; }

    // Finds, checks and loads the library and binds its exports (a missing
    // export leaves its pointer null); a library already loaded is kept. False
    // with *reason when none could be loaded.
    bool Load(std::string* reason);
    // Unloads the library and clears the pointers.
    void Free();
    bool IsLoaded() const { return m_library.IsOpen(); }
    const std::string& Path() const { return m_library.Path(); }

    // The path to load: the file beside the program folder when it exists, else
    // the registry value; empty (with *reason) when neither is acceptable.
    std::string Locate(std::string* reason) const;
    // Why a file may not be loaded; empty when it may. `file` and `folder` are
    // the facts of the file and of its folder (null: missing).
    static std::string CheckFile(const platform::FileFacts* file, const platform::FileFacts* folder,
                                 unsigned currentUser);

    KelvanorDRInit DRInit = nullptr;
    KelvanorDRConnectServer DRConnectServer = nullptr;
    KelvanorDRAskData DRAskData = nullptr;
    KelvanorDRQuit DRQuit = nullptr;
    void* DRConnect = nullptr; // looked up, never called
    void* DRGetInfo = nullptr; // looked up, never called

private:
    void Bind();

    platform::SharedLibrary m_library;
    std::string m_programFolder;
    const IMachineRegistry* m_registry = nullptr;
};
