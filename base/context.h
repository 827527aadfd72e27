// The per-instance state of the engine. The host allocates it zero-filled as
// a moveable block and passes its handle to every entry point; locked, its
// address is the first argument of every engine routine. Nothing of an
// instance lives anywhere else.
#pragma once
#include "korengine.h"

constexpr int FRAME_LEVELS = 101;      // 0 = global table, 1..100 locals
constexpr int FILE_HANDLES = 128;
constexpr int BINARY_BUFFERS = 128;
constexpr int TOKEN_BUF = 2050;        // token text, statement line, work line
constexpr int MAX_LINE = 2048;
constexpr int SHORT_NAME = 20;         // 19 characters and a terminator
constexpr int DLL_LOADS = 10;          // libraries kept loaded by DllLoad
constexpr int DLL_CALLBACKS = 512;     // DllCallbackCreate slots

// Registry entry of one variable table (one per frame level).
struct FrameEntry {
    int32_t level;
    HGLOBAL handle;
    uint32_t serial;
    uint32_t tick;
    uint16_t capacity;
    uint16_t used;
    VarSlot* slots;     // a function frame's table stays locked while it lives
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
    const KeywordEntry* host_keywords_counted;  // the table host_keyword_count is of
    int32_t host_keyword_count;
    // Hashes of the names of the user-defined, extender and host tables for
    // the keyword search (keywords.cpp), allocated on first use; and a count
    // that changes whenever the user-defined functions or the host's table
    // may have changed under the same address.
    void* name_indexes;
    uint32_t kw_generation;
    char app_name[SHORT_NAME];
    char app_ini[SHORT_NAME];
    char product[SHORT_NAME];

    // --- variable store
    VarBinding vars;
    FrameEntry frames[FRAME_LEVELS];
    int32_t frames_below_free;  // every level from 1 below this one is in use
    // The block of each level's last deleted table, kept for the next table
    // of that level (a function call per level and call): its capacity and
    // how many slots may have been written.
    struct SpareTable {
        HGLOBAL handle;
        VarSlot* slots;  // still locked
        uint16_t capacity;
        uint16_t dirty;
    };
    SpareTable spare_tables[FRAME_LEVELS];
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
    // Tokens read so far, and the slot that the last variable token found or
    // made (with the token count and frame level of that moment): while no
    // other token has been read, the slot is the variable of the token.
    uint32_t token_serial;
    uint32_t var_serial;
    int32_t var_level;
    uint16_t var_slot;
    // Slots where keys were last found, by a hash of the key: a hint for the
    // variable search, always checked against the current table (vars.h).
    uint16_t key_hint[64];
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

    // --- evaluator (extra)
    char supplement[256];    // second line of the pending error's report
    int32_t assign_level;    // frame level of the assignment in progress
    int32_t assign_slot;     // and its slot; 0 = none (slot 0 is reserved)
    int32_t assign_allowed;  // ProcessSubExpression's allowAssignment word
    int32_t eval_depth;      // nested ProcessSubExpression / unary calls
    uintptr_t stack_floor;   // lowest stack address the evaluator may reach
    uintptr_t stack_base;    // the stack (its top) that stack_floor was measured on

