// A small framework for extenders: CKorExtender speaks the engine's side of
// the extender contract (query, initialise, enumerate, unload, answers,
// message texts); a derived class supplies the function table and the
// functions. One global object of the derived class serves the library.
#pragma once
#include "korext.h"

class CKorExtender;

// A function of the table: reads its arguments (16 ExtValues, `count` given)
// and answers through one of the Answer... operations, returning what the
// engine's answer routine returned.
typedef int32_t (CKorExtender::*ExtMethod)(const ExtValue* args, int32_t count);

constexpr int EXT_NAME_CHARS = 31;  // the engine keeps 30 characters

// One row of a function table; a table ends with a row whose number is -1.
struct ExtFunctionEntry {
    int32_t number;
    int32_t kind;
    uint32_t argtypes_lo;
    uint32_t argtypes_hi;
    uint32_t count;  // low byte required arguments, next byte optional ones
    wchar_t name[EXT_NAME_CHARS];
    ExtMethod method;
};

// One script argument read from the call's ExtValues. Message numbers for a
// failed check are the base number plus the position.
class CExtParam {
public:
    CExtParam(const ExtValue* args, int32_t count, int position);
    bool given() const { return state_ & GIVEN; }
    bool is_number() const { return state_ & NUMBER; }
    bool is_text() const { return state_ & TEXT; }
    const wchar_t* text() const { return text_; }
    int32_t number() const { return number_; }
    // Each check answers true when it holds, else records base + position.
    bool need_value(int base);
    bool need_number(int base);
    bool need_text(int base);
    bool need_range(int base, int32_t low, int32_t high);
    bool need_no_wildcard(int base);
    int error() const { return error_; }

private:
    enum : unsigned { GIVEN = 1, NUMBER = 2, TEXT = 4 };
    bool fail(int base);
    unsigned state_ = 0;
    int position_;
    const wchar_t* text_ = nullptr;
    int32_t number_ = 0;
    int error_ = 0;
};

class CKorExtender {
public:
    explicit CKorExtender(HMODULE module);
    virtual ~CKorExtender();
    virtual const ExtFunctionEntry* Functions() const = 0;
    // Query 1: the description into `buffer` (`count` characters); answers
    // the version number.
    virtual int32_t QueryDescription(wchar_t* buffer, int32_t count);
    // Query 2: 5 when 5 is among the offered interface versions, else -1.
    virtual int32_t QueryInterface(const int32_t* offered, int32_t count);
    // Request -1: the number of functions, or -1 with a text in `error`.
    virtual int32_t Initialise(HWND window, HINSTANCE host, wchar_t* error, int32_t size);
    // Request -2: fills the record for function `index`; 1 when written.
    virtual int32_t Enumerate(ExtFunctionRecord* record, int32_t index);
    // Request -3.
    virtual int32_t Unload();
    virtual int32_t AnswerValue(const ExtValue* value);
    virtual int32_t AnswerVariant(const VARIANT* value);
    virtual int32_t AnswerText(const wchar_t* text);
    virtual int32_t AnswerFloat(double value);
    virtual int32_t AnswerHandle(int32_t handle);
    virtual int32_t AnswerInt(int32_t value);
    // An error: the message's text (its number before a colon) answered with
    // the status (-1 minor ... -3 severe).
    virtual int32_t AnswerError(int32_t status, int message);
    virtual int32_t AnswerCancel();
    // The engine's variable and array services, through the call's services.
    virtual int32_t VarHandler(const wchar_t* name, ExtValue* value, int32_t request);
    virtual int32_t ArrHandler(ExtValue* array, const int32_t subscripts[5], ExtValue* element,
                               int32_t request);
    virtual int32_t ArrayServices(ExtValue* array, void* data, int32_t size, int32_t request);
    // Message `number` into `buffer` (`size` characters): the language file's
    // text when there is one, else the string table's; "~" becomes a line
    // feed, "|" a tab. Answers the length, 0 when there is no such message.
    virtual int LoadMessage(int number, wchar_t* buffer, int size);

    // The export's side: the values of the current engine call, then the
    // request dispatched.
    void SetCall(uint32_t magic, ExtAnswerProc answer, ExtenderServices* services,
                 ExtValue* answer_record, int16_t request);
    int32_t CallFunction(int32_t number, const ExtValue* args, int32_t count);
    int32_t FunctionCount(int32_t kind) const;
    int32_t Version() const { return version_; }

    // A failed system call as a severe error: the HRESULT's message.
    int32_t AnswerSystemError(HRESULT hr);

protected:
    HMODULE module_;
    int32_t version_ = 0;

private:
    int32_t Answer(int32_t status);
    int32_t AnswerWork(int32_t status);
    bool Reserve(size_t chars);
    int32_t ReadVersion();
    void FindLanguageFile();

    uint32_t magic_ = 0;
    ExtAnswerProc answer_ = nullptr;
    ExtenderServices* services_ = nullptr;
    ExtValue* answer_record_ = nullptr;
    int16_t request_ = 0;
    wchar_t short_name_[260] = L"";
    wchar_t description_[256] = L"";
    wchar_t* work_ = nullptr;  // the text of the answer being built
    size_t work_size_ = 0;
    char* ansi_ = nullptr;     // an error text in the engine's form
    bool language_checked_ = false;
    wchar_t language_file_[MAX_PATH] = L"";
    wchar_t language_section_[300] = L"";
};
