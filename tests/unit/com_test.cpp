// The COM layer against an automation object of the test's own that counts
// its references and the objects alive: scripts use it in every way the
// language allows, and afterwards every reference they took is given back.
// The object also shows what the system's objects do not: by-reference
// parameters, declared currency and date parameters, single-precision and
// array results, exceptions with a source and a description.
#include "fixture.h"
#include "com.h"
#include "msgids.h"
#include "settings.h"
#include <oleauto.h>
#include <cwchar>
#include <string>

namespace {

LONG alive = 0;  // test objects and enumerators not yet destroyed

enum : DISPID {
    ID_VALUE = 1, ID_TWICE, ID_CHILD, ID_SWAP, ID_FAIL, ID_MONEY, ID_WHEN, ID_SINGLE, ID_GRID,
    ID_CUBE6,
};

struct Member {
    const wchar_t* name;
    DISPID id;
};
constexpr Member members[] = {
    {L"Value", ID_VALUE}, {L"Twice", ID_TWICE},   {L"Child", ID_CHILD},   {L"Swap", ID_SWAP},
    {L"Fail", ID_FAIL},   {L"Money", ID_MONEY},   {L"When", ID_WHEN},     {L"Single", ID_SINGLE},
    {L"Grid", ID_GRID},   {L"Cube6", ID_CUBE6},
};

// The declared parameters of the members that have type information.
ITypeInfo* make_type_info()
{
    static PARAMDATA twice[] = {{const_cast<OLECHAR*>(L"x"), VT_I4}};
    static PARAMDATA swap[] = {{const_cast<OLECHAR*>(L"a"), VT_I4 | VT_BYREF},
                               {const_cast<OLECHAR*>(L"b"), VT_I4 | VT_BYREF}};
    static PARAMDATA money[] = {{const_cast<OLECHAR*>(L"v"), VT_CY}};
    static PARAMDATA when[] = {{const_cast<OLECHAR*>(L"v"), VT_DATE}};
    static METHODDATA methods[] = {
        {const_cast<OLECHAR*>(L"Twice"), twice, ID_TWICE, 0, CC_STDCALL, 1, DISPATCH_METHOD, VT_I4},
        {const_cast<OLECHAR*>(L"Swap"), swap, ID_SWAP, 1, CC_STDCALL, 2, DISPATCH_METHOD, VT_EMPTY},
        {const_cast<OLECHAR*>(L"Money"), money, ID_MONEY, 2, CC_STDCALL, 1, DISPATCH_PROPERTYPUT, VT_EMPTY},
        {const_cast<OLECHAR*>(L"When"), when, ID_WHEN, 3, CC_STDCALL, 1, DISPATCH_PROPERTYPUT, VT_EMPTY},
    };
    static INTERFACEDATA data = {methods, 4};
    ITypeInfo* ti = nullptr;
    CreateDispTypeInfo(&data, LOCALE_USER_DEFAULT, &ti);
    return ti;
}

struct TestObject;

struct Enumerator : IEnumVARIANT {
    LONG refs = 1;
    IDispatch* items[3];
    ULONG next = 0;
    explicit Enumerator(IDispatch* const (&from)[3]);
    virtual ~Enumerator()
    {
        for (IDispatch* d : items)
            d->Release();
        InterlockedDecrement(&alive);
    }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == IID_IEnumVARIANT) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&refs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG n = InterlockedDecrement(&refs);
        if (!n)
            delete this;
        return (ULONG)n;
    }
    HRESULT STDMETHODCALLTYPE Next(ULONG count, VARIANT* out, ULONG* fetched) override
    {
        ULONG got = 0;
        for (; got < count && next < 3; ++got, ++next) {
            VariantInit(&out[got]);
            out[got].vt = VT_DISPATCH;
            out[got].pdispVal = items[next];
            items[next]->AddRef();
        }
        if (fetched)
            *fetched = got;
        return got == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG n) override
    {
        next += n;
        return next <= 3 ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        next = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumVARIANT**) override { return E_NOTIMPL; }
};

