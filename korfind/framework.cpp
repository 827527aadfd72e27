// CKorExtender: the engine protocol, the answers and the message texts.
#include "framework.h"
#include "msgids.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// The only interface version QueryInterface ever answers with.
constexpr int32_t OUR_INTERFACE = 5;
// Initialise refuses engine services whose version is below this.
constexpr uint32_t LEAST_SERVICES_VERSION = 1005;
// The smallest work buffer, in characters; Reserve never allocates less.
constexpr size_t WORK_CHARS = 2048;

// These shapes match the engine services as called below: the context handle first, then the
// value, with sizeof(ExtValue) telling the engine which value form is passed.
typedef int32_t(WINAPI* VarHandlerW)(HGLOBAL, const wchar_t*, ExtValue*, int32_t, int32_t);
typedef int32_t(WINAPI* ArrHandlerFn)(HGLOBAL, ExtValue*, int32_t, int32_t, int32_t, int32_t,
                                      int32_t, ExtValue*, int32_t, int32_t);
typedef int32_t(WINAPI* ArrayServicesFn)(HGLOBAL, ExtValue*, int32_t, void*, int32_t, int32_t);

// A text is a number when, after leading blanks, it is an optional sign and
// decimal digits (at least one after a sign); blanks alone count as 0.
bool parse_number(const wchar_t* s, int32_t* out)
{
    // Worked case: "  -42" skips the blanks, notes the sign, builds 42 and stores -42. "-" alone
    // fails, and "12a" fails on the 'a'.
    while (*s == L' ')
        ++s;
    if (!*s) {
        *out = 0;
        return true;
    }
    bool negative = *s == L'-';
    if (*s == L'-' || *s == L'+')
        ++s;
    if (!*s)
        return false;
    int64_t v = 0;
    for (; *s; ++s) {
        if (*s < L'0' || *s > L'9')
            return false;
        // Accumulation stops once v passes 0x80000000, so the int64 cannot overflow however many
        // digits follow. The remaining digits are still checked. "-2147483648" yields exactly
        // INT32_MIN.
        if (v <= 0x80000000LL)
            v = v * 10 + (*s - L'0');
    }
    *out = (int32_t)(negative ? -v : v);
    return true;
}

}  // namespace

// ---------------------------------------------------------------- CExtParam

CExtParam::CExtParam(const ExtValue* args, int32_t count, int position) : position_(position)
{
    // Positions are 1-based, so argument 1 is args[0]. A position beyond `count`, or null args,
    // leaves the parameter not given.
    if (position > count || !args)
        return;
    const ExtValue& v = args[position - 1];
    // A type of 0 means the slot carries nothing, so every state bit stays clear.
    if (!v.type)
        return;
    state_ |= GIVEN;
    if ((v.type & VT_KWSTR) && v.text) {
        state_ |= TEXT;
        // The pointer refers to the caller's string; nothing is copied.
        text_ = reinterpret_cast<const wchar_t*>(v.text);
    }
    // A number comes from the integer bit first, then from wide text that parses, then from short
    // ANSI text. Wide "12" sets both TEXT and NUMBER. Empty wide text is TEXT only, because
    // parse_number would read blanks as 0.
    if (v.type & VT_KINT) {
        state_ |= NUMBER;
        number_ = v.integer;
    } else if (text_ && *text_ && parse_number(text_, &number_)) {
        state_ |= NUMBER;
    } else if ((v.type & VT_KSTR) && v.text) {
        // An ANSI text (a function whose argument the engine hands as ANSI).
        const char* a = reinterpret_cast<const char*>(v.text);
        // An ANSI text of 16 bytes or more never counts as a number, because it must fit this
        // 16-character buffer.
        wchar_t w[16];
        if (*a && strlen(a) < 16 && MultiByteToWideChar(CP_ACP, 0, a, -1, w, 16) &&
            parse_number(w, &number_))
            state_ |= NUMBER;
    }
}

bool CExtParam::fail(int base)
{
    // For example, base 100 at position 3 records 103.
    error_ = base + position_;
    return false;
}

