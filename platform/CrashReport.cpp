/*
 * Writes a text report when the process dies from a fatal signal, then starts an optional helper
 * tool. InstallCrashHandler runs first, in normal context: it fills g_prepared with the paths,
 * names and versions the report needs, sets up an alternate stack and hooks seven signals. On a
 * crash, CrashHandler calls ExceptionReportWriter, which takes a snapshot of /proc/self/maps into
 * static tables, turns the signal data into a Fault and passes both through the Write functions
 * into one CReportBuffer. Those functions look addresses up in the snapshot before reading memory,
 * so ReadMaps has to run before them. Afterwards the default signal action ends the process.
 */
#include "platform/CrashReport.h"

#include "platform/ProgramFolder.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

// Handed to posix_spawn in StartTool, so the tool runs with this process's environment.
extern char** environ;

namespace platform {

namespace {

// ---- Everything the handler reads, prepared at installation -----------------

constexpr std::size_t kTextMax = 1024;

// Fixed arrays instead of std::string, so the handler needs no heap. toolArgv points at toolArg0
// and exeName inside this same object, so a copy of it would still point into the original.
struct Prepared
{
    // Set once the fields above and below are filled; ExceptionReportWriter writes nothing while
    // it is false.
    bool ready = false;
    char exeName[256] = "Unknown";
    char exePath[kTextMax] = "";
    char userName[128] = "Unknown";
    // Twice kTextMax because it holds a folder, a slash and the file name together.
    char reportPath[kTextMax * 2] = "";
    // Empty means that no tool is started.
    char toolPath[kTextMax] = "";
    char company[200] = "";
    char product[200] = "";
    char description[200] = "";
    unsigned fileVersion[4] = {0, 0, 0, 0};
    unsigned productVersion[4] = {0, 0, 0, 0};
    // Taken once at installation, because the time zone lookup is not something a signal handler
    // may call. A later daylight saving change is therefore not reflected in the report's times.
    long utcOffsetSeconds = 0;
    long processors = 0;
    char* toolArgv[3] = {nullptr, nullptr, nullptr};
    char toolArg0[16] = "DovaZov.exe";
    posix_spawn_file_actions_t actions{};
    // True once actions has been initialised, so a second installation does not initialise it
    // again.
    bool haveActions = false;
};

Prepared g_prepared;
// Goes from false to true once and is not reset, which limits the process to one report.
std::atomic<bool> g_reported{false};
// The handler's stack when the normal one is exhausted. CReportBuffer alone takes over 8 KiB of
// it, so large tables such as g_mapsText are static instead of local.
alignas(16) char g_altStack[64 * 1024];

// Cuts text that is too long and always terminates it: with size 16, at most 15 bytes are copied.
// The size must be at least 1, since size - 1 would wrap around at 0.
void CopyText(char* out, std::size_t size, const std::string& text)
{
    std::size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

// ---- Async-signal-safe output ------------------------------------------------

// Gathers output in 8 KiB and writes it out whenever more than 7 KiB is held.
class CReportBuffer
{
public:
    explicit CReportBuffer(int fd) : m_fd(fd) {}
    ~CReportBuffer() { Flush(); }

    // The other output methods end up here, so this one check keeps m_used from passing kFlushAt
    // and the 8192-byte array is not overrun, however long the text is.
    CReportBuffer& operator<<(const char* text)
    {
        while (*text) {
            if (m_used >= kFlushAt)
                Flush();
            m_buffer[m_used++] = *text++;
        }
        return *this;
    }
    // Goes through a C string, so a zero character writes nothing. WriteStack replaces control
    // bytes with dots before it calls this.
    CReportBuffer& Char(char c)
    {
        char text[2] = {c, '\0'};
        return *this << text;
    }
    // Width is a minimum, filled with spaces on the left, or on the right with leftAlign; a longer
    // number is not cut. Dec(-5, 4) gives two spaces and "-5".
    CReportBuffer& Dec(std::int64_t value, int width = 0, bool leftAlign = false)
    {
        char digits[24];
        int n = 0;
        bool negative = value < 0;
        // Negating in unsigned arithmetic also works for the smallest int64 value, whose positive
        // counterpart does not fit in an int64. The largest magnitude has 20 digits, so 24 places
        // are enough.
        std::uint64_t magnitude =
            negative ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        // Digits come out lowest first and are printed backwards below. The do loop makes 0 print
        // as "0" instead of nothing.
        do {
            digits[n++] = static_cast<char>('0' + magnitude % 10);
            magnitude /= 10;
        } while (magnitude);
        int length = n + (negative ? 1 : 0);
        if (!leftAlign)
            Pad(width - length, ' ');
        if (negative)
            Char('-');
        while (n)
            Char(digits[--n]);
        if (leftAlign)
            Pad(width - length, ' ');
        return *this;
    }
    // Shows just the last two digits: 7 gives "07" and 123 gives "23". Values must not be
    // negative.
    CReportBuffer& Dec2(int value) // "%02d"
    {
        Char(static_cast<char>('0' + (value / 10) % 10));
        return Char(static_cast<char>('0' + value % 10));
    }
    // Width pads with zeros but never cuts: Hex(0x1a2b, 2) prints "1a2b". A 64-bit value has at
    // most 16 digits, which is the size of the array.
    CReportBuffer& Hex(std::uint64_t value, int width)
    {
        static const char kDigits[] = "0123456789abcdef";
        char digits[16];
        int n = 0;
        do {
            digits[n++] = kDigits[value & 15];
            value >>= 4;
        } while (value);
        Pad(width - n, '0');
        while (n)
            Char(digits[--n]);
        return *this;
    }
    // Continues after a partial write and retries after an interrupted one. On another error the
    // rest of the held text is dropped, and m_used still returns to 0 so that later output has
    // room.
    void Flush()
    {
        std::size_t done = 0;
        while (done < m_used) {
            ssize_t n = ::write(m_fd, m_buffer + done, m_used - done);
            if (n <= 0 && errno != EINTR)
                break;
            if (n > 0)
                done += static_cast<std::size_t>(n);
        }
        m_used = 0;
    }

private:
    static constexpr std::size_t kSize = 8192;
    static constexpr std::size_t kFlushAt = 7168;
    // A count of zero or less adds nothing, so callers can pass width minus length without
    // checking it.
    void Pad(int count, char c)
    {
        for (int i = 0; i < count; ++i)
            Char(c);
    }

    int m_fd;
    char m_buffer[kSize];
    std::size_t m_used = 0;
};

// "%d/%d/%d %02d:%02d:%02d" (month/day/year) of seconds since the epoch in local time.
void WriteLocalTime(CReportBuffer& out, std::int64_t seconds)
{
    // Shifting by the stored offset first lets the rest of the calculation work as if in UTC.
    seconds += g_prepared.utcOffsetSeconds;
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Division rounds toward zero, so times before 1970 need a step back: -1 second gives day 0
    // and rest -1, corrected to day -1 and 86399, which is 23:59:59.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Civil date from days since 1970-01-01 (proleptic Gregorian calendar).
    days += 719468;
    // Splits the days into 400-year eras of 146097 days, with years starting on 1 March so that
    // the leap day comes last. Day 0 becomes 719468: era 4, day 135080 of the era, year 369 of the
    // era, day 306 of the year. That gives mp 10, day 1, month 1 and year 1969, raised to 1970
    // below.
    std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    std::int64_t doe = days - era * 146097;
    std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t year = yoe + era * 400;
    std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t mp = (5 * doy + 2) / 153;
    std::int64_t day = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t month = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year that began before them, so the calendar
    // year is one higher.
    if (month <= 2)
        ++year;
    out.Dec(month).Char('/').Dec(day).Char('/').Dec(year).Char(' ');
    out.Dec2(static_cast<int>(rest / 3600)).Char(':').Dec2(static_cast<int>(rest / 60 % 60)).Char(':');
    out.Dec2(static_cast<int>(rest % 60));
}

// ---- The address space, from /proc/self/maps -------------------------------

struct Region
{
    // The range is half open: start belongs to the region, end does not.
    std::uintptr_t start;
    std::uintptr_t end;
    std::uintptr_t offset;
    bool readable;
    // May also be a bracketed name such as [stack], so code that wants a file tests for a leading
    // slash.
    const char* path; // inside g_mapsText; "" for anonymous memory
};

constexpr std::size_t kMapsTextSize = 512 * 1024;
constexpr std::size_t kMaxRegions = 8192;
// Static because it is far larger than the alternate stack and the handler must not allocate. The
// region paths point into this text, so it must stay unchanged while g_regions is in use.
char g_mapsText[kMapsTextSize];
Region g_regions[kMaxRegions];
std::size_t g_regionCount = 0;

// Moves p to the first character that is not a lower-case hex digit, so the caller can go on from
// there. Text without digits gives 0 and leaves p in place.
std::uintptr_t ParseHex(const char*& p)
{
    std::uintptr_t value = 0;
    for (;; ++p) {
        char c = *p;
        if (c >= '0' && c <= '9')
            value = value * 16 + static_cast<std::uintptr_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value = value * 16 + static_cast<std::uintptr_t>(c - 'a' + 10);
        else
            return value;
    }
}

// Moves past one field and the spaces after it. At the end of the line it stays on the terminator,
// which is how an anonymous mapping ends up with the path "".
void SkipField(char*& p)
{
    while (*p && *p != ' ' && *p != '\n')
        ++p;
    while (*p == ' ')
        ++p;
}

// Fills g_regions in file order, which is ascending by address. If the file can't be opened the
// table stays empty; then Readable refuses each address and the report shows placeholders or
// leaves sections empty.
void ReadMaps()
{
    g_regionCount = 0;
    int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    std::size_t used = 0;
    // The kernel hands the file over in pieces, so one read is not enough. One byte is kept free
    // for the terminator.
    while (used < kMapsTextSize - 1) {
        ssize_t n = ::read(fd, g_mapsText + used, kMapsTextSize - 1 - used);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        used += static_cast<std::size_t>(n);
    }
    ::close(fd);
    g_mapsText[used] = '\0';
    char* line = g_mapsText;
    while (*line && g_regionCount < kMaxRegions) {
        char* next = std::strchr(line, '\n');
        if (!next)
            break; // a cut last line is left out
        *next = '\0';
        // For "1000-3000 r-xp 00002000 08:01 77 /lib/x.so" this yields start 0x1000, end 0x3000,
        // readable, offset 0x2000 and the path. The newline was replaced by a terminator above, so
        // the path ends with its line.
        const char* p = line;
        Region region{};
        region.start = ParseHex(p);
        if (*p == '-')
            ++p;
        region.end = ParseHex(p);
        char* q = const_cast<char*>(p);
        while (*q == ' ')
            ++q;
        region.readable = *q == 'r';
        SkipField(q); // permissions
        const char* offsetText = q;
        region.offset = ParseHex(offsetText);
        SkipField(q); // offset
        SkipField(q); // device
        SkipField(q); // inode
        region.path = q;
        g_regions[g_regionCount++] = region;
        line = next + 1;
    }
}

const Region* RegionOf(std::uintptr_t address)
{
    for (std::size_t i = 0; i < g_regionCount; ++i)
        if (address >= g_regions[i].start && address < g_regions[i].end)
            return &g_regions[i];
    return nullptr;
}

// True only if the whole range is mapped readable; it may run over adjoining regions. For 0x20
// bytes at 0x1ff0 with a region ending at 0x2000, 0x10 bytes are taken there and the other 0x10
// must lie in a region that holds 0x2000. A length of 0 is true. The answer comes from the
// snapshot, not the current state.
bool Readable(std::uintptr_t address, std::size_t length)
{
    while (length > 0) {
        const Region* region = RegionOf(address);
        if (!region || !region->readable)
            return false;
        std::size_t inRegion = region->end - address;
        if (inRegion >= length)
            return true;
        address += inRegion;
        length -= inRegion;
    }
    return true;
}

const char* BaseName(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// The module (file-backed mapping) that holds an address, with its load base.
const char* ModuleOf(std::uintptr_t address, std::uintptr_t* base)
{
    const Region* region = RegionOf(address);
    if (!region || region->path[0] != '/')
        return nullptr;
    // Fallback when the file has no mapping at offset 0: a region at 0x5000 with file offset
    // 0x1000 gives base 0x4000.
    std::uintptr_t lowest = region->start - region->offset;
    for (std::size_t i = 0; i < g_regionCount; ++i)
        if (std::strcmp(g_regions[i].path, region->path) == 0 && g_regions[i].offset == 0) {
            lowest = g_regions[i].start;
            break;
        }
    // Base is written only when a module is found, so callers set it beforehand; null is accepted
    // when it is not wanted.
    if (base)
        *base = lowest;
    return region->path;
}

// ---- The parts of the report -----------------------------------------------

struct Fault
{
    int signal = 0;
    // The si_code of the signal, which tells apart the causes of one signal number.
    int code = 0;
    std::uintptr_t address = 0;
    bool haveAddress = false;
    std::uintptr_t pc = 0;
    std::uintptr_t sp = 0;
    // The code segment on x86-64; it stays 0 elsewhere.
    unsigned segment = 0;
    int writeAccess = -1; // 1 write, 0 read, -1 unknown
    // Points at the context the kernel passed to the handler, so it is valid only while the
    // handler runs. Null when there is none.
    const ucontext_t* context = nullptr;
};

struct Description
{
    std::uint32_t code;
    const char* text;
};

// Maps signal and si_code to Windows exception codes and wording. A signal without a counterpart
// reports its own number: SIGABRT, which is 6 on Linux, becomes 0x00000006.
Description Describe(const Fault& fault)
{
    switch (fault.signal) {
    case SIGSEGV:
        return {0xC0000005u, "an Access Violation"};
    case SIGILL:
        return fault.code == ILL_PRVOPC ? Description{0xC0000096u, "a Privileged Instruction"}
                                        : Description{0xC000001Du, "an Illegal Instruction"};
    case SIGBUS:
        return fault.code == BUS_ADRALN ? Description{0x80000002u, "a Datatype Misalignment"}
                                        : Description{0xC0000006u, "an In Page Error"};
    case SIGTRAP:
        return {0x80000003u, "a Breakpoint"};
    case SIGFPE:
        switch (fault.code) {
        case FPE_INTDIV:
            return {0xC0000094u, "an Integer Divide by Zero"};
        case FPE_INTOVF:
            return {0xC0000095u, "an Integer Overflow"};
        case FPE_FLTDIV:
            return {0xC000008Eu, "a Float Divide by Zero"};
        case FPE_FLTOVF:
            return {0xC0000091u, "a Float Overflow"};
        case FPE_FLTUND:
            return {0xC0000093u, "a Float Underflow"};
        case FPE_FLTRES:
            return {0xC000008Fu, "a Float Inexact Result"};
        case FPE_FLTINV:
            return {0xC0000090u, "a Float Invalid Operation"};
        case FPE_FLTSUB:
            return {0xC000008Cu, "a Array Bounds Exceeded"};
        default:
            return {0xC0000090u, "a Float Invalid Operation"};
        }
    default:
        return {static_cast<std::uint32_t>(fault.signal), "an Unknown exception type"};
    }
}

const char* SignalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return "SIGSEGV";
    case SIGBUS:
        return "SIGBUS";
    case SIGILL:
        return "SIGILL";
    case SIGFPE:
        return "SIGFPE";
    case SIGABRT:
        return "SIGABRT";
    case SIGTRAP:
        return "SIGTRAP";
    case SIGSYS:
        return "SIGSYS";
    default:
        return "signal";
    }
}

#if defined(__aarch64__)
// The fault's exception syndrome: bit 6 (WnR) tells a write from a read.
int AArch64WriteAccess(const ucontext_t* uc)
{
    // The reserved area is a chain of records, each starting with its type and size, and ends with
    // a zero header. Stopping at size 0 also keeps the loop from standing still on one record.
    const unsigned char* p = reinterpret_cast<const unsigned char*>(uc->uc_mcontext.__reserved);
    const unsigned char* end = p + sizeof(uc->uc_mcontext.__reserved);
    while (p + sizeof(_aarch64_ctx) <= end) {
        const auto* header = reinterpret_cast<const _aarch64_ctx*>(p);
        if (header->magic == 0 || header->size == 0)
            break;
        if (header->magic == ESR_MAGIC)
            return (reinterpret_cast<const esr_context*>(p)->esr >> 6) & 1 ? 1 : 0;
        p += header->size;
    }
    return -1;
}
#endif

// Accepts null for info and uc; what they would have supplied keeps the defaults of Fault, so pc
// and sp stay 0 and the later sections print placeholders.
Fault ReadFault(int signal, const siginfo_t* info, const ucontext_t* uc)
{
    Fault fault;
    fault.signal = signal;
    fault.context = uc;
    if (info) {
        fault.code = info->si_code;
        // Only a fault has an address: for a signal that a process sent (kill,
        // tgkill, sigqueue; si_code <= 0) the same field holds the sender's id.
        const bool faulted = info->si_code > 0;
        if (faulted && (signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE)) {
            fault.address = reinterpret_cast<std::uintptr_t>(info->si_addr);
            fault.haveAddress = true;
        }
    }
    if (!uc)
        return fault;
#if defined(__x86_64__)
    const greg_t* r = uc->uc_mcontext.gregs;
    fault.pc = static_cast<std::uintptr_t>(r[REG_RIP]);
    fault.sp = static_cast<std::uintptr_t>(r[REG_RSP]);
    // This one saved register packs four 16-bit selectors: CS is in the lowest bits, SS in the
    // highest, which WriteRegisters extracts with a shift by 48.
    fault.segment = static_cast<unsigned>(r[REG_CSGSFS] & 0xffff);
    // Bit 1 of the x86 page fault error code is set for a write and clear for a read.
    if (signal == SIGSEGV)
        fault.writeAccess = (r[REG_ERR] & 2) ? 1 : 0;
#elif defined(__aarch64__)
    fault.pc = static_cast<std::uintptr_t>(uc->uc_mcontext.pc);
    fault.sp = static_cast<std::uintptr_t>(uc->uc_mcontext.sp);
    if (signal == SIGSEGV)
        fault.writeAccess = AArch64WriteAccess(uc);
#endif
    return fault;
}

void WriteHeader(CReportBuffer& out, const Fault& fault, const char* caller)
{
    auto description = Describe(fault);
    std::uintptr_t base = 0;
    const char* module = ModuleOf(fault.pc, &base);
    out << g_prepared.exeName << " caused " << description.text << " (0x";
    out.Hex(description.code, 8) << ") \r\nin module " << (module ? BaseName(module) : "Unknown") << " at ";
    out.Hex(fault.segment, 4).Char(':').Hex(fault.pc, 16) << ".\r\n\r\n";
    out << "Exception handler called in " << caller << ".\r\n";
    out << "Signal " << SignalName(fault.signal) << " (";
    out.Dec(fault.signal) << "), code ";
    out.Dec(fault.code) << ".\r\n";
}

void WriteSystem(CReportBuffer& out)
{
    struct timespec now
    {
    };
    clock_gettime(CLOCK_REALTIME, &now);
    out << "Error occurred at ";
    WriteLocalTime(out, now.tv_sec);
    out << ".\r\n";
    out << (g_prepared.exePath[0] ? g_prepared.exePath : "Unknown") << ", run by " << g_prepared.userName
        << ".\r\n";
    struct utsname name
    {
    };
    if (uname(&name) == 0)
        out << "Operating system:  " << name.sysname << " (" << name.release << ").\r\n";
    // The structure starts zeroed, so if uname fails the machine name prints as empty text.
    out.Dec(g_prepared.processors) << " processor(s), type " << name.machine << ".\r\n";
    struct sysinfo info
    {
    };
    if (sysinfo(&info) == 0) {
        // sysinfo counts in units of mem_unit bytes. The result is rounded up to whole MiB:
        // 1,500,000 bytes give 2.
        auto mib = [&](unsigned long long units) {
            unsigned long long bytes = units * info.mem_unit;
            return static_cast<std::int64_t>((bytes + 1048575) / 1048576);
        };
        // With 8000 units in total and 2000 free, 25 is subtracted and 75 is shown. The test for a
        // zero total avoids a division by zero.
        std::int64_t inUse =
            info.totalram ? static_cast<std::int64_t>(
                                100 - (static_cast<unsigned long long>(info.freeram) * 100) / info.totalram)
                          : 0;
        out.Dec(inUse) << "% memory in use.\r\n";
        out.Dec(mib(info.totalram)) << " MBytes physical memory.\r\n";
        out.Dec(mib(info.freeram)) << " MBytes physical memory free.\r\n";
        out.Dec(mib(info.totalswap)) << " MBytes paging file.\r\n";
        out.Dec(mib(info.freeswap)) << " MBytes paging file free.\r\n";
    }
}

void WriteAccessViolation(CReportBuffer& out, const Fault& fault)
{
    // An address sent by a process rather than a fault is not an address at all, hence the
    // haveAddress test as well.
    if (fault.signal != SIGSEGV || !fault.haveAddress)
        return;
    out << (fault.writeAccess == 1 ? "Write to" : "Read from") << " location ";
    out.Hex(fault.address, 16) << " caused an access violation.\r\n";
}

void WriteRegisters(CReportBuffer& out, const Fault& fault)
{
    out << "\r\nContext:\r\n";
    if (!fault.context) {
        out << "(no register context)\r\n";
        return;
    }
#if defined(__x86_64__)
    const greg_t* r = fault.context->uc_mcontext.gregs;
    auto reg = [&](const char* name, int index) -> CReportBuffer& {
        out << name << "0x";
        return out.Hex(static_cast<std::uint64_t>(r[index]), 16);
    };
    reg("RDI:    ", REG_RDI) << "  ";
    reg("RSI: ", REG_RSI) << "  ";
    reg("RAX:   ", REG_RAX) << "\r\n";
    reg("RBX:    ", REG_RBX) << "  ";
    reg("RCX: ", REG_RCX) << "  ";
    reg("RDX:   ", REG_RDX) << "\r\n";
    reg("RIP:    ", REG_RIP) << "  ";
    reg("RBP: ", REG_RBP) << "  SegCs: 0x";
    out.Hex(static_cast<std::uint64_t>(r[REG_CSGSFS]) & 0xffff, 8) << "\r\n";
    out << "EFlags: 0x";
    out.Hex(static_cast<std::uint64_t>(r[REG_EFL]), 8) << "  ";
    reg("RSP: ", REG_RSP) << "  SegSs: 0x";
    out.Hex((static_cast<std::uint64_t>(r[REG_CSGSFS]) >> 48) & 0xffff, 8) << "\r\n";
    reg("R8:     ", REG_R8) << "  ";
    reg("R9:  ", REG_R9) << "  ";
    reg("R10:   ", REG_R10) << "\r\n";
    reg("R11:    ", REG_R11) << "  ";
    reg("R12: ", REG_R12) << "  ";
    reg("R13:   ", REG_R13) << "\r\n";
    reg("R14:    ", REG_R14) << "  ";
    reg("R15: ", REG_R15) << "\r\n";
#elif defined(__aarch64__)
    const auto& m = fault.context->uc_mcontext;
    for (int i = 0; i < 31; ++i) {
        out << "X";
        out.Dec(i, 2, true) << ": 0x";
        out.Hex(m.regs[i], 16) << ((i % 3 == 2) ? "\r\n" : "  ");
    }
    out << "\r\nSP:  0x";
    out.Hex(m.sp, 16) << "  PC: 0x";
    out.Hex(m.pc, 16) << "  PState: 0x";
    out.Hex(m.pstate, 8) << "\r\n";
#else
    out << "(registers of this architecture are not written)\r\n";
#endif
}

TP_NO_SANITIZE void WriteCodeBytes(CReportBuffer& out, const Fault& fault)
{
    out << "\r\nBytes at CS:EIP:\r\n";
    for (std::uintptr_t i = 0; i < 16; ++i) {
        std::uintptr_t address = fault.pc + i;
        if (fault.pc && Readable(address, 1))
            out.Hex(*reinterpret_cast<const unsigned char*>(address), 2) << " ";
        else
            out << "?? ";
    }
}

TP_NO_SANITIZE void WriteStack(CReportBuffer& out, const Fault& fault)
{
    out << "\r\n\r\nStack:\r\n";
    const Region* region = fault.sp ? RegionOf(fault.sp) : nullptr;
    if (!region || !region->readable) {
        out << "Exception encountered during stack dump.\r\n";
        return;
    }
    // At most 12288 bytes, or 768 lines of 16. The stack grows downward, so going up from sp shows
    // the newest frames first.
    constexpr std::uintptr_t kMaxBytes = 3072 * 4;
    std::uintptr_t begin = fault.sp & ~static_cast<std::uintptr_t>(3);
    // The dump stays within the one region that holds sp. It was found readable above, so the
    // reads below need no further check.
    std::uintptr_t end = region->end - begin > kMaxBytes ? begin + kMaxBytes : region->end;
    for (std::uintptr_t line = begin; line < end; line += 16) {
        std::uintptr_t lineEnd = line + 16 < end ? line + 16 : end;
        out << "0x";
        out.Hex(line, 16) << ": ";
        int words = 0;
        for (std::uintptr_t a = line; a + 4 <= lineEnd; a += 4, ++words) {
            std::uint32_t word;
            // Words are shown as numbers and the text column in address order, so on a
            // little-endian machine the bytes 41 42 43 44 appear as 44434241 next to "ABCD".
            std::memcpy(&word, reinterpret_cast<const void*>(a), 4);
            out.Hex(word, 8) << " ";
        }
        // Nine spaces stand for eight digits and a space, keeping the text column aligned on a
        // short last line.
        for (int i = words; i < 4; ++i)
            out << "         ";
        for (std::uintptr_t a = line; a < line + static_cast<std::uintptr_t>(words) * 4; ++a) {
            unsigned char c = *reinterpret_cast<const unsigned char*>(a);
            out.Char(c < 32 || c == 127 ? '.' : static_cast<char>(c));
        }
        out << "\r\n";
    }
}

// The frames start inside the report code itself, since backtrace walks the stack it is called on;
// the crashing code comes further down the list.
void WriteBacktrace(CReportBuffer& out)
{
    out << "\r\nBacktrace:\r\n";
    void* frames[64];
    int count = backtrace(frames, 64);
    for (int i = 0; i < count; ++i) {
        auto address = reinterpret_cast<std::uintptr_t>(frames[i]);
        std::uintptr_t base = 0;
        const char* module = ModuleOf(address, &base);
        out << "#";
        out.Dec(i, 2, true) << " 0x";
        out.Hex(address, 16);
        if (module) {
            out << "  " << module << "+0x";
            // The offset from the load base stays the same between runs even when the module is
            // loaded elsewhere, so it can be matched with the file's symbols.
            out.Hex(address - base, 1);
        }
        out << "\r\n";
    }
}

void WriteVersion(CReportBuffer& out, const unsigned* parts)
{
    out.Dec(parts[0]).Char('.').Dec(parts[1]).Char('.').Dec(parts[2]).Char('.').Dec(parts[3]);
}

void WriteModules(CReportBuffer& out)
{
    out << "\r\n";
    int number = 0;
    for (std::size_t i = 0; i < g_regionCount; ++i) {
        const Region& region = g_regions[i];
        // A module is counted once, at the readable mapping of its file's start. Its other
        // segments have a nonzero offset and are passed over.
        if (region.offset != 0 || region.path[0] != '/' || !region.readable)
            continue;
        // Other mapped files, such as data or fonts, also begin at offset 0; the four ELF magic
        // bytes sort them out. The literal is split because "E" is a hex digit and would otherwise
        // be read as part of the \x7f escape.
        if (!Readable(region.start, 4) || std::memcmp(reinterpret_cast<const void*>(region.start),
                                                      "\x7f"
                                                      "ELF",
                                                      4))
            continue;
        // The image reaches to the highest end among the file's mappings: parts at 0x1000-0x2000
        // and 0x4000-0x5000 give a size of 0x4000, gaps included.
        std::uintptr_t end = region.end;
        for (std::size_t j = i + 1; j < g_regionCount; ++j)
            if (std::strcmp(g_regions[j].path, region.path) == 0 && g_regions[j].end > end)
                end = g_regions[j].end;
        // Version details are known only for the running executable, from the installation setup.
        // Other modules print empty texts and 0.0.0.0.
        bool own = std::strcmp(region.path, g_prepared.exePath) == 0;
        struct stat info
        {
        };
        bool haveFile = ::stat(region.path, &info) == 0;
        out << "Module ";
        out.Dec(++number) << "\r\n" << region.path << "\r\n";
        out << "Image Base: 0x";
        out.Hex(region.start, 16) << "  Image Size: 0x";
        out.Hex(end - region.start, 8) << "\r\n";
        out << "Checksum:   0x00000000  Time Stamp: 0x";
        out.Hex(haveFile ? static_cast<std::uint64_t>(info.st_mtime) : 0, 8) << "\r\n";
        out << "File Size:  ";
        out.Dec(haveFile ? static_cast<std::int64_t>(info.st_size) : 0, 10, true) << "  File Time:  ";
        if (haveFile)
            WriteLocalTime(out, info.st_mtime);
        out << "\r\nVersion Information:\r\n";
        out << "   Company:    " << (own ? g_prepared.company : "") << "\r\n";
        out << "   Product:    " << (own ? g_prepared.product : "") << "\r\n";
        out << "   FileDesc:   " << (own ? g_prepared.description : "") << "\r\n";
        static const unsigned kNone[4] = {0, 0, 0, 0};
        out << "   FileVer:    ";
        WriteVersion(out, own ? g_prepared.fileVersion : kNone);
        out << "\r\n   ProdVer:    ";
        WriteVersion(out, own ? g_prepared.productVersion : kNone);
        out << "\r\n\r\n";
    }
}

bool DebuggerAttached()
{
    int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[4096];
    ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (n <= 0)
        return false;
    text[n] = '\0';
    const char* tracer = std::strstr(text, "TracerPid:");
    if (!tracer)
        return false;
    // Skips the ten characters of "TracerPid:". The value is 0 when nothing traces the process, so
    // a first digit from 1 to 9 means a tracer is present.
    tracer += 10;
    while (*tracer == ' ' || *tracer == '\t')
        ++tracer;
    return *tracer >= '1' && *tracer <= '9';
}

// Returns 1 if the tool was started, 0 if none is set or the start failed. It does not wait for
// the tool to finish.
int StartTool()
{
    if (!g_prepared.toolPath[0])
        return 0;
    pid_t child = 0;
    // An absolute path and posix_spawn, not posix_spawnp: never the search path.
    int result =
        posix_spawn(&child, g_prepared.toolPath, g_prepared.haveActions ? &g_prepared.actions : nullptr,
                    nullptr, g_prepared.toolArgv, environ);
    return result == 0 ? 1 : 0;
}

void CrashHandler(int signal, siginfo_t* info, void* context)
{
    int savedErrno = errno;
    ExceptionReportWriter(signal, info, context, "Default");
    // The default action follows once the handler returns: the process ends
    // (with a core dump where enabled), as it would have without the report.
    struct sigaction action
    {
    };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
    // The signal is blocked while its own handler runs, so this leaves it pending, and it is
    // delivered with the default action on return. That also ends the process when the signal was
    // sent by kill, where returning alone would let it carry on.
    raise(signal);
    errno = savedErrno;
}

} // namespace

// For /opt/app/server this gives "server_dump.LOG", and "Unknown_dump.LOG" when the path is empty.
std::string CrashReportFileName()
{
    auto exe = ExecutablePath();
    auto slash = exe.rfind('/');
    auto name = slash == std::string::npos ? exe : exe.substr(slash + 1);
    return (name.empty() ? std::string("Unknown") : name) + "_dump.LOG";
}

// Must run outside a signal handler, as it uses strings, the user database and the time zone. The
// order matters: the data is complete and the alternate stack in place before the first signal is
// hooked. Returns false if at least one signal could not be hooked; the others stay hooked.
bool InstallCrashHandler(const CrashReportSetup& setup)
{
    Prepared& p = g_prepared;
    auto exe = ExecutablePath();
    CopyText(p.exePath, sizeof p.exePath, exe);
    auto slash = exe.rfind('/');
    auto name = slash == std::string::npos ? exe : exe.substr(slash + 1);
    CopyText(p.exeName, sizeof p.exeName, name.empty() ? std::string("Unknown") : name);
    auto report = CrashReportFileName();
    // Without a folder the path is just a file name, so the report lands in the working directory
    // at the time of the crash.
    if (!setup.reportFolder.empty())
        report = setup.reportFolder + "/" + report;
    CopyText(p.reportPath, sizeof p.reportPath, report);
    CopyText(p.toolPath, sizeof p.toolPath, setup.toolPath);
    CopyText(p.company, sizeof p.company, setup.companyName);
    CopyText(p.product, sizeof p.product, setup.productName);
    CopyText(p.description, sizeof p.description, setup.fileDescription);
    for (int i = 0; i < 4; ++i) {
        p.fileVersion[i] = setup.fileVersion[i];
        p.productVersion[i] = setup.productVersion[i];
    }
    struct passwd entry
    {
    };
    struct passwd* found = nullptr;
    char buffer[4096];
    // If the lookup fails, the default "Unknown" remains.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name)
        CopyText(p.userName, sizeof p.userName, found->pw_name);
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    p.utcOffsetSeconds = local.tm_gmtoff;
    p.processors = sysconf(_SC_NPROCESSORS_ONLN);
    p.toolArgv[0] = p.toolArg0;
    p.toolArgv[1] = p.exeName;
    p.toolArgv[2] = nullptr;
    if (!p.haveActions && posix_spawn_file_actions_init(&p.actions) == 0) {
        // The tool inherits nothing but the standard streams.
        posix_spawn_file_actions_addclosefrom_np(&p.actions, 3);
        p.haveActions = true;
    }
    // The unwinder loads its library on first use; that must not happen in the handler.
    void* warm[4];
    backtrace(warm, 4);
    p.ready = true;

    stack_t stack{};
    stack.ss_sp = g_altStack;
    stack.ss_size = sizeof g_altStack;
    // Needed for a stack overflow, where the normal stack has no room left for the handler. The
    // setting applies to the calling thread only.
    sigaltstack(&stack, nullptr);

    struct sigaction action
    {
    };
    action.sa_sigaction = CrashHandler;
    // SA_SIGINFO selects the three-argument handler, which delivers the fault address and
    // registers; SA_ONSTACK makes it run on the alternate stack.
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    bool ok = true;
    // The call stands before "&& ok" so that a failure for one signal does not stop the remaining
    // ones from being hooked.
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP, SIGSYS})
        ok = sigaction(signal, &action, nullptr) == 0 && ok;
    return ok;
}

