// The encoded script form: a script stored so that it is not plain text.
// Layout: byte 1, the letters "KOR", the plain length and its Adler-32
// checksum (32-bit little-endian each), then the text with every byte XORed
// with a running key. Forms 2 and 3 are reserved and refused.
#include "encoded.h"
#include "lock.h"
#include <zlib.h>
#include <cstring>

namespace {

constexpr size_t HEADER = 12;

uint8_t key_at(size_t i) { return (uint8_t)(0xA5 ^ (i * 131 + (i >> 8))); }

void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

uint32_t get32(const uint8_t* p)
{
    return p[0] | p[1] << 8 | p[2] << 16 | (uint32_t)p[3] << 24;
}

}  // namespace

bool prep_is_encoded(const void* data, size_t size)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    return size > 0 && p[0] >= 1 && p[0] <= 3;
}

size_t prep_encode(const char* text, size_t len, uint8_t* out)
{
    out[0] = 1;
    memcpy(out + 1, "KOR", 3);
    put32(out + 4, (uint32_t)len);
    put32(out + 8, (uint32_t)adler32(1, reinterpret_cast<const Bytef*>(text), (uInt)len));
    for (size_t i = 0; i < len; i++)
        out[HEADER + i] = (uint8_t)text[i] ^ key_at(i);
    return HEADER + len;
}

bool prep_decode(HGLOBAL block)
{
    SIZE_T size = GlobalSize(block);
    Locked<uint8_t> p(block);
    if (!p)
        return false;
    if (!prep_is_encoded(p, size))
        return true;  // plain text
    if (p[0] != 1 || size < HEADER || memcmp(p + 1, "KOR", 3) != 0)
        return false;
    uint32_t len = get32(p + 4);
    uint32_t sum = get32(p + 8);
    if (len > size - HEADER)
        return false;
    uint8_t* text = p.get();
    for (size_t i = 0; i < len; i++)  // reads stay ahead of writes
        text[i] = p[HEADER + i] ^ key_at(i);
    memset(text + len, 0, size - len);
    return adler32(1, text, len) == sum;
}