// The || means fail runs only when the check fails. need_range reads number_ as it stands, and a
// non-number holds 0 there, so check need_number first when 0 lies in the range.
bool CExtParam::need_value(int base) { return given() || fail(base); }
bool CExtParam::need_number(int base) { return is_number() || fail(base); }
bool CExtParam::need_text(int base) { return is_text() || fail(base); }

bool CExtParam::need_range(int base, int32_t low, int32_t high)
{
    return (number_ >= low && number_ <= high) || fail(base);
}

bool CExtParam::need_no_wildcard(int base)
{
    // The long-path prefix \\?\ carries the one question mark allowed.
    for (const wchar_t* p = text_; p && *p; ++p) {
        // A '?' passes only at index 2 of a text starting with \\?\. So "\\?\C:\x" passes, while
        // "C:\a?b" and "*.txt" fail.
        bool prefix_mark = p - text_ == 2 && wcsncmp(text_, L"\\\\?\\", 4) == 0;
        if (*p == L'*' || (*p == L'?' && !prefix_mark))
            return fail(base);
    }
    return true;
}

// ---------------------------------------------------------------- CKorExtender

CKorExtender::CKorExtender(HMODULE module) : module_(module)
{
    // version_ is still 0 here, and ReadVersion falls back to it, so it stays 0 when the resource
    // can't be read.
    version_ = ReadVersion();
}

CKorExtender::~CKorExtender()
{
    free(work_);
    free(ansi_);
}

bool CKorExtender::Reserve(size_t chars)
{
    // Reserve never shrinks the buffer. A first Reserve(100) allocates 2048 characters. On failure
    // the old buffer and size are kept.
    if (chars <= work_size_)
        return true;
    chars = chars < WORK_CHARS ? WORK_CHARS : chars;
    void* p = realloc(work_, chars * sizeof(wchar_t));
    if (!p)
        return false;
    work_ = static_cast<wchar_t*>(p);
    work_size_ = chars;
    return true;
}

// The leading integer of the FileVersion text of the version resource, in
// its first translation (or U.S. English, Unicode).
int32_t CKorExtender::ReadVersion()
{
    wchar_t path[MAX_PATH];
    // Each failure returns version_ unchanged.
    if (!GetModuleFileNameW(module_, path, MAX_PATH))
        return version_;
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &ignored);
    if (!size)
        return version_;
    void* block = malloc(size);
    int32_t version = version_;
    if (block && GetFileVersionInfoW(path, 0, size, block)) {
        // Without a translation table, the query becomes \StringFileInfo\040904b0\FileVersion.
        WORD language = 1033, code_page = 1200;
        WORD* translation = nullptr;
        UINT len = 0;
        if (VerQueryValueW(block, L"\\VarFileInfo\\Translation", (void**)&translation, &len) &&
            len >= 4) {
            language = translation[0];
            code_page = translation[1];
        }
        wchar_t query[64];
        swprintf(query, 64, L"\\StringFileInfo\\%04x%04x\\%ls", language, code_page,
                 L"FileVersion");
        wchar_t* text = nullptr;
        if (VerQueryValueW(block, query, (void**)&text, &len) && text)
            version = (int32_t)wcstol(text, nullptr, 10);
    }
    free(block);
    return version;
}

int32_t CKorExtender::QueryDescription(wchar_t* buffer, int32_t count)
{
    // The first message loaded also locates the language file. Each description query reloads both
    // texts and re-reads the version.
    LoadMessage(FNX_SHORT_NAME, short_name_, 260);
    LoadMessage(FNX_DESCRIPTION, description_, 256);
    if (buffer && count > 0)
        lstrcpynW(buffer, description_, count < 256 ? count : 256);
    version_ = ReadVersion();
    return version_;
}

int32_t CKorExtender::QueryInterface(const int32_t* offered, int32_t count)
{
    for (int32_t i = 0; offered && i < count; ++i)
        if (offered[i] == OUR_INTERFACE)
            return OUR_INTERFACE;
    return -1;
}

