// The byte-class table of the ANSI code page.
#include "charclass.h"

CharClasses char_classes;

void cc_build()
{
    if (char_classes.built)
        return;
    // Racing builders write the same values.
    UINT acp = GetACP();
    for (int c = 0; c < 256; ++c) {
        uint8_t bits = 0;
        if (IsCharAlphaA((CHAR)c))
            bits |= CC_ALPHA;
        if (IsCharAlphaNumericA((CHAR)c))
            bits |= CC_ALNUM;
        if (c >= 0x80 && IsDBCSLeadByteEx(CP_ACP, (BYTE)c))
            bits |= CC_LEAD;
        char_classes.bits[c] = bits;
    }
    char_classes.acp = acp;
    InterlockedExchange(&char_classes.built, 1);
}
