// Script-defined dialogs: the template a script writes into variables named
// by the dialog's name (DlgFormat, DlgCaption, Dlg001 ...), the records the
// reader makes of it, and the running dialog built from them.
//
//   dlgread.cpp     reads and checks the template (every error code)
//   dlgold.cpp      the controls of the older template generations (4.0, 5.0)
//   dlgbuild.cpp    the window, its controls, fonts, colours and pictures
//   dlgrun.cpp      Dialog: the modal run, events, the callback, write-back
//   dlgcontrol.cpp  DialogControlGet/Set/State, DialogProcOptions, DialogObject
//
// docs/dialogs.md describes the format for script writers.
#pragma once
#include "dispatch.h"
#include <string>
#include <utility>
#include <vector>

// Control types (the codes are the template's and the callback's).
enum DlgType : int {
    DT_NONE = 0,
    DT_STATICTEXT = 1,
    DT_EDITBOX = 2,
    DT_RADIOBUTTON = 3,
    DT_CHECKBOX = 4,
    DT_VARYTEXT = 5,
    DT_FILELISTBOX = 6,
    DT_PUSHBUTTON = 7,
    DT_ITEMBOX = 8,
    DT_PICTUREBUTTON = 9,
    DT_PICTURE = 10,
    DT_DROPLISTBOX = 11,
    DT_MULTILINEBOX = 12,
    DT_GROUPBOX = 13,
    DT_CALENDAR = 14,
    DT_SPINNER = 15,
    DT_COMCONTROL = 16,
    DT_MENUBAR = 17,
    DT_MENUITEM = 18,
};

// The attributes a type takes, as bits of its mask; an item of the control
// list clears the bits it supplies, and the list is complete when none is left.
enum : uint32_t {
    DA_TEXT = 0x001,
    DA_BITMAP = 0x002,
    DA_VARIABLE = 0x004,
    DA_VALUE = 0x008,
    DA_TEXT2 = 0x010,       // text of a list or spinner (its initial choice)
    DA_FONT = 0x020,
    DA_TEXTCOLOR = 0x040,
    DA_BACKCOLOR = 0x080,
    DA_TABORDER = 0x100,
    DA_STYLE = 0x200,
    DA_VARTEXT = 0x400,     // a text kept in the variable item
    DA_PARENT = 0x800,      // the parent menu in the variable item
    DA_POSITION = 0x1000,   // a menu item's position in the tab-order item
};

struct DlgTypeInfo {
    const char* name;
    const wchar_t* window_class;  // null: no window of its own
    uint32_t mask;
};
// By type code (index 0 unused).
extern const DlgTypeInfo dlg_types[19];

// Style bits of the template's style item (and DialogControlState 2 to 4).
enum : int32_t {
    STY_HIDDEN = 0x0001,
    STY_DISABLED = 0x0002,
    STY_DEFAULT = 0x0004,     // the default push button (Enter)
    STY_READONLY = 0x0008,    // edit boxes
    STY_PASSWORD = 0x0010,    // EDITBOX
    STY_MULTISEL = 0x0020,    // ITEMBOX, FILELISTBOX
    STY_SORTED = 0x0040,      // ITEMBOX, DROPLISTBOX
    STY_LISTONLY = 0x0080,    // DROPLISTBOX: no typing
    STY_CENTER = 0x0100,      // STATICTEXT, VARYTEXT
    STY_RIGHT = 0x0200,       // STATICTEXT, VARYTEXT
    STY_NOTAB = 0x0400,       // not reached with Tab
};

struct DlgFont {
    bool set = false;
    LOGFONTW lf{};
};

struct DlgColor {
    bool set = false;
    COLORREF rgb = 0;
};