int32_t CKorExtender::Initialise(HWND, HINSTANCE, wchar_t* error, int32_t size)
{
    // services_ was set by SetCall just before this request. Missing or too-old services fail
    // initialisation with a text for the engine.
    if (!services_ || services_->version < LEAST_SERVICES_VERSION) {
        if (error && size > 0)
            lstrcpynW(error, L"Need newer version of KOR DLL", size);
        return -1;
    }
    // Only function and constant rows are counted here, while Enumerate accepts indexes over every
    // row.
    return FunctionCount(KW_FUNCTION) + FunctionCount(KW_CONSTANT);
}

int32_t CKorExtender::FunctionCount(int32_t kind) const
{
    int32_t n = 0;
    // The table must end with a row whose number is -1. A negative kind counts every row.
    for (const ExtFunctionEntry* e = Functions(); e->number != -1; ++e)
        if (kind < 0 || e->kind == kind)
            ++n;
    return n;
}

int32_t CKorExtender::Enumerate(ExtFunctionRecord* record, int32_t index)
{
    // An index past the table answers 0, which ends enumeration.
    if (!record || index < 0 || index >= FunctionCount(-1))
        return 0;
    const ExtFunctionEntry& e = Functions()[index];
    // The row index, not the row's own number field, is what CallFunction later indexes by.
    record->number = index;  // the number that comes back in calls
    record->kind = e.kind;
    record->argtypes_lo = e.argtypes_lo;
    record->argtypes_hi = e.argtypes_hi;
    record->count = e.count;
    // The name goes at byte 22 as UTF-16, at most 30 characters, lowercased. namelen counts
    // characters, not bytes.
    wchar_t* name = reinterpret_cast<wchar_t*>(reinterpret_cast<char*>(record) +
                                               EXTFUNC_NAME_OFFSET);
    lstrcpynW(name, e.name, EXT_NAME_CHARS);
    CharLowerW(name);
    record->namelen = (int16_t)lstrlenW(name);
    return 1;
}

int32_t CKorExtender::Unload() { return 1; }

void CKorExtender::SetCall(uint32_t magic, ExtAnswerProc answer, ExtenderServices* services,
                           ExtValue* answer_record, int16_t request)
{
    magic_ = magic;
    answer_ = answer;
    services_ = services;
    answer_record_ = answer_record;
    request_ = request;
}

int32_t CKorExtender::CallFunction(int32_t number, const ExtValue* args, int32_t count)
{
    // Numbers outside the table, and rows without a method, answer -4 without calling anything.
    if (number < 0 || number >= FunctionCount(-1) || !Functions()[number].method)
        return -4;
    return (this->*Functions()[number].method)(args, count);
}

int32_t CKorExtender::Answer(int32_t status)
{
    if (!answer_ || !answer_record_)
        return -4;
    // The engine's answer routine receives the record filled by the caller, plus this call's magic
    // and services. Its result becomes the function's result.
    return answer_(status, magic_, services_, answer_record_);
}

int32_t CKorExtender::AnswerValue(const ExtValue* value)
{
    if (!answer_record_)
        return -4;
    *answer_record_ = *value;
    return Answer(0);
}

int32_t CKorExtender::AnswerVariant(const VARIANT* value)
{
    if (!answer_record_)
        return -4;
    *answer_record_ = ExtValue{};
    answer_record_->variant = *value;
    answer_record_->type = VT_KCOM;
    return Answer(0);
}

int32_t CKorExtender::AnswerText(const wchar_t* text)
{
    if (!answer_record_)
        return -4;
    *answer_record_ = ExtValue{};
    answer_record_->type = VT_KWSTR;
    // A null text is answered as an empty string.
    answer_record_->text = (uintptr_t)(text ? text : L"");
    return Answer(0);
}

int32_t CKorExtender::AnswerFloat(double value)
{
    if (!answer_record_)
        return -4;
    *answer_record_ = ExtValue{};
    answer_record_->type = VT_KFLOAT;
    answer_record_->real = value;
    return Answer(0);
}

int32_t CKorExtender::AnswerHandle(int32_t handle) { return AnswerInt(handle); }

