// Dates and times: the YmdHms text ("2024:02:29:13:05:00"), its parser, the
// calendar arithmetic on it, the clock readers and the waits.
//
// Day numbers count the days of the proleptic Gregorian calendar with
// 0000-01-01 as day 1 (2000-01-01 is day 730486).
#pragma once
#include "context.h"
#include <cstdint>

// A parsed YmdHms text; laid out as the six integers that ParseYMDHMS fills.
struct YmdHms {
    int32_t year, month, day, hour, minute, second;
};
static_assert(sizeof(YmdHms) == 6 * sizeof(int32_t));

// Validation modes of the parser.
enum : int32_t {
    YMD_SHAPE = 0,     // only the shape: 3 or 6 colon-separated digit runs
    YMD_DATETIME = 1,  // a real date and time of day
    YMD_HOUR24 = 2,    // a real date; hour 24 reads as 0, the time is not checked
    YMD_TIME = 3,      // a time of day; the date fields are not checked
};

extern "C" {
// Parses `text` into fields[0..5] (year, month, day, hour, minute, second)
// and validates it by `mode`; with `expand`, a year of at most two digits
// becomes 2000 + y (y < 50) or 1900 + y. Answers 1 when valid, else 0.
// Exported for extenders (stdcall, _ParseYMDHMS@16).
int32_t WINAPI ParseYMDHMS(const char* text, int32_t* fields, int32_t mode, int32_t expand);
}

// The same for engine code.
bool time_parse(const char* text, YmdHms* out, int32_t mode, bool expand);

bool time_is_leap(int64_t year);
int time_month_length(int64_t year, int month);

// Day number of a date whose month is 1..12 and year not negative.
int64_t time_day_number(int64_t year, int month, int day);
// The date of a day number of at least 1.
void time_from_day_number(int64_t number, YmdHms* out);

// Writes `t` in this context's YmdHms form ("%04d:..." or, with the
// four-digit-year setting off, the year modulo 100 as "%02d:...") into
// `out` (at least 64 bytes); answers the length.
int time_format(EngineContext* ctx, const YmdHms& t, char* out);

// The four-digit-year setting (on by default): sets it from `on` (0 or 1) and
// answers the previous value; a negative `on` only asks.
int32_t time_set_four_digit_year(EngineContext* ctx, int32_t on);

// Calendar arithmetic on parsed operands (base a real date, the
// increment/decrement any six fields). False when the result can't be
// written as a date of the years 0 to 9999.
bool time_add(const YmdHms& base, const YmdHms& inc, YmdHms* out);
bool time_subtract(const YmdHms& base, const YmdHms& dec, YmdHms* out);
// The difference a - b as year, month, day... counts; false when b is later.
bool time_diff(const YmdHms& a, const YmdHms& b, YmdHms* out);

// The moment that TimeWait waits for, seen at `now`: a full date and time,
// or, with year, month and day 0, that time today (tomorrow when it has
// passed). False (error 1022 set) for text that is neither.
bool time_wait_target(EngineContext* ctx, const char* text, const SYSTEMTIME& now,
                      YmdHms* target);
// Whether `now` has reached `target`.
bool time_reached(const SYSTEMTIME& now, const YmdHms& target);
// Waits, pumping messages, until the local (or UTC) clock reaches `target`;
// ends early when the script is cancelled.
void time_wait_until(EngineContext* ctx, const YmdHms& target, bool utc);
// Waits `ms` milliseconds pumping messages, in short slices so that a cancel
// ends it early whoever raises it.
void time_sleep(EngineContext* ctx, DWORD ms);
// Waits `seconds` pumping messages; ends early when the script is cancelled.
// Errors: 1825 (timer failure), 1021.
void time_delay(EngineContext* ctx, double seconds);

// "Day date time" of `st` (TimeDate/DateTime): the day-of-week abbreviation,
// the user's short date and time; from the legacy international profile
// settings when `use_locale` is false or the locale formatting fails.
int time_format_now(EngineContext* ctx, const SYSTEMTIME& st, bool use_locale, char* out,
                    int size);