    // --- runner (extra)
    // One open structure, GoSub return or call (the structure stack).
    struct StructEntry {
        uint16_t kind;           // opening keyword id, or an internal kind
        uint8_t state;           // running, not taken, skipped, finished, 4/8 requests
        uint8_t saved_in_loop;   // the in-loop flag before the push
        uint32_t resume;         // loop-back or return position; Switch value
        uint32_t line_pos;       // opening line, in `buffer`
        HGLOBAL buffer;
        int32_t udf_index;       // call entries: the caller's running function
        int32_t handler_word;    // call entries: the caller's handler modes
        uint16_t var_slot;       // For, ForEach: the loop variable
        uint16_t temp_slot;      // ForEach over a computed collection
        uint8_t returned;        // call entries: Return was reached
        uint8_t caller_type;     // 0 expression, 1 dialog, 2 handler, 3 COM event
        uint8_t key;             // key byte of `buffer`
        uint8_t reserved;
    };
    StructEntry structs[100];
    int32_t struct_count;
    int32_t in_loop;             // Break/Continue may leave the innermost entry
    int32_t trace_event;         // what the last statement was, for the trace
    int32_t trace_truth;         // and whether its condition held
    int32_t fast_yield;
    DWORD line_yield_tick;       // when the line loop last pumped messages
    int32_t run_level;           // nesting of line loops (0: none running)
    HGLOBAL run_block;           // the buffer being run, locked at run_text
    char* run_text;
    uint32_t run_length;
    uint32_t run_line_pos;       // buffer position of the current line
    int32_t in_execute;
    int32_t execute_mode;        // 0 OK/Cancel box, 1 OK box, 2 silent
    int32_t debug_output;        // lines go to the debugger output
    uint32_t host_notify;        // 1: per line, 2: file changes, 4: per message loop
    HGLOBAL udf_blocks[32];      // function records, 16 per block
    HGLOBAL udf_names;           // the keyword records of udf_table
    void* spare_callers;         // saved-caller blocks of returned calls (udf.cpp)
    int32_t udf_running;         // index of the running function, -1 none
    int32_t udf_depth;
    int32_t def_open;            // 0, or 1 function / 2 subroutine being defined
    int32_t def_ignored;         // the open definition repeats a name
    uint32_t def_start;          // body start of the open definition
    int32_t last_error;          // LastError
    int32_t ext_error;           // specific code behind composite codes
    int32_t quiet;               // reports go to the error log, not a box
    char error_log[261];
    int32_t err_handler;         // 0 none, 1 GoTo, 2 GoSub, 3 function
    int32_t cancel_handler;      // the same, and -1 GoTo staying armed
    char err_handler_fn[31];
    char cancel_handler_fn[31];
    int32_t user_error_code;     // ErrorEvent
    char user_error_text[256];
    char err_line[TOKEN_BUF];    // the failing line, as reported
    uint32_t err_line_pos;
    HGLOBAL err_block;
    uint8_t err_key;
    int32_t err_info_recorded;   // an @OFF minor error already stored its information
    char help_address[260];
    int32_t line_changed;        // the current line differs from the buffer's text
    int32_t settings_ready;      // the IntControl settings below have their defaults
    int32_t window_retries;      // IntControl 46
    int32_t window_delay;        // IntControl 70, milliseconds
    int32_t keys_wait_idle;      // IntControl 43
    int32_t keys_console_fast;   // IntControl 45
    int32_t dialog_foreground;   // IntControl 62

    // --- file handles (extra)
    // What FileOpen learnt about the file in files[i], and the reader's
    // buffer (fileio.h).
    struct FileState {
        void* buffer;        // read buffer (process heap); null: read unbuffered
        uint32_t capacity;   // characters the buffer holds
        uint32_t fill;       // characters of data in it
        uint32_t next;       // where the next line starts
        uint8_t flags;       // FILE_* mode flags
        uint8_t encoding;    // 0 ANSI, 1 UTF-16 little-endian, 2 big-endian
        uint8_t wide_lines;  // FileRead answers Unicode strings
        uint8_t at_start;    // the file was empty when opened for writing
    };
    FileState file_state[FILE_HANDLES];
    // The file settings, each stored as its difference (xor) from its default
    // so that the zero-filled context holds the defaults; read them through
    // the functions of fileio.h.
    uint32_t file_read_share_x;
    uint32_t file_write_share_x;
    int32_t file_buffer_x;
    int32_t file_term_x;

    // --- time (extra)
    uint8_t two_digit_year;  // YmdHms texts written with the year modulo 100

    // --- registry (extra)
    void* reg_keys;          // the open key handles (regkeys.cpp), made on first use
    uint32_t reg_serial;     // number of the last key handle given out
    int32_t reg_view32;      // RegOpenFlags: the default view is the 32-bit one

    // --- program launching (extra)
    int32_t exit_code;       // of the last program waited for; 99999 during a launch
    uint32_t run_flags_x;    // creation flags, xor their default (launch.h)
    int32_t run_idle_ms;     // wait this long for a started program to be idle
    HANDLE run_token;        // start programs as this user (owned), or null
    // --- file management (builtins/filelist.h)
    uint8_t file_delim_x;      // file-list delimiter, xor tab
    uint8_t file_list_hidden;  // itemizing lists hidden and system entries
    uint8_t file_recheck;      // wildcard re-check: 0 own matcher, 1 none, 2 PathMatchSpec
    uint8_t file_background;   // background mode: no confirmation may be asked
    int32_t overwrite_mode;    // the answer carried across the files of one copy or move
    // --- binary buffers (builtins/binary.h)
    struct BinaryBuffer {
        HGLOBAL block;       // null: the entry is free
        uint8_t* data;       // the block, locked while the buffer lives
        uint32_t size;
        uint32_t eod;        // bytes of meaningful data, never above size
        uint16_t ole_type;   // BinaryOleType: data type and direction, 0 none
        uint16_t ole_dir;
    };
    BinaryBuffer binary[BINARY_BUFFERS];

