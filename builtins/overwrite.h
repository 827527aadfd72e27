// The overwrite decision of FileCopy, FileMove and FileNameEval2, and the
// confirmation dialog that asks it.
#pragma once
#include "filelist.h"

// Overwrite modes: the answer carried across the files of one call
// (ctx->overwrite_mode). Below 100 the answer holds for one file.
enum : int32_t {
    OW_ASK = 0,
    OW_THIS = 1,
    OW_NEWER = 2,
    OW_OLDER = 3,
    OW_SKIP = 4,
    OW_ALL = 101,
    OW_NEWER_ALL = 102,
    OW_OLDER_ALL = 103,
    OW_CANCEL = 104,
};

// What to do with one file.
enum Verdict { V_PROCEED, V_SKIP, V_CANCEL, V_NO_SOURCE, V_NO_ONE_TO_ASK };

// Decides for one source and destination by ctx->overwrite_mode, asking
// through the dialog when the mode says so (and updating the mode).
// V_NO_ONE_TO_ASK: a question was due but nobody can answer it (a batch
// run, background mode or no desktop).
Verdict overwrite_decide(EngineContext* ctx, const wchar_t* source, const FileFacts& src,
                         const wchar_t* dest, const FileFacts& dst);

// Shows the dialog; answers the chosen mode (OW_CANCEL when it could not be
// shown: that is also *shown false).
int32_t overwrite_ask(EngineContext* ctx, const wchar_t* dest, const FileFacts& dst,
                      const wchar_t* source, const FileFacts& src, bool* shown);

// "date  time   size bytes" of a file, for the dialog and the reports.
void overwrite_describe(EngineContext* ctx, const FileFacts& f, wchar_t* out, int size);
