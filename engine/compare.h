// The language's comparison rules, shared by the evaluator's comparison
// operators and the array functions that order or find elements.
#pragma once
#include "context.h"
#include "vars.h"

// Three-way comparison of two values by the language's comparison rules:
// numbers numerically, text by the locale (case-insensitively on request),
// integer-valued strings of more than 9 characters digit by digit. With
// `equality`, two floats compare by their formatted text (as `==` does).
// Error 3057 for arrays, objects and binary buffers, 1640 for a value-less
// operand; the answer is then 0.
int value_compare(EngineContext* ctx, const ValueCell* a, const ValueCell* b, bool equality,
                  bool nocase);