int32_t CKorExtender::AnswerInt(int32_t value)
{
    if (!answer_record_)
        return -4;
    *answer_record_ = ExtValue{};
    answer_record_->type = VT_KINT;
    answer_record_->integer = value;
    return Answer(0);
}

int32_t CKorExtender::AnswerError(int32_t status, int message)
{
    // A message with no text anywhere becomes "<number>:", so message 1003 would answer "1003:".
    if (!answer_record_ || !Reserve(WORK_CHARS))
        return -4;
    if (!LoadMessage(message, work_, (int)work_size_))
        swprintf(work_, work_size_, L"%d:", message);
    return AnswerWork(status);
}

// The text in the work buffer as the error text of `status`, in the thread's
// code page as the engine takes it.
int32_t CKorExtender::AnswerWork(int32_t status)
{
    // The first conversion measures the bytes needed, terminator included. ansi_ is then grown to
    // fit. It stays owned by the object and is reused by every later error answer.
    int n = WideCharToMultiByte(CP_THREAD_ACP, 0, work_, -1, nullptr, 0, nullptr, nullptr);
    // If realloc fails, the old ansi_ stays valid and owned.
    char* a = n > 0 ? static_cast<char*>(realloc(ansi_, n)) : nullptr;
    if (!a || !answer_record_)
        return -4;
    ansi_ = a;
    WideCharToMultiByte(CP_THREAD_ACP, 0, work_, -1, ansi_, n, nullptr, nullptr);
    *answer_record_ = ExtValue{};
    answer_record_->type = VT_KSTR;
    answer_record_->text = (uintptr_t)ansi_;
    return Answer(status);
}

int32_t CKorExtender::AnswerCancel() { return -5; }

int32_t CKorExtender::AnswerSystemError(HRESULT hr)
{
    int message = FNX_UNKNOWN_ERROR;
    // Selected codes map to their own messages. The second group deliberately answers the
    // unknown-error message, even when its facility is Win32. 0xC000008C is compared as an
    // unsigned value.
    switch ((uint32_t)hr) {
    case 0x8007000E: case 0x80030008: message = FNX_NO_MEMORY; break;
    case 0x80070005: case 0x80030005: message = FNX_ACCESS_DENIED; break;
    case 0xC000008C: message = FNX_BOUNDS_ERROR; break;
    case 0x80070057: case 0x800704B8: case 0x8007001F: case 0x80070006:
    case 0x80004003: case 0x80004004: case 0x80004005: break;
    default:
        // Any other failure code with the Win32 facility gets the system's text. For example,
        // 0x80070002 passes FormatMessage the code 2.
        if (hr < 0 && HRESULT_FACILITY(hr) == FACILITY_WIN32)
            message = FNX_SYSTEM_ERROR;
        break;
    }
    // Every path except the system text is answered with status -3.
    if (message != FNX_SYSTEM_ERROR)
        return AnswerError(-3, message);
    // 1003 with the system's own text after it, on one line.
    wchar_t head[128] = L"", system[512] = L"";
    LoadMessage(FNX_SYSTEM_ERROR, head, 128);
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   HRESULT_CODE(hr), 0, system, 512, nullptr);
    wchar_t* out = system;
    // The system text is put on one line: CR and LF are dropped and tabs become spaces.
    for (const wchar_t* p = system; *p; ++p)
        if (*p != L'\r' && *p != L'\n')
            *out++ = *p == L'\t' ? L' ' : *p;
    *out = 0;
    // When the system has no text for the code, the unknown-error message is answered instead.
    if (!system[0])
        return AnswerError(-3, FNX_UNKNOWN_ERROR);
    if (!Reserve(WORK_CHARS))
        return -4;
    // The result is the head text, then CR LF and a tab, then the system text.
    swprintf(work_, work_size_, L"%ls\r\n\t%ls", head, system);
    return AnswerWork(-3);
}

int32_t CKorExtender::VarHandler(const wchar_t* name, ExtValue* value, int32_t request)
{
    // Each service wrapper returns a non-zero code (5 or 7 here) without calling, when the engine
    // supplied no such service.
    if (!services_ || !services_->var_handler_w)
        return 5;
    return reinterpret_cast<VarHandlerW>(services_->var_handler_w)(
        services_->context_handle, name, value, sizeof(ExtValue), request);
}

