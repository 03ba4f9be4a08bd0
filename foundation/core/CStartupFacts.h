// What the driver learns when it starts and every part reads afterwards: the
// program folder, the folder above it, and the host it serves (its process id,
// the host held open, its executable). The start-up sets them once, on the
// user-interface thread before any other thread of the driver runs; from then
// on they are read-only and may be read from any thread without a lock.
// Beside them, the pure rules the start-up decides by.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {
class Process;
}

class CStartupFacts
{
public:
    std::string appDir;      // the program folder, no trailing separator; empty when unknown
    std::string parentDir;   // the folder that holds the program folder
    int hostProcessId = 0;   // the host's process id from the command line; 0 before start-up
    std::string hostExePath; // full path of the host's executable; empty when unknown
    // The host process, held open (a pidfd), so that a reused id is never taken
    // for the host later; null before start-up. The host is not the driver's
    // child: its operations (IsAlive, WaitForExit, Terminate, Kill) change
    // nothing in the object and may be called from any thread.
    std::shared_ptr<platform::Process> host;
    // Whether this user may write the program folder (make and remove its
    // entries). False: it may only read it. The start-up then says so once,
    // with what it means (the driver runs without stored data); the parts
    // that would write there take it from here and say nothing more: the
    // store is not opened, the folder's lock not taken, the folder's settings
    // files and records not written, and a log file that cannot be opened is
    // not named.
    bool programFolderWritable = true;

    // Makes `facts` the process's facts. Only the first call takes effect;
    // a later one returns false and changes nothing.
    static bool Publish(CStartupFacts facts);
    // The process's facts: before Publish, the defaults (empty texts, pid 0, no host).
    static const CStartupFacts& Get();
    // Gathers the facts for host `hostPid`: the program folder and its parent,
    // whether this user may write the program folder, the host opened (null
    // when it does not exist) and its executable's path.
    static CStartupFacts Collect(int hostPid);
};

// The usual leading-digits rule: leading white space skipped, an optional sign,
// decimal digits up to the first other character; no digits gives 0. A value
// beyond the int range saturates.
int LeadingInt(std::string_view text);

// The host's process id from the driver's command line (its arguments joined
// by blanks): decimal digits only (leading zeros allowed), a value from 1 to
// 2^31 - 1; 0 for anything else (empty, text, a sign, a blank, several
// arguments), which ends the start-up.
int HostProcessIdFromCommandLine(std::string_view commandLine);

// The name of the one-instance lock of a host. It is keyed by the parsed id,
// so that command lines naming one host ("123", "0123") share one lock.
std::string InstanceLockName(int hostPid);

// "\InitInstance.ini" of the program folder: its whole content, or nothing
// when the file is missing or not read (*why, when given, says why: it is
// longer than kInitInstanceBytes, a link, no regular file or unreadable).
inline constexpr std::size_t kInitInstanceBytes = 4096;
std::optional<std::string> ReadInitInstanceText(const std::string& appDir, std::string* why = nullptr);
// Its number by LeadingInt; non-zero opens the main window modeless (hidden),
// 0 and a missing file give the modal form.
bool IsModelessStart(const std::optional<std::string>& initInstanceText);

// The program folder and the folder that holds it. A path is cut before its
// last separator ("/" or "\"); a path without one stays as it is.
struct ProgramDirs
{
    std::string appDir;
    std::string parentDir;
};
// From the running executable's path: its folder, and that folder's folder.
ProgramDirs DirsOfExecutable(std::string_view executablePath);
// From a program folder given as such ($TICKPUMP_HOME or the executable's folder).
ProgramDirs DirsOfProgramFolder(std::string_view appDir);
