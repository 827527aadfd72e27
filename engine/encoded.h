// The engine's encoded script form (first byte 1, 2 or 3).
#pragma once
#include <windows.h>
#include <cstddef>
#include <cstdint>

bool prep_is_encoded(const void* data, size_t size);

// Writes the encoded form of text into out (len + 12 bytes); returns its size.
size_t prep_encode(const char* text, size_t len, uint8_t* out);

// Turns an encoded script in the block into plain text in place; plain text
// is left alone. False when the form is unknown or the check fails.
bool prep_decode(HGLOBAL block);
