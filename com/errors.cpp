// COM failures as engine errors: the code of an HRESULT, the record of the
// failing step in the settings file, and the report of an exception that the
// object raised.
#include "com.h"
#include "msgids.h"
#include "msgtext.h"
#include "report.h"
#include "scratch.h"
#include "settings.h"
#include "pump.h"
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Maps one HRESULT value to the engine's message number.
struct HresultCode {
    uint32_t hr;
    int code;
};

// Searched linearly by exact value in com_error_code; any HRESULT not listed becomes
// MSG_OLE_UNKNOWN_ERROR.
constexpr HresultCode hresult_codes[] = {
    {0x80020001, MSG_OLE_UNKNOWN_INTERFACE},    {0x80020003, MSG_OLE_MEMBER_NOT_FOUND},
    {0x80020004, MSG_OLE_PARAM_NOT_FOUND},      {0x80020005, MSG_OLE_TYPE_MISMATCH},
    {0x80020006, MSG_OLE_UNKNOWN_NAME},         {0x80020007, MSG_OLE_NO_NAMED_ARGS},
    {0x80020008, MSG_OLE_BAD_VAR_TYPE},         {0x80020009, MSG_OLE_EXCEPTION},
    {0x8002000A, MSG_OLE_OVERFLOW},             {0x8002000B, MSG_OLE_BAD_INDEX},
    {0x8002000C, MSG_OLE_UNKNOWN_LCID},         {0x8002000D, MSG_OLE_ARRAY_LOCKED},
    {0x8002000E, MSG_OLE_BAD_PARAM_COUNT},      {0x8002000F, MSG_OLE_PARAM_NOT_OPTIONAL},
    {0x80020010, MSG_OLE_BAD_CALLEE},           {0x80020011, MSG_OLE_NOT_COLLECTION},
    {0x80028016, MSG_OLE_BUFFER_TOO_SMALL},     {0x80028018, MSG_OLE_INVALID_DATA_READ},
    {0x80028019, MSG_OLE_UNSUPPORTED_FORMAT},   {0x8002801C, MSG_OLE_REGISTRY_ACCESS},
    {0x8002801D, MSG_OLE_LIB_NOT_REGISTERED},   {0x80028027, MSG_OLE_UNDEFINED_TYPE},
    {0x80028028, MSG_OLE_QUALIFIED_NAME},       {0x80028029, MSG_OLE_INVALID_STATE},
    {0x8002802A, MSG_OLE_WRONG_TYPE_KIND},      {0x8002802B, MSG_OLE_ELEMENT_NOT_FOUND},
    {0x8002802C, MSG_OLE_AMBIGUOUS_NAME},       {0x8002802F, MSG_OLE_DLL_FUNC_NOT_FOUND},
    {0x800288BD, MSG_OLE_BAD_MODULE_KIND},      {0x80028CA0, MSG_OLE_FUNC_MISMATCH},
    {0x80028CA2, MSG_OLE_IO_ERROR},             {0x80028CA3, MSG_OLE_CANT_CREATE_TMPFILE},
    {0x80029C4A, MSG_OLE_CANT_LOAD_LIBRARY},    {0x800401F3, MSG_COM_BAD_CLASS},
    {0x80040201, MSG_COM_NO_MORE_EVENTS},       {0x80040202, MSG_COM_NO_LATE_EVENTS},
    {0x80070005, MSG_COM_ACCESS_DENIED},        {0x8007000E, MSG_COM_OUT_OF_MEMORY},
    {0x80070057, MSG_OLE_INVALID_PARAM},
};

// A report that no one may have to answer: a box on the host's desktop, or
// the second line of the error report when the script runs unattended.
void show_report(EngineContext* ctx, const char* text)
{
    // With error output on stderr, quiet mode, or no host window, nothing is shown. The text, cut
    // to the buffer's size, is kept in ctx->supplement instead.
    if (ctx->report_stderr || ctx->quiet || !ctx->host_window) {
        lstrcpynA(ctx->supplement, text, sizeof ctx->supplement);
        return;
    }
    char title[300];
    report_title(ctx, title, sizeof title);
    // Pending output is flushed before the modal box blocks the thread.
    pump_flush_output(ctx);
    MessageBoxA(ctx->host_window, text, title, MB_OK | MB_ICONHAND | MB_SETFOREGROUND);
}

