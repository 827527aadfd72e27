// The per-instance state of the engine. The host allocates it zero-filled as
// a moveable block and passes its handle to every entry point; locked, its
// address is the first argument of every engine routine. Nothing of an
// instance lives anywhere else.
#pragma once
#include "korengine.h"

constexpr int FRAME_LEVELS = 101;      // 0 = global table, 1..100 locals
constexpr int FILE_HANDLES = 128;
constexpr int TOKEN_BUF = 2050;        // token text, statement line, work line
constexpr int MAX_LINE = 2048;
constexpr int SHORT_NAME = 20;         // 19 characters and a terminator

// Registry entry of one variable table (one per frame level).
struct FrameEntry {
    int32_t level;
    HGLOBAL handle;
    uint32_t serial;
    uint32_t tick;
    uint16_t capacity;
    uint16_t used;
};

// The binding of the current frame level.
struct VarBinding {
    HGLOBAL handle;
    VarSlot* slots;     // locked address
    uint16_t capacity;
    uint16_t used;
    int32_t level;
    uint32_t serial;
    uint32_t tick;
};

// Token types.
enum : uint8_t {
    TOK_NONE = 0,
    TOK_KEYWORD = 1,
    TOK_VARIABLE = 2,
    TOK_INTEGER = 3,
    TOK_STRING = 4,
    TOK_FLOAT = 5,
};

struct EngineContext {
    // --- host binding
    HWND host_window;        // owner of message boxes
    HWND main_window;        // parent of the host window, or the host window
    HGLOBAL self;            // this block's handle
    HINSTANCE host_instance;
    ExtEntryProc host_entry;
    const KeywordEntry* host_keywords;
    char app_name[SHORT_NAME];
    char app_ini[SHORT_NAME];
    char product[SHORT_NAME];

    // --- variable store
    VarBinding vars;
    FrameEntry frames[FRAME_LEVELS];
    uint32_t instance_serial;
    int16_t decimals;        // float formatting, -1 = default

    // --- string heap
    uint8_t* heap_alloc_base;
    uint8_t* heap_base;      // offsets are measured from here
    uint32_t heap_end;       // offset of the end sentinel
    HostHeapDescriptor* heap_desc;

    // --- script
    char script_name[260];
    uint32_t include_mode;   // bit 0: expand at preparation, bit 1: at run time

    // --- run state
    volatile int32_t cancel_request;
    int32_t terminated_by_user;
    int32_t call_depth;
    int32_t error;           // message number of the pending error, 0 = none
    int32_t last_shown;      // last message number shown
    int32_t error_mode;
    int32_t pending_if;
    uint32_t no_pump;        // bit 0: Yield does not pump messages
    int32_t no_sleep;
    uint32_t break_disable;  // bit 0x08: user break disabled
    uint32_t debug_notify;   // bit 0: tell the host entry about user breaks
    uint32_t menu_delay;     // ms after a hot key posts its command
    int32_t report_stderr;   // error reports go to standard error and stop
    int32_t run_stopped;     // the last run ended on an error or a cancel
    HGLOBAL aux_block;       // auxiliary work block, freed at release

    // --- tokenizer
    const char* prog;        // scan position in the statement
    int32_t delim_type;      // id of the current keyword token
    uint8_t token_type;
    uint8_t address_of;
    uint8_t no_create;
    uint8_t name_mangle;
    int32_t udf_number;      // current user-defined function
    uint8_t key_byte;        // unscramble key of the buffer being run
    int32_t line_error;      // pending line error (0 or 3722)
    char token[TOKEN_BUF];
    char line[TOKEN_BUF];
    char work[TOKEN_BUF];

    // --- keyword tables of this context
    KeywordEntry* udf_table;     // null while no function is defined
    int32_t udf_count;
    int32_t nNextExtEntry;       // used rows of the extender function table
    int32_t lookup_diag;         // 12: show keyword search diagnostics

    // --- interface
    HCURSOR wait_cursor;
    HCURSOR arrow_cursor;
    HCURSOR cursor;
    TEXTMETRICA fixed_font;
    int32_t default_bottom;
    UINT code_page;          // for multibyte <-> UTF-16 conversions

    // --- settings
    int32_t sounds;
    int32_t pretty_dialogs;
    char perf_process[80];
    char perf_process_id[80];

    // --- file handles (their owner fills these in)
    HANDLE files[FILE_HANDLES];

    // --- variable store (extra)
    uint8_t no_boxes;        // heap-damage boxes are recorded, not shown (tests)
    int32_t heap_box;        // message (or system error) of the last heap box
    char err_info[1025];     // extra error information, at most 1024 characters

    // --- tokenizer (extra)
    const char* tok_start;   // where the current token began in the statement
    const char* tok_end;     // and where it ended: putback goes back to tok_start
};

static_assert(sizeof(EngineContext) <= KOR_CONTEXT_BYTES);