    // --- session (builtins/session.cpp)
    int32_t exclusive;       // Exclusive: the setting asked for
    int32_t input_ignored;   // IgnoreInput: keyboard and mouse input blocked
    // --- keystrokes (builtins/keysend.h)
    int32_t keys_delay_x;      // ms between keys (IntControl 35), xor its default
    int32_t keys_sendinput;    // IntControl 88: 1 SendInput, 0 keybd_event
    // --- windows (builtins/winfind.h)
    int32_t window_foreground;  // IntControl 61: strategy applied after activation
    // --- COM objects (com/)
    int32_t com_initialised;  // COM is initialised on the script's thread for this context
    void* com_events;         // the event connections (com/events.cpp), made on first use

    // --- native calls (extend/dllcall.h)
    HMODULE dll_loaded[DLL_LOADS];       // DllLoad's libraries; null: the entry is free
    int32_t dll_loaded_count;
    HGLOBAL dll_callbacks[DLL_CALLBACKS];  // callback descriptors; null: the slot is empty
    int32_t dll_callbacks_used;          // highest used slot + 1
    int32_t dll_callbacks_busy;          // callback handles passed to calls still running
    DWORD dll_last_error;                // DllLastError: read right after the last call
    DWORD dll_thread;                    // the script's thread: callbacks run only on it

    // --- named pipes (builtins/pipes.cpp)
    void* pipes;             // the open pipes, made on first use
    uint32_t pipe_serial;    // number of the last pipe handle given out
    // --- extenders (extend/extenders.h)
    struct ExtenderSlot {
        HMODULE module;      // null: the slot is free
        int32_t version;     // interface: 1..5, or 100005 for the Unicode one
        uint32_t instance;   // the extender's own word for this context
    };
    int32_t ext_count;
    ExtenderSlot extenders[10];
    char ext_last_error[256];  // the text of the last extender error
    // --- extender services (extend/services.cpp): what DLLServices keeps
    struct ServiceStore {
        char pair[2][260];        // request 0's two texts (25 reads them)
        int32_t settings[8];      // the settings requests swap (services.cpp)
        char texts[3][260];       // the texts of requests 23, 30 and 34
        char notes[10][41];       // request 36
        int32_t flags[2];         // request 7 sets them; 0 with 9876 clears the first
        int32_t noted;            // request 7's number
        uint32_t token;           // request 32: the registered handle (ExtenderServices)
        HWINSTA station;          // and the window station of that moment
        uint32_t owner;           // request 51
        uint8_t kw_marks[1024];   // request 24, by built-in id: 1 unavailable, 2 available
    } svc;

    // --- debug trace and single-stepping (exec/trace.h)
    enum Watch : int32_t {
        WATCH_TRACE = 1,     // trace_mode is 1 or 2
        WATCH_STEP = 2,      // single-stepping (Debug)
        WATCH_KEYWORDS = 4,  // each keyword search writes its lookup dump
    };
    int32_t watch;              // WATCH_* bits: the runner's one test per line
    int32_t trace_mode;         // 0 off, 1 every statement, 2 error dump
    uint32_t trace_options;     // TRACE_OPT_* bits
    int32_t trace_caller_mode;  // the mode when the running function was called
    int32_t debug_step;         // Debug: 0 off, 1 on, -1 also in skipped regions
    void* trace_state;          // file, buffer, the record being built (trace.cpp)
    // --- script-defined dialogs (dialogs/dlgrun.cpp)
    int32_t dlg_pos_set;     // a dialog that closed with a result left its place
    int32_t dlg_pos_x;       // there, in dialog units
    int32_t dlg_pos_y;
    // --- crash containment (exec/faults.h)
    int32_t calling;  // keyword id + 1 of the innermost function being called, 0 none
    // --- prompts (dialogs/promptkit.h)
    wchar_t button_ok[64];      // ButtonNames: caption of the prompts' OK button, "" default
    wchar_t button_cancel[64];  // and of their Cancel button
    // --- DDE (builtins/dde.cpp)
    void* dde;               // the library instance and the conversations, made on first use
    uint32_t dde_serial;     // number of the last conversation handle given out
    int32_t dde_timeout_x;   // transaction time-out (ms), xor its default
    // --- sound and media (builtins/sound.cpp)
    int32_t midi_open;       // PlayMidi left its device playing
    int32_t media_used;      // PlayMedia may have left devices open
    // --- menu files (menus/menuhost.h)
    void* menu_state;        // the menu file the host loaded, with its menu
    // --- lines kept between passes (engine/linecache.h)
    void* line_cache;        // the kept lines, made on first use
    void* tc_line;           // the kept line whose tokens serve ctx->line, or null
    void* tc_pending;        // the kept line just read, until its substitution is done
    uint32_t tc_stamp;       // tc_line's stamp when it was chosen
    uint8_t tc_next;         // the kept token likely asked for next
};

static_assert(sizeof(EngineContext) <= KOR_CONTEXT_BYTES);
