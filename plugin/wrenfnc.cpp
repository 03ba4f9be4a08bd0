// The exported entry points of wrenfnc. The host's Windows build knows them as
// "_CHELUE1@4" … (stdcall decoration of one 4-byte argument); an ELF symbol
// cannot carry "@", so here they are exported undecorated with C linkage.
#include "plugin/Indicators.h"

#include <cstdint>

#define WRENFNC_EXPORT extern "C" __attribute__((visibility("default")))

WRENFNC_EXPORT std::int32_t CHELUE1(void* record)
{
    return wrenfnc::Chelue1(record);
}

WRENFNC_EXPORT std::int32_t CHELUE2(void* record)
{
    return wrenfnc::Chelue2(record);
}

WRENFNC_EXPORT std::int32_t CHELUE3(void* record)
{
    return wrenfnc::Chelue3(record);
}