Enumerator::Enumerator(IDispatch* const (&from)[3])
{
    InterlockedIncrement(&alive);
    for (int i = 0; i < 3; ++i) {
        items[i] = from[i];
        items[i]->AddRef();
    }
}

struct TestObject : IDispatch {
    LONG refs = 1;
    LONG value = 0;
    VARTYPE money_vt = VT_EMPTY, when_vt = VT_EMPTY;
    CY money{};
    DATE when = 0;
    TestObject() { InterlockedIncrement(&alive); }
    virtual ~TestObject() { InterlockedDecrement(&alive); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override
    {
        if (riid == IID_IUnknown || riid == IID_IDispatch) {
            *out = this;
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return (ULONG)InterlockedIncrement(&refs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG n = InterlockedDecrement(&refs);
        if (!n)
            delete this;
        return (ULONG)n;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override
    {
        *n = 1;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** out) override
    {
        *out = make_type_info();
        return *out ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID,
                                            DISPID* ids) override
    {
        for (UINT i = 0; i < count; ++i) {
            ids[i] = DISPID_UNKNOWN;
            for (const Member& m : members)
                if (_wcsicmp(names[i], m.name) == 0)
                    ids[i] = m.id;
            if (ids[i] == DISPID_UNKNOWN)
                return DISP_E_UNKNOWNNAME;
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p,
                                     VARIANT* result, EXCEPINFO* info, UINT*) override
    {
        const bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
        VARIANT* args = p->rgvarg;  // the last argument first
        switch (id) {
        case ID_VALUE:
            if (put) {
                VARIANT v;
                VariantInit(&v);
                if (FAILED(VariantChangeType(&v, &args[0], 0, VT_I4)))
                    return DISP_E_TYPEMISMATCH;
                value = v.lVal;
                return S_OK;
            }
            result->vt = VT_I4;
            result->lVal = value;
            return S_OK;
        case ID_TWICE:
            if (p->cArgs != 1)
                return DISP_E_BADPARAMCOUNT;
            if (args[0].vt != VT_I4)
                return DISP_E_TYPEMISMATCH;
            result->vt = VT_I4;
            result->lVal = args[0].lVal * 2;
            return S_OK;
        case ID_CHILD:
            result->vt = VT_DISPATCH;
            result->pdispVal = new TestObject;
            return S_OK;
        case ID_SWAP: {
            if (p->cArgs != 2 || args[0].vt != (VT_I4 | VT_BYREF) || args[1].vt != (VT_I4 | VT_BYREF))
                return DISP_E_TYPEMISMATCH;
            LONG t = *args[0].plVal;
            *args[0].plVal = *args[1].plVal;
            *args[1].plVal = t;
            return S_OK;
        }
        case ID_FAIL:
            info->bstrSource = SysAllocString(L"KorTest");
            info->bstrDescription = SysAllocString(L"failed on purpose");
            return DISP_E_EXCEPTION;
        case ID_MONEY:
            if (put) {
                money_vt = args[0].vt;
                money = args[0].cyVal;
                return S_OK;
            }
            result->vt = VT_CY;
            result->cyVal = money;
            return S_OK;
        case ID_WHEN:
            if (put) {
                when_vt = args[0].vt;
                when = args[0].date;
                return S_OK;
            }
            result->vt = VT_DATE;
            result->date = when;
            return S_OK;
        case ID_SINGLE:
            result->vt = VT_R4;
            result->fltVal = 0.1f;
            return S_OK;
        case ID_GRID: {
            // 2 x 3 integers r * 10 + c, with lower bounds of 1.
            SAFEARRAYBOUND b[2] = {{2, 1}, {3, 1}};
            SAFEARRAY* sa = SafeArrayCreate(VT_I4, 2, b);
            for (LONG r = 1; r <= 2; ++r)
                for (LONG c = 1; c <= 3; ++c) {
                    LONG idx[2] = {r, c};
                    LONG v = r * 10 + c;
                    SafeArrayPutElement(sa, idx, &v);
                }
            result->vt = VT_ARRAY | VT_I4;
            result->parray = sa;
            return S_OK;
        }
        case ID_CUBE6: {
            SAFEARRAYBOUND b[6] = {{1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}, {1, 0}};
            result->vt = VT_ARRAY | VT_I4;
            result->parray = SafeArrayCreate(VT_I4, 6, b);
            return S_OK;
        }
        case DISPID_NEWENUM: {
            TestObject* kids[3] = {new TestObject, new TestObject, new TestObject};
            for (int i = 0; i < 3; ++i)
                kids[i]->value = i + 1;
            IDispatch* const items[3] = {kids[0], kids[1], kids[2]};
            result->vt = VT_UNKNOWN;
            result->punkVal = new Enumerator(items);
            for (TestObject* k : kids)
                k->Release();
            return S_OK;
        }
        }
        return DISP_E_MEMBERNOTFOUND;
    }
};

class ComTest : public EngineTest {
protected:
    TestObject* srv = nullptr;
    void SetUp() override
    {
        prep_init_scramble();
        strcpy(ctx->script_name, "C:\\com_test.kor");
        ctx->include_mode = 3;
        ctx->error_mode = 1;
        ctx->report_stderr = 1;
        ctx->quiet = 1;  // reports go to the (unset) log: nothing is shown
        alive = 0;
        srv = new TestObject;
        ValueRecord v;
        vars_init_value(&v);
        v.type = VT_KCOM;
        v.variant.vt = VT_DISPATCH;
        v.variant.pdispVal = srv;
        uint16_t slot = vars_set_int(ctx, "srv", 0);
        ASSERT_NE(slot, 0);
        ASSERT_TRUE(vars_store_value(ctx, slot, &v));  // the variable's own reference
    }
    // Releases every variable, as the end of the context does.
    void release_variables()
    {
        for (uint16_t i = 1; i < ctx->vars.used; i++)
            if (ctx->vars.slots[i].type & (VT_KARRAY | VT_KCOM))
                vars_release(ctx, &ctx->vars.slots[i], i, REC_SLOT);
    }
    void TearDown() override
    {
        release_variables();
        srv->Release();
    }
    std::string text_of(const char* name)
    {
        uint16_t slot = vars_search(ctx, name);
        if (slot == VAR_NONE)
            return "<none>";
        char buf[256] = "";
        vars_to_text(ctx, name, buf, sizeof buf);
        return buf;
    }
};

TEST_F(ComTest, EveryReferenceAScriptTakesIsGivenBack)
{
    const char* script =
        "ErrorMode(@OFF)\n"
        "a = srv\n"                              // a copy
        "b = a\n"
        "srv.Value = 5\n"                        // put, get, method
        "v = srv.Value + srv.Twice(3)\n"
        "w = srv.Child().Value\n"                // a path through a temporary object
        "c = srv.Child()\n"
        "c.Value = srv\n"                        // an object as a value: refused
        "n = 0\n"
        "ForEach item In srv\n"                  // a collection, left early
        "  n = n + item.Value\n"
        "  If n > 2 Then Break\n"
        "Next\n"
        "e = ObjectCollectionOpen(srv)\n"
        "f = ObjectCollectionNext(e)\n"
        "ObjectCollectionClose(e)\n"
        "x = srv.NoSuchMember\n"                 // failures on the way
        "x = srv.Fail()\n"
        "x = srv.Twice(\"no\")\n"
        "ObjectClose(b)\n"
        "Drop(a)\n";
    EXPECT_EQ(run_script(ctx, script), RUN_ON);
    EXPECT_EQ(text_of("v"), "11");
    EXPECT_EQ(text_of("n"), "3");
    release_variables();
    EXPECT_EQ(srv->refs, 1);  // only the test's own
    EXPECT_EQ(alive, 1);      // children and enumerators all gone
}

TEST_F(ComTest, TenThousandObjectsMadeAndDropped)
{
    EXPECT_EQ(run_script(ctx, "For i = 1 To 10000\n"
                              "  c = srv.Child()\n"
                              "  c.Value = i\n"
                              "  t = srv.Child().Twice(i)\n"
                              "Next\n"),
              RUN_ON);
    EXPECT_EQ(text_of("t"), "20000");
    EXPECT_EQ(alive, 2);  // srv and the last child, which `c` still holds
    release_variables();
    EXPECT_EQ(alive, 1);
    EXPECT_EQ(srv->refs, 1);
}

TEST_F(ComTest, ReferenceParametersCopyBackIntoVariables)
{
    EXPECT_EQ(run_script(ctx, "a = 1\nb = 2\nsrv.Swap(a, b)\nk = a : b\n"), RUN_ON);
    EXPECT_EQ(text_of("k"), "21");
    // Values that are no variables are passed by value and change nothing.
    EXPECT_EQ(run_script(ctx, "ErrorMode(@OFF)\nsrv.Swap(1, 2)\ne = LastError()\n"), RUN_ON);
    EXPECT_EQ(text_of("e"), "1257");
}

TEST_F(ComTest, DeclaredCurrencyAndDateParameters)
{
    EXPECT_EQ(run_script(ctx, "srv.Money = \"#CURRENCY:12.50\"\n"), RUN_ON);
    EXPECT_EQ(srv->money_vt, VT_CY);
    EXPECT_EQ(srv->money.int64, 125000);
    EXPECT_EQ(run_script(ctx, "srv.Money = \"7.25\"\nm = srv.Money\n"), RUN_ON);  // declared: parsed
    EXPECT_EQ(srv->money_vt, VT_CY);
    EXPECT_EQ(srv->money.int64, 72500);
    EXPECT_EQ(text_of("m"), "7.25");
    EXPECT_EQ(run_script(ctx, "ErrorMode(@OFF)\nsrv.Money = \"#CURRENCY:abc\"\ne = LastError()\n"), RUN_ON);
    EXPECT_EQ(text_of("e"), "1648");

    EXPECT_EQ(run_script(ctx, "srv.When = \"2024:02:29:13:05:07\"\nd = srv.When\n"), RUN_ON);
    EXPECT_EQ(srv->when_vt, VT_DATE);
    SYSTEMTIME st{};
    ASSERT_TRUE(VariantTimeToSystemTime(srv->when, &st));
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wMonth, 2);
    EXPECT_EQ(st.wDay, 29);
    EXPECT_EQ(st.wHour, 13);
    EXPECT_EQ(st.wMinute, 5);
    EXPECT_EQ(st.wSecond, 7);
    EXPECT_EQ(text_of("d"), "2024:02:29:13:05:07");
}

TEST_F(ComTest, SingleAndArrayResults)
{
    EXPECT_EQ(run_script(ctx, "s = srv.Single\nt = s : \"\"\ng = srv.Grid\n"
                              "dims = ArrInfo(g, 0) : ArrInfo(g, 1) : ArrInfo(g, 2)\n"
                              "corner = g[1, 2]\n"),
              RUN_ON);
    EXPECT_EQ(text_of("t"), "0.1");
    EXPECT_EQ(text_of("dims"), "223");
    EXPECT_EQ(text_of("corner"), "23");
    EXPECT_EQ(run_script(ctx, "ErrorMode(@OFF)\ng = srv.Cube6\ne = LastError()\n"), RUN_ON);
    EXPECT_EQ(text_of("e"), "1726");
}

TEST_F(ComTest, ExceptionSourceAndDescriptionAreReported)
{
    settings_write("COM Exception", "KorTest", nullptr);
    EXPECT_EQ(run_script(ctx, "ErrorMode(@OFF)\nsrv.Fail()\ne = LastError()\n"), RUN_ON);
    EXPECT_EQ(text_of("e"), "1261");
    char text[64] = "";
    settings_read("COM Exception", "KorTest", "", text, sizeof text);
    EXPECT_STREQ(text, "failed on purpose");
    char function[64] = "";
    settings_read("COM Sub-system", "Function", "", function, sizeof function);
    EXPECT_STREQ(function, "InvokeMember");
}

}  // namespace