// A BSTR in the engine's code page; "?" for none.
void narrow(EngineContext* ctx, BSTR s, char* out, int size)
{
    out[0] = 0;
    if (s && *s)
        WideCharToMultiByte(engine_code_page(ctx), 0, s, -1, out, size, nullptr, nullptr);
    out[size - 1] = 0;
    if (!out[0])
        lstrcpyA(out, "?");
}

// "COM Exception:\n\n    source\n    description", written to the settings
// file too.
void exception_report(EngineContext* ctx, BSTR source, BSTR description)
{
    char src[256], desc[300], head[64] = "";
    narrow(ctx, source, src, sizeof src);
    narrow(ctx, description, desc, sizeof desc);
    // Descriptions over 255 characters are cut to 255 and followed by "..."; the result is 259
    // bytes and fits in desc.
    if (strlen(desc) > 255)
        strcpy(desc + 255, "...");
    settings_write("COM Exception", src, desc);
    msg_load(ctx, MSG_COM_EXCEPTION_TITLE, head, sizeof head);
    char text[640];
    snprintf(text, sizeof text, "%s:\n\n    %s\n    %s", head, src, desc);
    show_report(ctx, text);
}

}  // namespace

int com_error_code(HRESULT hr)
{
    for (const HresultCode& e : hresult_codes)
        if (e.hr == (uint32_t)hr)
            return e.code;
    return MSG_OLE_UNKNOWN_ERROR;
}

void com_fail(EngineContext* ctx, HRESULT hr, const char* step, EXCEPINFO* info)
{
    char code[40], desc[200] = "";
    // The low 16 bits of the HRESULT in decimal, then the full value in hex; 0x80070005 gives "5
    // (0x80070005)".
    snprintf(code, sizeof code, "%u (0x%08lX)", (unsigned)(hr & 0xFFFF), (unsigned long)hr);
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, (DWORD)hr,
                   0, desc, sizeof desc, nullptr);
    desc[sizeof desc - 1] = 0;
    // Trailing carriage returns, line feeds and spaces left by FormatMessage are trimmed.
    for (char* p = desc + strlen(desc); p > desc && (p[-1] == '\r' || p[-1] == '\n' || p[-1] == ' ');)
        *--p = 0;
    // The failing step, the code and the system text go to the "COM Sub-system" section of the
    // settings file.
    settings_write("COM Sub-system", "Function", step);
    settings_write("COM Sub-system", "ErrorCode", code);
    settings_write("COM Sub-system", "ErrorDesc", desc);

    // Deferred fill-in has to run before the EXCEPINFO's source and description are read.
    if (info && info->pfnDeferredFillIn)
        info->pfnDeferredFillIn(info);
    if (info && (hr == DISP_E_EXCEPTION || info->bstrSource || info->bstrDescription)) {
        exception_report(ctx, info->bstrSource, info->bstrDescription);
    } else {
        // The object's own error information, when it left some.
        IErrorInfo* ei = nullptr;
        // S_OK means error information exists; it is reported only if its source or description
        // has text.
        if (GetErrorInfo(0, &ei) == S_OK && ei) {
            BSTR src = nullptr, text = nullptr;
            ei->GetSource(&src);
            ei->GetDescription(&text);
            if ((src && *src) || (text && *text))
                exception_report(ctx, src, text);
            SysFreeString(src);
            SysFreeString(text);
            ei->Release();
        }
    }
    // An error that is already set is kept; the code mapped from the HRESULT is used only when
    // none is.
    if (!ctx->error)
        ctx->error = com_error_code(hr);
}

void com_param_report(EngineContext* ctx, const char* variable, int position)
{
    char head[64] = "", what[64] = "", text[256];
    msg_load(ctx, MSG_COM_METHOD_PARAMETER, head, sizeof head);
    // The parameter is named by its variable when one is given, otherwise by its position through
    // a format loaded from the message table.
    if (variable && *variable) {
        lstrcpynA(what, variable, sizeof what);
    } else {
        char format[48] = "";
        msg_load(ctx, MSG_COM_PARAMETER_N, format, sizeof format);
        snprintf(what, sizeof what, format, position);
    }
    snprintf(text, sizeof text, "%s:\n\n    %s", head, what);
    show_report(ctx, text);
}
