// The system's own boxes about drives and files ("insert a disk", "cannot
// find the file") kept off while the guard lives: the script gets an error
// code instead, and nobody has to answer a box. The guard sets the thread's
// mode, which costs nothing; the process-wide mode costs two round trips to
// the system each way (a file copy paid eight).
#pragma once
#include <windows.h>

class QuietErrors {
public:
    QuietErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &old_); }
    ~QuietErrors() { SetThreadErrorMode(old_, nullptr); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    DWORD old_ = 0;
};