int32_t CKorExtender::ArrHandler(ExtValue* array, const int32_t s[5], ExtValue* element,
                                 int32_t request)
{
    if (!services_ || !services_->arr_handler)
        return 7;
    return reinterpret_cast<ArrHandlerFn>(services_->arr_handler)(
        services_->context_handle, array, s[0], s[1], s[2], s[3], s[4], element,
        sizeof(ExtValue), request);
}

int32_t CKorExtender::ArrayServices(ExtValue* array, void* data, int32_t size, int32_t request)
{
    if (!services_ || !services_->array_services)
        return 5;
    return reinterpret_cast<ArrayServicesFn>(services_->array_services)(
        services_->context_handle, array, sizeof(ExtValue), data, size, request);
}

// ---------------------------------------------------------------- messages

// The language file KORELANG.<code>: beside the library, else on the search
// path; its section is the short name followed by " Extender".
void CKorExtender::FindLanguageFile()
{
    // The flag is set at the start, so the search runs once. A later LoadMessage(0, ...) forces a
    // fresh search.
    language_checked_ = true;
    language_file_[0] = 0;
    wchar_t code[16];
    // The "XXX" default marks the key as absent. The code then falls back to the user's INTL
    // sLanguage, itself defaulting to "enu". A code of "deu" would name KORELANG.deu.
    GetPrivateProfileStringW(L"MAIN", L"Language", L"XXX", code, 16, L"KORSETUP.INI");
    if (lstrcmpW(code, L"XXX") == 0)
        GetProfileStringW(L"INTL", L"sLanguage", L"enu", code, 16);
    wchar_t name[32];
    swprintf(name, 32, L"KORELANG.%ls", code);
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(module_, path, MAX_PATH);
    // A path that GetModuleFileNameW truncated (n == MAX_PATH) is not used.
    wchar_t* slash = n && n < MAX_PATH ? wcsrchr(path, L'\\') : nullptr;
    if (slash && (size_t)(slash + 1 - path) + wcslen(name) < MAX_PATH) {
        lstrcpyW(slash + 1, name);
        if (GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES)
            lstrcpyW(language_file_, path);
    }
    // If no file exists beside the library, the search path is tried. When that also fails, only
    // the string table is used.
    if (!language_file_[0] && !SearchPathW(nullptr, name, nullptr, MAX_PATH, language_file_,
                                           nullptr))
        language_file_[0] = 0;
    if (language_file_[0]) {
        wchar_t short_name[260] = L"";
        // The short name is read straight from the string table, because the section that
        // LoadMessage would consult isn't set yet.
        LoadStringW(module_, FNX_SHORT_NAME, short_name, 260);
        swprintf(language_section_, 300, L"%ls Extender", short_name);
    }
}

int CKorExtender::LoadMessage(int number, wchar_t* buffer, int size)
{
    wchar_t internal[512];
    // With no usable buffer, the text is loaded into a local one, so the length can still be
    // answered.
    if (!buffer || size <= 0) {
        buffer = internal;
        size = 512;
    }
    buffer[0] = 0;
    if (!language_checked_ || number == 0)
        FindLanguageFile();
    bool found = false;
    // Only numbers above 99 are looked up in the language file, under keys such as "X1003". The
    // "XXX" default means not found.
    if (number > 99 && language_file_[0]) {
        wchar_t key[16];
        swprintf(key, 16, L"X%d", number);
        GetPrivateProfileStringW(language_section_, key, L"XXX", buffer, size, language_file_);
        found = lstrcmpW(buffer, L"XXX") != 0;
    }
    // When the string table lacks the number too, the buffer is empty and the length is 0.
    if (!found && !LoadStringW(module_, number, buffer, size))
        buffer[0] = 0;
    // The ~ and | translation applies to texts from either source.
    for (wchar_t* p = buffer; *p; ++p) {
        if (*p == L'~')
            *p = L'\n';
        else if (*p == L'|')
            *p = L'\t';
    }
    return lstrlenW(buffer);
}
