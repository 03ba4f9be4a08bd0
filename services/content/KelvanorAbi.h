/* The C boundary between the driver and the external quote library kelvanor
 * (and the simulator that stands in for it in tests). Every block is packed and
 * little-endian; both sides read and write it field by field at the offsets
 * below, never by casting a structure onto the bytes.
 *
 * The library answers through the callback handed to DRInit: it calls it with
 * the context and token it was given, the message number 0x2AFD, the kind of
 * answer (wParam) and a block (lParam, length bytes) that is valid only during
 * the call. It may call from any thread; the driver never blocks in the
 * callback, so the library may call it while holding its own locks and may join
 * its threads in DRQuit. */
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum
{
    /* The window message number the library answers with. */
    KELVANOR_MESSAGE = 0x2AFD,

    /* DRInit's block: the 19-byte init block, then u64 callback, u64 context. */
    KELVANOR_INIT_MAGIC = 0x2001,
    KELVANOR_INIT_AT_IDENTIFICATION = 7, /* u32, the caller's identification value */
    KELVANOR_INIT_AT_TOKEN = 11,         /* u32, non-zero token of the receive window */
    KELVANOR_INIT_AT_MESSAGE = 15,       /* u32, KELVANOR_MESSAGE */
    KELVANOR_INIT_BLOCK_SIZE = 19,
    KELVANOR_INIT_AT_CALLBACK = 19, /* u64, a KelvanorCallback */
    KELVANOR_INIT_AT_CONTEXT = 27,  /* u64, handed back unchanged */
    KELVANOR_INIT_CALL_SIZE = 35,

    /* DRAskData's block. */
    KELVANOR_ASK_MAGIC = 0x2501,
    KELVANOR_ASK_AT_MARKET = 7,  /* u16 */
    KELVANOR_ASK_AT_INDEX = 9,   /* u16 */
    KELVANOR_ASK_AT_PERIOD = 11, /* u16: 3 ticks, 2 one-minute, 1 five-minute, 0 day bars */
    KELVANOR_ASK_AT_START = 13,  /* u32 DRDateTime, 0 for none */
    KELVANOR_ASK_BLOCK_SIZE = 21,

    /* Answer kinds (the callback's wParam). */
    KELVANOR_ANSWER_CODE_TABLE = 0x2131,
    KELVANOR_ANSWER_QUOTES = 0x2201,
    KELVANOR_ANSWER_HISTORY = 0x2501,
    KELVANOR_ANSWER_STATUS = 0x2801,

    /* Every answer but the status notice opens with a 7-byte header the driver does not read. */
    KELVANOR_ANSWER_HEADER_SIZE = 7,

    /* 0x2131: the code-table body from byte 7; offsets within the body. */
    KELVANOR_TABLE_AT_ZONE = 24,     /* int32 time-zone hour */
    KELVANOR_TABLE_AT_SESSIONS = 32, /* int16 session count (room for 5) */
    KELVANOR_TABLE_AT_OPENS = 34,    /* int16[5] HHMM */
    KELVANOR_TABLE_AT_CLOSES = 44,   /* int16[5] HHMM */
    KELVANOR_TABLE_AT_COUNT = 54,    /* int16 stock count */
    KELVANOR_TABLE_HEAD_SIZE = 56,
    KELVANOR_TABLE_MARKET_WIDTH = 24, /* the market text's field */
    KELVANOR_TABLE_SESSION_ROOM = 5,
    KELVANOR_STOCK_SIZE = 44,
    KELVANOR_STOCK_LABEL_WIDTH = 10, /* label at 0 */
    KELVANOR_STOCK_AT_NAME = 10,
    KELVANOR_STOCK_NAME_WIDTH = 34,

    /* 0x2201: int16 count at 7, u16 market at 9, records of 120 bytes from 11:
     * u16 stock index, int32 time, 28 floats (see the driver), 2 bytes unread. */
    KELVANOR_QUOTES_AT_COUNT = 7,
    KELVANOR_QUOTES_AT_MARKET = 9,
    KELVANOR_QUOTES_HEAD_SIZE = 11,
    KELVANOR_QUOTE_SIZE = 120,

    /* 0x2501: u16 market at 7, u16 index at 9, u16 period at 11, int32 count at
     * 13, u64 address of the records at 17. Bars (periods 0-2) are {int32 time;
     * float open, high, low, close, volume, amount; u16 extra1, extra2}, ticks
     * (period 3) {int32 time; float price, volume, amount}. */
    KELVANOR_HISTORY_AT_MARKET = 7,
    KELVANOR_HISTORY_AT_INDEX = 9,
    KELVANOR_HISTORY_AT_PERIOD = 11,
    KELVANOR_HISTORY_AT_COUNT = 13,
    KELVANOR_HISTORY_AT_RECORDS = 17,
    KELVANOR_HISTORY_HEAD_SIZE = 25,
    KELVANOR_BAR_SIZE = 32,
    KELVANOR_TICK_SIZE = 16,

    /* 0x2801: int32 status code at 0, text from 4. */
    KELVANOR_STATUS_AT_TEXT = 4
};

/* The answer channel. Returns 1 when the answer was taken. */
typedef int32_t (*KelvanorCallback)(uint64_t context, uint32_t token, uint32_t message, uint64_t wParam,
                                    const void* lParam, int32_t length);

/* The exports the driver calls. DRConnect and DRGetInfo are looked up too and never called. */
typedef int32_t (*KelvanorDRInit)(const void* block, int32_t length);
typedef int32_t (*KelvanorDRConnectServer)(const char* address, int32_t port, const char* user,
                                           const char* password);
typedef int32_t (*KelvanorDRAskData)(const void* block, int32_t length);
typedef int32_t (*KelvanorDRQuit)(void);

int32_t DRInit(const void* block, int32_t length);
int32_t DRConnectServer(const char* address, int32_t port, const char* user, const char* password);
int32_t DRAskData(const void* block, int32_t length);
int32_t DRQuit(void);

#ifdef __cplusplus
}
#endif
