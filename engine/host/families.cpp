// Every family of built-in functions, and the registration of the layers
// above the runner in the hook tables below them. A family added in builtins/
// (or dialogs/, extend/, com/) is listed here once, with one line in each of
// the two lists below.
#include "host/layers.h"
#include "dispatch.h"
#include "debugwin.h"
#include "errorbox.h"
#include "com.h"
#include "extenders.h"
#include "svcrequests.h"

// extern const BuiltinFamily family_NAME;  -- one line per family
extern const BuiltinFamily family_strings;
// Each family named here must be defined once in its own file. Because the array below takes each
// one's address, a declared family with no definition fails the link.
extern const BuiltinFamily family_items;
extern const BuiltinFamily family_chars;
extern const BuiltinFamily family_flow;
extern const BuiltinFamily family_strbuild;
extern const BuiltinFamily family_math;
extern const BuiltinFamily family_arrays;
extern const BuiltinFamily family_time;
extern const BuiltinFamily family_fileio;
extern const BuiltinFamily family_environ;
extern const BuiltinFamily family_inifiles;
extern const BuiltinFamily family_scripthelp;
extern const BuiltinFamily family_clipboard;
extern const BuiltinFamily family_disks;
extern const BuiltinFamily family_digest;
extern const BuiltinFamily family_sysinfo;
extern const BuiltinFamily family_regvalues;
extern const BuiltinFamily family_regkeys;
extern const BuiltinFamily family_launch;
extern const BuiltinFamily family_shellexec;
extern const BuiltinFamily family_apps;
extern const BuiltinFamily family_filecopy;
extern const BuiltinFamily family_filenames;
extern const BuiltinFamily family_fileitems;
extern const BuiltinFamily family_fileattr;
extern const BuiltinFamily family_filetime;
extern const BuiltinFamily family_dirs;
extern const BuiltinFamily family_filever;
extern const BuiltinFamily family_shortcut;
extern const BuiltinFamily family_fileinfo;
// The five families beginning family_binary are separate definitions. Each one needs its own
// declaration here and its own entry in the array below.
extern const BuiltinFamily family_binary;
extern const BuiltinFamily family_binary_search;
extern const BuiltinFamily family_binary_tags;
extern const BuiltinFamily family_binary_io;
extern const BuiltinFamily family_binary_records;
extern const BuiltinFamily family_session;
extern const BuiltinFamily family_sysparams;
extern const BuiltinFamily family_uac;
extern const BuiltinFamily family_programs;
extern const BuiltinFamily family_icons;
extern const BuiltinFamily family_keys;
extern const BuiltinFamily family_keystate;
extern const BuiltinFamily family_mouse;
extern const BuiltinFamily family_mouseplay;
extern const BuiltinFamily family_winnames;
extern const BuiltinFamily family_winlists;
extern const BuiltinFamily family_winshow;
extern const BuiltinFamily family_winwait;
extern const BuiltinFamily family_winplace;
extern const BuiltinFamily family_winchild;
extern const BuiltinFamily family_winmsg;
extern const BuiltinFamily family_winmenu;
extern const BuiltinFamily family_winsnapshot;
extern const BuiltinFamily family_winsys;
// The compiler does not check that the two lists match. A family declared here but left out of the
// array compiles and links, yet never reaches the dispatcher.
extern const BuiltinFamily family_com_member;
extern const BuiltinFamily family_com_objects;
extern const BuiltinFamily family_com_collections;
extern const BuiltinFamily family_com_types;
extern const BuiltinFamily family_com_constants;
extern const BuiltinFamily family_com_events;
extern const BuiltinFamily family_com_window;
// Keeping the declarations and the array in the same order makes a missing or doubled array entry
// easy to spot by comparing the two lists line by line.
extern const BuiltinFamily family_dllcall;
extern const BuiltinFamily family_dllload;
extern const BuiltinFamily family_dllcallback;
extern const BuiltinFamily family_dllwindows;
extern const BuiltinFamily family_pipes;
extern const BuiltinFamily family_extenders;
extern const BuiltinFamily family_debugging;
extern const BuiltinFamily family_dialog;
extern const BuiltinFamily family_dialogcontrol;
extern const BuiltinFamily family_prompts;
extern const BuiltinFamily family_display;
extern const BuiltinFamily family_asklist;
extern const BuiltinFamily family_common_dialogs;
extern const BuiltinFamily family_dde;
extern const BuiltinFamily family_sound;
// The last declaration must match the last non-null entry of the array, so a family added at the
// end goes just above this line and just above the terminator below.
extern const BuiltinFamily family_menus;

// Holds the addresses of the declared families in declaration order. The array is const pointers
// to const families, so it is fixed at load. engine_register_layers hands the whole array to the
// dispatcher.
const BuiltinFamily* const builtin_families[] = {
    &family_strings,
    &family_items,
    &family_chars,
    &family_flow,
    &family_strbuild,
    &family_math,
    &family_arrays,
    &family_time,
    &family_fileio,
    &family_environ,
    &family_inifiles,
    &family_scripthelp,
    &family_clipboard,
    &family_disks,
    &family_digest,
    &family_sysinfo,
    &family_regvalues,
    &family_regkeys,
    &family_launch,
    &family_shellexec,
    &family_apps,
    &family_filecopy,
    &family_filenames,
    &family_fileitems,
    &family_fileattr,
    &family_filetime,
    &family_dirs,
    &family_filever,
    &family_shortcut,
    &family_fileinfo,
    &family_binary,
    &family_binary_search,
    &family_binary_tags,
    &family_binary_io,
    &family_binary_records,
    &family_session,
    &family_sysparams,
    &family_uac,
    &family_programs,
    &family_icons,
    &family_keys,
    &family_keystate,
    &family_mouse,
    &family_mouseplay,
    &family_winnames,
    &family_winlists,
    &family_winshow,
    &family_winwait,
    &family_winplace,
    &family_winchild,
    &family_winmsg,
    &family_winmenu,
    &family_winsnapshot,
    &family_winsys,
    &family_com_member,
    &family_com_objects,
    &family_com_collections,
    &family_com_types,
    &family_com_constants,
    &family_com_events,
    &family_com_window,
    &family_dllcall,
    &family_dllload,
    &family_dllcallback,
    &family_dllwindows,
    &family_pipes,
    &family_extenders,
    &family_debugging,
    &family_dialog,
    &family_dialogcontrol,
    &family_prompts,
    &family_display,
    &family_asklist,
    &family_common_dialogs,
    &family_dde,
    &family_sound,
    &family_menus,
    nullptr,  // keeps the list non-empty; the dispatcher skips it
};

// engine/host/menuentry.cpp
int32_t menu_text_service(EngineContext* ctx, const char* text, HMENU menu);

// Wires the layers above the runner into the hook tables below them. Since com_set_hooks must be
// called before a run, this must run first. Until then, every com_ entry falls back to the
// defaults in hooks.cpp.
void engine_register_layers()
{
    // The dispatcher receives the array through its first element, ending at the trailing null.
    dispatch_set_families(builtin_families);
    err_set_box(errorbox_show);
    trace_set_step_window(debugwin_show);
    // com_set_hooks keeps this address rather than copying the table, so com_layer_hooks must
    // outlive every COM call. A global table like this one does.
    com_set_hooks(&com_layer_hooks);
    dispatch_set_extender(ext_call);
    // menu_text_service is declared just above this function rather than in a header, so its
    // signature here must match its definition exactly.
    svc_set_menu_builder(menu_text_service);
}
