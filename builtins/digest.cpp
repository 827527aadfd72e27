// Digests: FileDigest (of a file) and FileDigestGetKey (of a text), with
// the hash algorithms of the system's crypto provider, as hex text.
// docs/digest.md describes them.
#include "syserr.h"
#include "widetext.h"
#include <iterator>
#include <wincrypt.h>

namespace {

constexpr DWORD READ_BLOCK = 65536;

struct Algorithm {
    const char* name;  // upper case, without hyphens
    ALG_ID id;
};

constexpr Algorithm algorithms[] = {
    {"MD2", CALG_MD2},       {"MD4", CALG_MD4},       {"MD5", CALG_MD5},
    {"SHA", CALG_SHA1},      {"SHA1", CALG_SHA1},     {"SHA256", CALG_SHA_256},
    {"SHA384", CALG_SHA_384}, {"SHA512", CALG_SHA_512},
};

// The algorithm named by `name` ("SHA-256", "sha256"...), or 0.
ALG_ID algorithm_of(const char* name)
{
    char folded[16];
    size_t n = 0;
    for (; *name; ++name) {
        if (*name == '-')
            continue;
        if (n + 1 >= sizeof folded)
            return 0;
        folded[n++] = (char)(*name >= 'a' && *name <= 'z' ? *name - 32 : *name);
    }
    folded[n] = 0;
    for (const Algorithm& a : algorithms)
        if (strcmp(a.name, folded) == 0)
            return a.id;
    return 0;
}

// A hash object of the system's AES provider (which holds the SHA-2
// family too), released with the guard.
class Hash {
public:
    explicit Hash(ALG_ID alg)
    {
        if (CryptAcquireContextW(&prov_, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT) &&
            !CryptCreateHash(prov_, alg, 0, 0, &hash_))
            hash_ = 0;
    }
    ~Hash()
    {
        if (hash_)
            CryptDestroyHash(hash_);
        if (prov_)
            CryptReleaseContext(prov_, 0);
    }
    explicit operator bool() const { return hash_ != 0; }
    bool add(const void* data, DWORD n) { return CryptHashData(hash_, (const BYTE*)data, n, 0); }
    // The digest as hex text into `hex` (room for 129 characters).
    bool hex(char* hex, bool upper)
    {
        BYTE value[64];
        DWORD n = sizeof value;
        if (!CryptGetHashParam(hash_, HP_HASHVAL, value, &n, 0))
            return false;
        const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        for (DWORD i = 0; i < n; ++i) {
            hex[2 * i] = digits[value[i] >> 4];
            hex[2 * i + 1] = digits[value[i] & 15];
        }
        hex[2 * n] = 0;
        return true;
    }

private:
    HCRYPTPROV prov_ = 0;
    HCRYPTHASH hash_ = 0;
};

struct FileHandle {
    HANDLE h;
    ~FileHandle()
    {
        if (h != INVALID_HANDLE_VALUE)
            CloseHandle(h);
    }
};

void ret_hex(CallDesc* c, Hash& hash, bool upper)
{
    char hex[129];
    if (!hash.hex(hex, upper)) {
        c->ctx->error = MSG_DIGEST_FAILED;
        err_append_system(c->ctx, "CryptGetHashParam", GetLastError());
        return;
    }
    ret_text(c, hex);
}

// FileDigest(file, algorithm, flags): the digest of the file's bytes;
// flags bit 0: upper-case hex digits.
void fn_filedigest(CallDesc* c)
{
    int32_t flags = arg_given(c, 3) ? arg_int(c, 3) : 0;
    if (flags & ~1) {
        c->ctx->error = MSG_BAD_REQUEST;
        return;
    }
    ALG_ID alg = algorithm_of(arg_text(c, 2));
    if (!alg) {
        c->ctx->error = MSG_DIGEST_BAD_ALGORITHM;
        return;
    }
    WideArg name(c, 1);
    if (!name.ok())
        return;
    Hash hash(alg);
    if (!hash) {
        c->ctx->error = MSG_DIGEST_BAD_ALGORITHM;
        err_append_system(c->ctx, "CryptCreateHash", GetLastError());
        return;
    }
    FileHandle file{CreateFileW(name.get(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr)};
    if (file.h == INVALID_HANDLE_VALUE) {
        c->ctx->error = MSG_DIGEST_READ_FAILED;
        err_append_system(c->ctx, "CreateFile", GetLastError());
        return;
    }
    Scratch block(READ_BLOCK);
    if (!block) {
        c->ctx->error = MSG_NO_MEMORY;
        return;
    }
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file.h, block.as<void>(), READ_BLOCK, &got, nullptr)) {
            c->ctx->error = MSG_DIGEST_READ_FAILED;
            err_append_system(c->ctx, "ReadFile", GetLastError());
            return;
        }
        if (!got)
            break;
        if (!hash.add(block.as<void>(), got)) {
            c->ctx->error = MSG_DIGEST_FAILED;
            err_append_system(c->ctx, "CryptHashData", GetLastError());
            return;
        }
    }
    ret_hex(c, hash, flags & 1);
}

// FileDigestGetKey(text, algorithm): the digest of the text's bytes (the
// key a script compares with a file's digest); MD5 when no algorithm is
// named.
void fn_filedigestgetkey(CallDesc* c)
{
    ALG_ID alg = algorithm_of(arg_given(c, 2) ? arg_text(c, 2) : "MD5");
    if (!alg) {
        c->ctx->error = MSG_DIGEST_BAD_ALGORITHM;
        return;
    }
    Hash hash(alg);
    const char* text = arg_text(c, 1);
    if (!hash || !hash.add(text, (DWORD)strlen(text))) {
        c->ctx->error = hash ? MSG_DIGEST_FAILED : MSG_DIGEST_BAD_ALGORITHM;
        err_append_system(c->ctx, hash ? "CryptHashData" : "CryptCreateHash", GetLastError());
        return;
    }
    ret_hex(c, hash, false);
}

const BuiltinEntry entries[] = {
    {"filedigest", fn_filedigest},
    {"filedigestgetkey", fn_filedigestgetkey},
};

}  // namespace

extern const BuiltinFamily family_digest = {"digest", entries, std::size(entries)};
