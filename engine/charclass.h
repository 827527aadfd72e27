// Character classes of the process's ANSI code page, byte by byte: what
// IsCharAlphaA, IsCharAlphaNumericA and IsDBCSLeadByteEx answer for each of
// the 256 bytes, asked once per process. The tokenizer classifies every
// character of every line it reads, and each of those calls is a trip
// through the code-page conversion.
#pragma once
#include <windows.h>
#include <cstdint>

enum : uint8_t {
    CC_ALPHA = 1,   // IsCharAlphaA
    CC_ALNUM = 2,   // IsCharAlphaNumericA
    CC_LEAD = 4,    // lead byte of a double-byte character in the ANSI code page
};

struct CharClasses {
    uint8_t bits[256];
    UINT acp;
    volatile LONG built;
};

extern CharClasses char_classes;

// Fills the table; the first query does it when nobody has.
void cc_build();

inline const CharClasses& cc_table()
{
    if (!char_classes.built)
        cc_build();
    return char_classes;
}

inline bool cc_alpha(char c) { return cc_table().bits[(unsigned char)c] & CC_ALPHA; }
inline bool cc_alnum(char c) { return cc_table().bits[(unsigned char)c] & CC_ALNUM; }

// IsDBCSLeadByteEx(code_page, c), from the table for the ANSI code page.
inline bool cc_lead_byte(UINT code_page, unsigned char c)
{
    if (c < 0x80)
        return false;
    const CharClasses& t = cc_table();
    if (code_page == CP_ACP || code_page == t.acp)
        return t.bits[c] & CC_LEAD;
    return IsDBCSLeadByteEx(code_page, c);
}