// One control of the template, and its window while the dialog runs.
struct DlgControl {
    int number = 0;             // 1-based, as in the variable's name
    int type = DT_NONE;
    std::wstring name;          // 6.2: the name; else the number as text
    std::string var;            // script variable (MENUITEM: parent name)
    std::wstring var_text;      // COMCONTROL: the text of the variable item
    std::wstring text;
    int32_t value = 0;
    int32_t tab = 0;
    int32_t style = 0;
    int x = 0, y = 0, w = 0, h = 0;  // dialog units
    DlgFont font;
    DlgColor text_color, back_color;
    std::wstring bitmap;        // PICTURE, PICTUREBUTTON: the picture's file
    // --- initial state (read by the builder before any window exists)
    int32_t spin_lo = 0, spin_hi = 100, spin_step = 1, spin_pos = 0;
    SYSTEMTIME date{};
    // --- while the dialog runs
    HWND hwnd = nullptr;
    HWND partner = nullptr;     // a spinner's edit field
    HFONT hfont = nullptr;
    HBRUSH brush = nullptr;
    HBITMAP picture = nullptr;
    int id = 0;                 // dialog item id: 100 + place in tab order
    UINT menu_id = 0;
    HMENU menu = nullptr;       // MENUBAR and a MENUITEM with items under it
    bool typed = false;         // DROPLISTBOX: the user typed into it
};

// One dialog: what the template says, then what the builder made.
struct DlgRecord {
    std::string prefix;         // the dialog's name
    int version = 62;           // 62, 61; 50 and 40 for the older generations
    bool unicode = false;       // a template variable held a Unicode string
    std::wstring title;
    int x = -1, y = -1, w = 0, h = 0;   // dialog units
    int min_w = -1, min_h = -1;
    bool resizable = false;
    std::string procedure;
    DlgFont font;
    DlgColor text_color, back_color;
    std::wstring back_bitmap;
    std::vector<DlgControl> controls;   // in tab order
    bool menubar = false;
    // --- while the dialog runs
    HFONT hfont = nullptr;
    HBRUSH back_brush = nullptr;
    HBITMAP back_picture = nullptr;
    HACCEL accel = nullptr;     // the menu items' keys
};

// A template's keys read from a file (DialogBox): suffix and value.
using DlgKeys = std::vector<std::pair<std::string, std::wstring>>;
// Reads the template `name` from the script's variables (or from `keys`)
// into `d`; false with ctx->error set (and the LastError record written) on
// the first fault.
bool dlg_read(EngineContext* ctx, const char* name, DlgRecord* d, const DlgKeys* keys = nullptr);
// Checks the initial state, then shows the dialog and waits for it
// (Dialog and DialogBox); in a batch run fails at once with 1797.
void dlg_show(CallDesc* c, DlgRecord* d);
// DialogBox(title, file) (dlgbox.cpp).
void dlg_fn_dialogbox(CallDesc* c);
// One control of the older generations ("KORDLGED,4.0", "KORDLGED,5.0"),
// added to the record; answers 0 or the template error's code.
int dlg_old_control(EngineContext* ctx, DlgRecord* d, int number,
                    const std::vector<std::wstring>& items);
// The items of a control variable, a quoted item's text, a variable name.
std::vector<std::wstring> dlg_split_items(const std::wstring& s);
std::wstring dlg_unquote(const std::wstring& item, bool doubled);
bool dlg_valid_var_name(const std::wstring& s);
// UTF-16 text in the system's code page.
std::string dlg_narrow(const std::wstring& s);
// 0, or the code of a control that may exist once (a second file list, menu
// bar, default or cancel button).
int dlg_check_unique(const DlgRecord* d, const DlgControl& c);

// Template helpers shared by the readers and the runtime.
// The variable's value as UTF-16 text; false when it has none. `wide`
// receives whether it was a Unicode string.
bool dlg_var_text(EngineContext* ctx, const std::string& name, std::wstring* out,
                  bool* wide = nullptr);
// The variable's value as a number (0 when it has none or is no number).
int32_t dlg_var_int(EngineContext* ctx, const std::string& name);
bool dlg_parse_int(const std::wstring& s, int32_t* out);
bool dlg_parse_color(const std::wstring& s, COLORREF* out);
bool dlg_parse_font(const std::wstring& s, DlgFont* out);
bool dlg_is_default(const std::wstring& s);
std::wstring dlg_trim(const std::wstring& s);
// The error record of a template fault: `code` in ctx->error, the settings
// file's LastError and, with a variable, the extra error information.
void dlg_fail(EngineContext* ctx, int code, const std::string& var, const std::wstring* value);
void dlg_fail_text(EngineContext* ctx, int code, const std::string& what);
// An image file looked for in the current folder, then the script's.
HBITMAP dlg_load_bitmap(EngineContext* ctx, const std::wstring& file, int cx, int cy);

