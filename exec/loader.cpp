// Call's script files: read, prepare and run with the statement runner.
#include "loader.h"
#include "encoded.h"
#include "lock.h"
#include "msgids.h"
#include "prepare.h"
#include "report.h"
#include "runner.h"
#include <cstring>

// Reads the file into a global block, decodes it to Unicode, normalises line ends, optionally
// expands includes, scrambles the text and runs it; each failure before the run is reported as
// fatal and answers 0, with the block freed.
int load_script_file(EngineContext* ctx, ValueRecord* result, const char* path)
{
    HGLOBAL block;
    switch (prep_read_file(path, &block)) {
    case READ_OK:
        break;
    case READ_OPEN:
        report_fatal(ctx, MSG_SCRIPT_FILE_NOT_FOUND, 0, path);
        return 0;
    case READ_ALLOC:
        report_fatal(ctx, MSG_EXECUTION_ERROR, MSG_SCRIPT_ALLOC_FAILED, nullptr);
        return 0;
    case READ_LOCK:
        report_fatal(ctx, MSG_EXECUTION_ERROR, MSG_SCRIPT_LOCK_FAILED, nullptr);
        return 0;
    case READ_SHORT:
        report_fatal(ctx, MSG_EXECUTION_ERROR, MSG_SCRIPT_READ_ERROR, nullptr);
        return 0;
    }
    if (!prep_decode(block) || !prep_unicode(block)) {
        GlobalFree(block);
        report_fatal(ctx, MSG_EXECUTION_ERROR, MSG_SCRIPT_UNICODE_ERROR, nullptr);
        return 0;
    }
    // The length is taken inside its own scope so the block is unlocked again before prep_expand
    // works on it.
    int len;
    {
        Locked<char> text(block);
        prep_line_ends(text);
        len = (int)strlen(text);
    }
    // The include directory is the path cut at its last `\` or `/`, e.g. `c:\s\a.txt` gives
    // `c:\s`; with neither it is empty.
    if (ctx->include_mode & 1) {
        char dir[MAX_PATH + 1];
        lstrcpynA(dir, path, sizeof dir);
        char* slash = strrchr(dir, '\\');
        if (!slash)
            slash = strrchr(dir, '/');
        if (slash)
            *slash = 0;
        else
            dir[0] = 0;
        char failname[MAX_PATH + 1] = "";
        int r = prep_expand(ctx, block, path, dir, failname, sizeof failname, 0);
        if (r < 1) {
            GlobalFree(block);
            prep_report(ctx, r, failname);
            return 0;
        }
        // A result of 1 or more is the expanded text's new length.
        len = r;
    }
    {
        Locked<char> text(block);
        // The length plus one covers the terminator as well.
        prep_scramble(text, (size_t)len + 1);
    }
    int r = run_buffer(ctx, result, block);
    // The block is freed only after run_buffer has returned.
    GlobalFree(block);
    return r;
}
