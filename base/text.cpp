// Measuring multibyte text with SSE2.
#include "text.h"
#include <windows.h>
#include <emmintrin.h>

// Every processor that runs this under a 64-bit system has SSE2; 32-bit
// systems on older processors take the four-word loop.
const bool text_len_sse2 = IsProcessorFeaturePresent(PF_XMMI64_INSTRUCTIONS_AVAILABLE);

__attribute__((target("sse2"))) size_t text_len_wide_blocks(const char* s)
{
    // The block holding s is read from its start; the bytes before s are
    // masked off.
    const char* p = reinterpret_cast<const char*>((uintptr_t)s & ~(uintptr_t)15);
    const __m128i zero = _mm_setzero_si128();
    unsigned mask = (unsigned)_mm_movemask_epi8(
        _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(p)), zero));
    mask >>= (unsigned)(s - p);
    if (mask)
        return (size_t)__builtin_ctz(mask);
    for (;;) {
        p += 16;
        mask = (unsigned)_mm_movemask_epi8(
            _mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(p)), zero));
        if (mask)
            return (size_t)(p - s) + (size_t)__builtin_ctz(mask);
    }
}
