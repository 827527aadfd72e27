// Preparing a script buffer for the runner: UTF-16 conversion, line ends,
// #include expansion with source marker lines, and in-memory scrambling.
#pragma once
#include "context.h"

constexpr char MARKER_VT = 0x0B;       // second character of a marker line
constexpr int MAX_INCLUDE_DEPTH = 15;  // depth 0 is the main script
constexpr int INCLUDE_NAME_MAX = 260;

// Results of prep_expand besides a length.
enum : int { PREP_FAILED = 0, PREP_NO_MEMORY = -1, PREP_TOO_DEEP = -2 };

// Reads a whole file into a new moveable, zero-filled block with room for a
// wide terminator.
enum ReadResult { READ_OK, READ_OPEN, READ_ALLOC, READ_LOCK, READ_SHORT };
ReadResult prep_read_file(const char* path, HGLOBAL* out);

// Process-wide tables; unscramble is the inverse of scramble.
extern uint8_t scramble_tab[256];
extern uint8_t unscramble_tab[256];

// For the line reader: what a scrambled byte (after its position's XOR)
// stands for in the low byte, and in the high byte whether that character
// ends a line (NUL, LF, Ctrl+Z) or is a `%`.
enum : uint16_t { DECODE_END = 0x100, DECODE_PERCENT = 0x200 };
extern uint16_t line_decode_tab[256];

// Seeds the C runtime generator and, the first time, builds the tables.
void prep_init_scramble();

// UTF-16 text (after a byte-order mark) is converted in place to the ANSI
// code page. Returns false when the converted text would not fit where the
// UTF-16 text was, or comes out empty.
bool prep_unicode(HGLOBAL block);

// CR LF becomes blank LF, any other CR becomes LF; the length is unchanged.
void prep_line_ends(char* text);

// Expands #include lines and inserts source marker lines, replacing the
// block's text. Returns the new length, or PREP_FAILED (the failing file name
// in failname, cut to failsize bytes with its terminator), PREP_NO_MEMORY or
// PREP_TOO_DEEP.
int prep_expand(EngineContext* ctx, HGLOBAL block, const char* source,
                const char* base_dir, char* failname, size_t failsize, int depth);

// Shows the failure of prep_expand in the terminating error box.
void prep_report(EngineContext* ctx, int result, const char* failname);

// Scrambles len bytes in place: byte i becomes scramble[b] ^ (i mod 256).
void prep_scramble(char* text, size_t len);

// Reads byte i of a scrambled buffer whose key byte is k.
inline char prep_unscramble(const char* text, size_t i, uint8_t k = 0)
{
    return (char)unscramble_tab[(uint8_t)text[i] ^ (uint8_t)((i + k) & 0xFF)];
}

// Writes a marker line for line `line` of `source` (kind 1 ordinary text, 0
// text that began with `;` form feed `@`); returns the bytes written
// (strlen(source) + 9).
size_t prep_marker(char* out, int kind, uint32_t line, const char* source);

// Finds the file and line of position pos in a scrambled buffer with key
// byte k, by its marker lines; line 0 when a Ctrl+Z or NUL comes first.
uint32_t prep_locate(const char* text, size_t pos, uint8_t k, char* file, int size);