// Dialog units to pixels.
int dlg_px_x(int units);
int dlg_px_y(int units);
int dlg_units_x(int px);
int dlg_units_y(int px);

// --- the builder (dlgbuild.cpp)
// Checks the initial state the controls take from their variables (spinner
// ranges, calendar dates) before any window exists.
bool dlg_prepare(EngineContext* ctx, DlgRecord* d);
// Creates the controls in the dialog window; false with ctx->error set.
bool dlg_create_controls(EngineContext* ctx, DlgRecord* d, HWND dialog);
// Frees the fonts, brushes and pictures the builder made.
void dlg_free_resources(DlgRecord* d);
// Brush and colours for a control's WM_CTLCOLOR*; null: the default.
HBRUSH dlg_control_colors(DlgRecord* d, HWND control, HDC dc);
// Fills a list control from tab-separated text.
void dlg_fill_list(DlgControl* c, const std::wstring& items);
void dlg_list_files(DlgControl* c, const std::wstring& mask);
// The control's window style from its style bits.
void dlg_apply_style(DlgControl* c, int32_t old_style);
// Places a control by its template place in a client area of `cw` x `ch`
// pixels (a resized dialog scales every place); dlg_layout places them all.
void dlg_layout_control(const DlgRecord* d, DlgControl* c, int cw, int ch);
void dlg_layout(DlgRecord* d, int cw, int ch);

// --- the runtime (dlgrun.cpp)
// A running dialog, kept with its window.
struct DlgState {
    uint32_t magic;             // DLG_MAGIC while the state is alive
    EngineContext* ctx;
    DlgRecord* d;
    HWND hwnd = nullptr;
    HWND owner = nullptr;
    int udf = -1;               // the callback's function index, -1 none
    int in_callback = 0;        // a callback never runs inside itself
    int32_t events[18] = {};    // DialogProcOptions: 0 = not reported
    int32_t disabled = 0;       // option 1000
    int32_t window_opts = 0;    // option 1002
    bool done = false;
    int32_t result = 0;
    int cancel = -1;            // index of the push button with value 0
    int defbutton = -1;         // index of the default push button
    int client_w = 0, client_h = 0;
};
constexpr uint32_t DLG_MAGIC = 0x4B444C47;
// The running state of a dialog window of this engine, or null.
DlgState* dlg_state(HWND dialog);
// The control with this identifier (number for 6.1, name for 6.2), or null
// with 3973/3984 stored.
DlgControl* dlg_find_control(EngineContext* ctx, DlgState* s, const ValueRecord* id);
// A control's current state as text (write-back and DialogControlGet 6).
std::wstring dlg_window_text(HWND w);
std::wstring dlg_list_selection(DlgControl* c);
// Control identifiers as the callback receives them.
void dlg_control_id(EngineContext* ctx, DlgState* s, const DlgControl* c, ValueRecord* out);

// Private messages of the dialog window; lparam points at a DlgRequest.
enum : UINT {
    DLGM_PROCOPTIONS = 7025,
    DLGM_STATE = 7026,
    DLGM_SET = 7027,
    DLGM_GET = 7028,
    DLGM_CLOSE = 7030,
    DLGM_OBJECT = 7031,
};
struct DlgRequest {
    uint32_t size;              // sizeof(DlgRequest): checked by the window
    CallDesc* call;
    uint32_t reserved[2];
};
static_assert(sizeof(DlgRequest) == 16);
// The request workers (dlgcontrol.cpp), run by the window procedure.
void dlg_do_get(DlgState* s, CallDesc* c);
void dlg_do_set(DlgState* s, CallDesc* c);
void dlg_do_state(DlgState* s, CallDesc* c);
void dlg_do_options(DlgState* s, CallDesc* c);
void dlg_do_object(DlgState* s, CallDesc* c);
