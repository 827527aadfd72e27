// The error box: registered with the error reporter (err_set_box), and its
// dialog procedures, which the engine also exports.
#pragma once
#include "errors.h"

INT_PTR errorbox_show(HWND owner, const ErrorBox* box);

extern "C" {
INT_PTR CALLBACK ErrorMsgProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
INT_PTR CALLBACK StackInfoProc(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);
}