// Returns 1 only when the tool was started; 0 can also mean that the report was written but no
// tool ran. A null caller is reported as "Default".
int ExceptionReportWriter(int signal, const void* info, const void* context, const char* caller)
{
    // The atomic exchange lets one call through even if several threads crash together. A fault of
    // another kind while the report is being written also gets 0 here, and CrashHandler moves on
    // to the default action instead of starting over.
    if (g_reported.exchange(true) || !g_prepared.ready)
        return 0;
    // A new report replaces the previous one and is readable by its owner only. O_SYNC makes each
    // write wait until the data has reached the disk.
    int fd = ::open(g_prepared.reportPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_SYNC, 0600);
    if (fd < 0) {
        static const char kError[] = "Error creating exception report\r\n";
        (void)!::write(STDERR_FILENO, kError, sizeof kError - 1);
        return 0;
    }
    ReadMaps();
    Fault fault =
        ReadFault(signal, static_cast<const siginfo_t*>(info), static_cast<const ucontext_t*>(context));
    {
        // The inner block ends the buffer's life before the file is closed, as its destructor
        // writes out the last held text.
        CReportBuffer out(fd);
        WriteHeader(out, fault, caller ? caller : "Default");
        WriteSystem(out);
        WriteAccessViolation(out, fault);
        WriteRegisters(out, fault);
        WriteCodeBytes(out, fault);
        WriteStack(out, fault);
        WriteBacktrace(out);
        WriteModules(out);
        out << "\r\n===== [end of " << BaseName(g_prepared.reportPath) << "] =====\r\n";
    }
    ::close(fd);
    // Under a debugger the report is still written, but the tool is not started.
    if (DebuggerAttached())
        return 0;
    return StartTool();
}

} // namespace platform
