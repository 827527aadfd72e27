// Date and time functions: the YmdHms parser and calendar, the clock readers
// and the waits. The arithmetic runs in 64-bit integers on day numbers, so
// that no field of any size can overflow or make a carry loop run for long;
// a result outside the years 0 to 9999 (which could not be parsed back) is a
// failure like any other.
#include "datetime.h"
#include "dispatch.h"
#include "msgtext.h"
#include "platform.h"
#include "pump.h"
#include "msgids.h"
#include "syserr.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// The last year any date result may carry: shift and settle_date fail beyond it, and timejultoymd
// rejects day numbers past its 31 December.
constexpr int64_t MAX_YEAR = 9999;
constexpr int64_t SECONDS_PER_DAY = 86400;

// Division and remainder rounding towards minus infinity, for borrows.
int64_t floor_div(int64_t a, int64_t b)
{
    // C++ division truncates towards zero, so the quotient is lowered by one when a nonzero
    // remainder has the opposite sign. For example, floor_div(-1, 12) is -1 rather than 0, which
    // turns month 0 into December of the previous year.
    int64_t q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

// Always has the divisor's sign. For example, floor_mod(-1, 12) = -1 - (-1 * 12) = 11, so month 0
// normalises to 11 + 1 = 12.
int64_t floor_mod(int64_t a, int64_t b) { return a - floor_div(a, b) * b; }

// Scans the fields of a YmdHms text: digit runs separated by colons, read
// until the end or a sixth colon. Answers the number of colons, or -1 for a
// character that is neither, a "::", or a field beyond the 32-bit range.
int scan_fields(const char* text, int32_t v[6], int* year_digits)
{
    // Fields that the text never reaches stay 0, so a date-only text such as "2024:1:5" leaves the
    // time of day at midnight.
    for (int i = 0; i < 6; i++)
        v[i] = 0;
    *year_digits = 0;
    // A doubled colon would be an empty field in the middle, which is refused outright.
    if (!text || strstr(text, "::"))
        return -1;
    int colons = 0;
    int64_t value = 0;
    for (const char* p = text; *p; ++p) {
        if (*p >= '0' && *p <= '9') {
            // The check follows every digit, so value stays at most INT32_MAX * 10 + 9 and the
            // 64-bit arithmetic cannot overflow.
            value = value * 10 + (*p - '0');
            if (value > INT32_MAX)
                return -1;
            // The field is stored after each digit, so a field with no digits keeps the 0 it was
            // cleared to.
            v[colons] = (int32_t)value;
            // Leading zeros count, so "0024" is four year digits and is not expanded as a
            // two-digit year.
            if (colons == 0)
                ++*year_digits;
        } else if (*p == ':') {
            // Stopping at the sixth colon keeps v[colons] within the six fields; any text after it
            // is ignored.
            if (++colons == 6)
                break;
            value = 0;
        } else {
            return -1;
        }
    }
    // time_parse accepts only 2 colons (a date) or 5 colons (date and time).
    return colons;
}

// The mode sets how much is checked: YMD_SHAPE checks nothing (offsets), YMD_TIME only the time of
// day, and the others the date as well. In YMD_HOUR24 an hour of 24 becomes 0 of the same day and
// the time fields are not range-checked.
bool validate(YmdHms* t, int year_digits, int32_t mode, bool expand)
{
    if (mode == YMD_SHAPE)
        return true;
    if (t->hour == 24 && mode == YMD_HOUR24)
        t->hour = 0;
    if (mode != YMD_HOUR24 && (t->second >= 60 || t->minute >= 60 || t->hour >= 24))
        return false;
    if (mode == YMD_TIME)
        return true;
    // Five or more year digits (for example "10000") are refused, keeping years within 0 to 9999.
    if (t->day == 0 || t->month == 0 || t->month >= 13 || year_digits >= 5)
        return false;
    // Only years of one or two digits are expanded: "49" becomes 2049, "50" becomes 1950, and an
    // empty year field becomes 2000.
    if (expand && year_digits <= 2)
        t->year += t->year < 50 ? 2000 : 1900;
    // The month length is taken after expansion, so "00:02:29" is accepted as 29 February 2000.
    return t->day <= time_month_length(t->year, t->month);
}

// Brings a year, month (any) and day (any, counted from the month's first)
// to a real date; false outside the years 0 to 9999.
bool settle_date(int64_t year, int64_t month, int64_t day, YmdHms* out)
{
    year += floor_div(month - 1, 12);
    month = floor_mod(month - 1, 12) + 1;
    if (year < 0 || year > MAX_YEAR)
        return false;
    // The day may be zero, negative or past the month's end. Counting from the month's first day
    // number lets a day of 0 land on the last day of the previous month.
    int64_t number = time_day_number(year, (int)month, 1) + day - 1;
    // Day number 1 is 0000:01:01, so the bounds are exactly the years 0 to 9999.
    if (number < 1 || number > time_day_number(MAX_YEAR, 12, 31))
        return false;
    time_from_day_number(number, out);
    return true;
}

// Adds (sign 1) or subtracts (sign -1) an offset of six fields: the years
// and months first, with the base's day clamped to the month they reach,
// then days and the time of day with carries and borrows.
bool shift(const YmdHms& base, const YmdHms& offset, int sign, YmdHms* out)
{
    // Whole days are taken out of the seconds first, so an offset of up to INT32_MAX seconds
    // leaves less than a day to carry.
    int64_t off_days = offset.day + offset.second / SECONDS_PER_DAY;
    int64_t off_secs = offset.second % SECONDS_PER_DAY;

    // Years and months come first. For example, 2024:01:31 plus one month reaches February, and
    // its day is clamped to 29 before any days are added.
    int64_t year = base.year + sign * (int64_t)offset.year;
    int64_t month = base.month + sign * (int64_t)offset.month;
    year += floor_div(month - 1, 12);
    month = floor_mod(month - 1, 12) + 1;
    if (year < 0 || year > MAX_YEAR)
        return false;
    int64_t day = base.day;
    int length = time_month_length(year, (int)month);
    if (day > length)
        day = length;

    // The time of day and the offset are combined into signed seconds. For example, 00:00:10 minus
    // 20 seconds gives -10, which floor_div turns into one day back and 86390 seconds, or
    // 23:59:50.
    int64_t secs = base.hour * 3600LL + base.minute * 60LL + base.second +
                   sign * (offset.hour * 3600LL + offset.minute * 60LL + off_secs);
    day += sign * off_days + floor_div(secs, SECONDS_PER_DAY);
    secs = floor_mod(secs, SECONDS_PER_DAY);

    // The month is already normalised, so settle_date only has to place a day count that may run
    // past either end of the month.
    if (!settle_date(year, month, day, out))
        return false;
    out->hour = (int32_t)(secs / 3600);
    out->minute = (int32_t)(secs / 60 % 60);
    out->second = (int32_t)(secs % 60);
    return true;
}

// The worker's view of its text arguments, each parsed by `mode` with the
// two-digit years expanded; stores `code` when one fails.
bool parse_args(CallDesc* c, int count, YmdHms* t, int32_t mode, int code)
{
    // Arguments are numbered from 1; the first failure stores `code` and stops.
    for (int i = 0; i < count; i++) {
        if (!time_parse(arg_text(c, i + 1), &t[i], mode, true)) {
            c->ctx->error = code;
            return false;
        }
    }
    return true;
}

void ret_ymdhms(CallDesc* c, const YmdHms& t)
{
    // Sized to the 64 bytes that time_format writes at most.
    char text[64];
    ret_text(c, text, time_format(c->ctx, t, text));
}

YmdHms from_system(const SYSTEMTIME& st)
{
    // The braces follow the field order year to second, the same order in which the scanned array
    // is copied into a YmdHms.
    return {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
}

void now(bool utc, SYSTEMTIME* st)
{
    if (utc)
        GetSystemTime(st);
    else
        GetLocalTime(st);
}

// --- the waits

void fail_timer(EngineContext* ctx, const char* api)
{
    ctx->error = MSG_FUNCTION_FAILED;
    err_append_system(ctx, api, GetLastError());
}

void delay_with_timer(EngineContext* ctx, double seconds)
{
    // Created as a manual-reset timer. It is reached through the platform table because time_delay
    // uses this path only when both timer functions are present.
    HANDLE timer = platform.create_waitable_timer_w(nullptr, TRUE, nullptr);
    if (!timer) {
        fail_timer(ctx, "CreateWaitableTimerW");
        return;
    }
    // Relative times are negative, in 100-nanosecond units; about 29,000
    // years is as far as the count reaches.
    LARGE_INTEGER due;
    // For example, 1.5 s becomes -15,000,000. The cap at 9e11 s keeps seconds * 1e7 below the
    // 64-bit limit.
    due.QuadPart = seconds < 9.0e11 ? -(LONGLONG)(seconds * 1e7) : -(LONGLONG)9e18;
    if (!platform.set_waitable_timer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        fail_timer(ctx, "SetWaitableTimer");
        CloseHandle(timer);
        return;
    }
    // A cancel raised outside the message loop (another thread, the break
    // check) is seen within the polling interval.
    while (!ctx->cancel_request) {
        // The 100 ms timeout makes the loop recheck cancel_request even when no input arrives.
        DWORD r = MsgWaitForMultipleObjects(1, &timer, FALSE, 100, QS_ALLINPUT);
        if (r == WAIT_OBJECT_0)
            break;
        if (r == WAIT_FAILED) {
            fail_timer(ctx, "MsgWaitForMultipleObjects");
            break;
        }
        // The second result means input is waiting in the queue, so messages are pumped before
        // waiting again.
        if (r == WAIT_OBJECT_0 + 1)
            pump_yield(ctx);
    }
    if (ctx->cancel_request && platform.cancel_waitable_timer)
        platform.cancel_waitable_timer(timer);
    CloseHandle(timer);
}

// Without waitable timers: the whole seconds by the clock, then the
// fraction, then whatever the tick count says is still missing.
void delay_by_clock(EngineContext* ctx, double seconds)
{
    DWORD start = GetTickCount();
    double whole = floor(seconds);
    SYSTEMTIME st;
    GetSystemTime(&st);
    YmdHms target;
    // The target is reached through time_add on UTC time, so a count above INT32_MAX or a date
    // past 9999 fails before any wait.
    if (whole > INT32_MAX ||
        !time_add(from_system(st), YmdHms{0, 0, 0, 0, 0, (int32_t)whole}, &target)) {
        ctx->error = MSG_DELAY_COMPUTE_FAILED;
        return;
    }
    // The clock wait has whole-second granularity and starts at an arbitrary point within the
    // current second, so the tick count below makes up the difference.
    time_wait_until(ctx, target, true);
    if (ctx->cancel_request)
        return;
    double fraction = seconds - whole;
    // Fractions below 0.1 s are left for the tick-count top-up.
    if (fraction >= 0.1)
        time_sleep(ctx, (DWORD)(fraction * 1000));
    // The subtraction happens in DWORD before conversion, so a tick-count wrap still gives the
    // true elapsed time.
    double spent = GetTickCount() - start;
    double wanted = seconds * 1000;
    // For example, a 2.05 s delay with 1900 ms spent sleeps 150 ms more; the top-up is capped at
    // one second.
    if (!ctx->cancel_request && spent < wanted)
        time_sleep(ctx, (DWORD)(wanted - spent < 1000 ? wanted - spent : 1000));
}

// --- workers

void fn_timeymdhms(CallDesc* c)
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    ret_ymdhms(c, from_system(st));
}

void fn_timedate(CallDesc* c)
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    char text[256];
    ret_text(c, text, time_format_now(c->ctx, st, true, text, sizeof text));
}

// Counts above INT32_MAX come back negative after the cast.
void fn_gettickcount(CallDesc* c) { ret_int(c, (int32_t)GetTickCount()); }

void fn_getexacttime(CallDesc* c)
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    char text[32];
    // The last field is hundredths of a second: 987 ms shows as "98".
    int n = snprintf(text, sizeof text, "%02d:%02d:%02d.%02d", st.wHour, st.wMinute, st.wSecond,
                     st.wMilliseconds / 10);
    ret_text(c, text, n);
}

void fn_timeadd(CallDesc* c)
{
    YmdHms base, inc, out;
    // The offset is parsed as YMD_SHAPE without expansion, so "0:0:45:0:0:0" adds 45 days, and a
    // field may exceed its usual range.
    if (!time_parse(arg_text(c, 1), &base, YMD_DATETIME, true) ||
        !time_parse(arg_text(c, 2), &inc, YMD_SHAPE, false) || !time_add(base, inc, &out)) {
        c->ctx->error = MSG_TIMEADD_FAILED;
        return;
    }
    ret_ymdhms(c, out);
}

void fn_timesubtract(CallDesc* c)
{
    YmdHms base, dec, out;
    if (!time_parse(arg_text(c, 1), &base, YMD_DATETIME, true) ||
        !time_parse(arg_text(c, 2), &dec, YMD_SHAPE, false) ||
        !time_subtract(base, dec, &out)) {
        c->ctx->error = MSG_TIMESUBTRACT_FAILED;
        return;
    }
    ret_ymdhms(c, out);
}

void fn_timediff(CallDesc* c)
{
    YmdHms t[2], out;
    if (!parse_args(c, 2, t, YMD_DATETIME, MSG_TIMESUBTRACT_FAILED))
        return;
    if (!time_diff(t[0], t[1], &out)) {
        c->ctx->error = MSG_TIMESUBTRACT_FAILED;
        return;
    }
    ret_ymdhms(c, out);
}

// Positive when the first argument is the later date; the times of day are ignored.
int64_t day_difference(const YmdHms* t)
{
    return time_day_number(t[0].year, t[0].month, t[0].day) -
           time_day_number(t[1].year, t[1].month, t[1].day);
}

void fn_timediffdays(CallDesc* c)
{
    YmdHms t[2];
    if (parse_args(c, 2, t, YMD_DATETIME, MSG_TIME_BAD_VALUE))
        ret_int(c, (int32_t)day_difference(t));
}

void fn_timediffsecs(CallDesc* c)
{
    YmdHms t[2];
    if (!parse_args(c, 2, t, YMD_DATETIME, MSG_TIME_BAD_VALUE))
        return;
    int64_t days = day_difference(t);
    // 22000 days plus a day of seconds is about 1.9e9, which fits in int32; about 24855 days would
    // not.
    if (days >= 22001 || days <= -22001) {
        c->ctx->error = MSG_TIMEDIFF_OUT_OF_RANGE;
        return;
    }
    int64_t secs = ((days * 24 + t[0].hour - t[1].hour) * 60 + t[0].minute - t[1].minute) * 60 +
                   t[0].second - t[1].second;
    ret_int(c, (int32_t)secs);
}

void fn_timejulianday(CallDesc* c)
{
    YmdHms t;
    // YMD_HOUR24 lets an hour of 24 through. The answer counts 0000:01:01 as day 1.
    if (parse_args(c, 1, &t, YMD_HOUR24, MSG_TIMEFUNC_BAD_VALUE))
        ret_int(c, (int32_t)time_day_number(t.year, t.month, t.day));
}

void fn_timejultoymd(CallDesc* c)
{
    int32_t number = arg_int(c, 1);
    // Only day numbers from 1 (0000:01:01) through 9999:12:31 convert.
    if (number <= 0 || number > time_day_number(MAX_YEAR, 12, 31)) {
        c->ctx->error = MSG_BAD_JULIAN_DATE;
        return;
    }
    YmdHms t;
    time_from_day_number(number, &t);
    ret_ymdhms(c, t);
}

void fn_timedelay(CallDesc* c)
{
    time_delay(c->ctx, arg_float(c, 1));
    if (!c->ctx->error)
        ret_int(c, 1);
}

void fn_timewait(CallDesc* c)
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    YmdHms target;
    if (!time_wait_target(c->ctx, arg_text(c, 1), st, &target))
        return;
    // The target was built from local time, so it is compared against the local clock.
    time_wait_until(c->ctx, target, false);
    ret_int(c, 1);
}

// "datetime" and "timedate" run the same worker, as do "delay" and "timedelay".
const BuiltinEntry entries[] = {
    {"datetime", fn_timedate},
    {"delay", fn_timedelay},
    {"getexacttime", fn_getexacttime},
    {"gettickcount", fn_gettickcount},
    {"timeadd", fn_timeadd},
    {"timedate", fn_timedate},
    {"timedelay", fn_timedelay},
    {"timediff", fn_timediff},
    {"timediffdays", fn_timediffdays},
    {"timediffsecs", fn_timediffsecs},
    {"timejulianday", fn_timejulianday},
    {"timejultoymd", fn_timejultoymd},
    {"timesubtract", fn_timesubtract},
    {"timewait", fn_timewait},
    {"timeymdhms", fn_timeymdhms},
};

}  // namespace

extern const BuiltinFamily family_time = {"time", entries, std::size(entries)};

// --- the calendar

bool time_is_leap(int64_t year)
{
    // Gregorian rule: 2000 is a leap year, 1900 is not.
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

int time_month_length(int64_t year, int month)
{
    static constexpr int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && time_is_leap(year))
        return 29;
    // A month outside 1 to 12 answers 31.
    return month >= 1 && month <= 12 ? lengths[month - 1] : 31;
}

int64_t time_day_number(int64_t year, int month, int day)
{
    // Counted in years that start on 1 March, shifted by 400 years so that
    // every division works on positive numbers.
    int64_t b = year + (month + 9) / 12 + 399;
    // (month + 9) / 12 is 0 for January and February, which count in the previous March-based
    // year. ((month + 9) % 12 * 153 + 2) / 5 is the days before the month in that year. Traced for
    // 0000:01:01: b = 399, giving 306 + 1 + 145635 + 99 - 3 - 146037 = 1.
    return ((month + 9) % 12 * 153 + 2) / 5 + day + 365 * b + b / 4 - b / 100 + b / 400 - 146037;
}

void time_from_day_number(int64_t number, YmdHms* out)
{
    int64_t t = number - 1 + 146037;  // days since 1 March of the shifted year 0
    // An era is 400 years of 146097 days. For day 1, t = 146037 gives era 0, yoe 399 and doy 306,
    // hence mp 10, month 1, year 0 + 399 - 400 + 1 = 0, and day 1.
    int64_t era = t / 146097;
    int64_t doe = t - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    int month = (int)(mp < 10 ? mp + 3 : mp - 9);
    *out = YmdHms{};
    out->year = (int32_t)(era * 400 + yoe - 400 + (month <= 2 ? 1 : 0));
    out->month = month;
    out->day = (int32_t)(doy - (153 * mp + 2) / 5 + 1);
}

bool time_parse(const char* text, YmdHms* out, int32_t mode, bool expand)
{
    int32_t v[6];
    int year_digits;
    int colons = scan_fields(text, v, &year_digits);
    // The scanned fields are copied even on failure, so ParseYMDHMS hands back whatever was read.
    memcpy(out, v, sizeof *out);
    if (colons != 2 && colons != 5)
        return false;
    return validate(out, year_digits, mode, expand);
}

// Answers 1 or 0. `fields`, when non-null, receives the six fields even when parsing fails.
extern "C" int32_t WINAPI ParseYMDHMS(const char* text, int32_t* fields, int32_t mode,
                                      int32_t expand)
{
    YmdHms t;
    bool ok = time_parse(text, &t, mode, expand != 0);
    if (fields)
        memcpy(fields, &t, sizeof t);
    return ok;
}

int time_format(EngineContext* ctx, const YmdHms& t, char* out)
{
    // Only the last two digits are written, so 2024 shows as "24".
    if (ctx->two_digit_year)
        return snprintf(out, 64, "%02d:%02d:%02d:%02d:%02d:%02d", t.year % 100, t.month, t.day,
                        t.hour, t.minute, t.second);
    return snprintf(out, 64, "%04d:%02d:%02d:%02d:%02d:%02d", t.year, t.month, t.day, t.hour,
                    t.minute, t.second);
}

int32_t time_set_four_digit_year(EngineContext* ctx, int32_t on)
{
    // Answers the previous setting as 1 for four-digit years; a negative `on` only queries.
    int32_t old = !ctx->two_digit_year;
    if (on >= 0)
        ctx->two_digit_year = on == 0;
    return old;
}

bool time_add(const YmdHms& base, const YmdHms& inc, YmdHms* out)
{
    return shift(base, inc, 1, out);
}

bool time_subtract(const YmdHms& base, const YmdHms& dec, YmdHms* out)
{
    return shift(base, dec, -1, out);
}

bool time_diff(const YmdHms& a, const YmdHms& b, YmdHms* out)
{
    int64_t year = (int64_t)a.year - b.year, month = (int64_t)a.month - b.month;
    int64_t day = (int64_t)a.day - b.day, hour = (int64_t)a.hour - b.hour;
    int64_t minute = (int64_t)a.minute - b.minute, second = (int64_t)a.second - b.second;
    if (second < 0)
        second += 60, minute--;
    if (minute < 0)
        minute += 60, hour--;
    if (hour < 0)
        hour += 24, day--;
    if (month < 0)
        month += 12, year--;
    // For example, a = 2024:03:01 and b = 2024:01:31 give month 2 and day -30. February is
    // borrowed as max(31, 29) = 31 days, so the result is 0 years, 1 month, 1 day.
    if (day < 0) {
        // Borrow the month before a's month, as long as the days counted
        // from b's day in it.
        int before = a.month == 1 ? 12 : a.month - 1;
        int length;
        if (before == 2)
            length = b.day > time_month_length(b.year, 2) ? b.day : time_month_length(b.year, 2);
        else if (time_month_length(2001, before) == 30)
            length = b.day == 31 ? 31 : 30;
        else
            length = 31;
        day += length;
        if (--month < 0)
            month += 12, year--;
    }
    // A negative year means a is earlier than b, which is a failure.
    if (year < 0)
        return false;
    *out = YmdHms{(int32_t)year, (int32_t)month, (int32_t)day, (int32_t)hour, (int32_t)minute,
                  (int32_t)second};
    return true;
}

bool time_wait_target(EngineContext* ctx, const char* text, const SYSTEMTIME& now,
                      YmdHms* target)
{
    int32_t v[6];
    int year_digits;
    YmdHms t;
    // A wait target needs all six fields.
    bool ok = scan_fields(text, v, &year_digits) == 5;
    if (ok) {
        memcpy(&t, v, sizeof t);
        // An all-zero date means a time of day: today, or tomorrow when that time has already
        // passed today.
        if (t.year == 0 && t.month == 0 && t.day == 0) {
            ok = validate(&t, year_digits, YMD_TIME, false);
            YmdHms today = from_system(now);
            int wanted = t.hour * 3600 + t.minute * 60 + t.second;
            int passed = now.wHour * 3600 + now.wMinute * 60 + now.wSecond;
            today.hour = t.hour, today.minute = t.minute, today.second = t.second;
            t = today;
            // An equal time counts as now, not tomorrow.
            if (ok && wanted < passed)
                ok = time_add(today, YmdHms{0, 0, 1, 0, 0, 0}, &t);
        } else {
            ok = validate(&t, year_digits, YMD_DATETIME, true);
        }
    }
    if (!ok) {
        ctx->error = MSG_TIMEWAIT_BAD_FORMAT;
        return false;
    }
    *target = t;
    return true;
}

bool time_reached(const SYSTEMTIME& now, const YmdHms& target)
{
    const int32_t have[6] = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
    int32_t want[6];
    memcpy(want, &target, sizeof want);
    // Compared field by field from the year down; the first difference decides. Equal fields fall
    // through to the seconds, where equality counts as reached.
    for (int i = 0; i < 5; i++)
        if (have[i] != want[i])
            return have[i] > want[i];
    return have[5] >= want[5];
}

void time_wait_until(EngineContext* ctx, const YmdHms& target, bool utc)
{
    // Output is flushed before the wait so a watcher sees what came before it.
    pump_flush_output(ctx);
    for (;;) {
        SYSTEMTIME st;
        now(utc, &st);
        if (time_reached(st, target) || ctx->cancel_request)
            return;
        time_sleep(ctx, 100);
    }
}

void time_sleep(EngineContext* ctx, DWORD ms)
{
    DWORD start = GetTickCount();
    while (!ctx->cancel_request) {
        // DWORD subtraction keeps this right across a tick-count wrap.
        DWORD spent = GetTickCount() - start;
        if (spent >= ms)
            return;
        // Slices of at most 100 ms let a cancel take effect between them.
        pump_timed(ctx, ms - spent < 100 ? ms - spent : 100);
    }
}

void time_delay(EngineContext* ctx, double seconds)
{
    pump_flush_output(ctx);  // a watcher sees what came before the wait
    // NaN is treated as no delay.
    if (std::isnan(seconds))
        seconds = 0;
    if (seconds < 0) {
        // A negative delay counts milliseconds.
        double ms = -seconds;
        // For example, -250 sleeps 250 ms; the count is capped at 4,000,000,000 ms.
        time_sleep(ctx, ms < 4.0e9 ? (DWORD)ms : 4000000000u);
    } else if (platform.create_waitable_timer_w && platform.set_waitable_timer) {
        delay_with_timer(ctx, seconds);
    } else {
        delay_by_clock(ctx, seconds);
    }
}

int time_format_now(EngineContext* ctx, const SYSTEMTIME& st, bool use_locale, char* out,
                    int size)
{
    char days[32];
    // Fewer than 21 characters cannot hold seven three-letter names, so the English names are
    // used.
    if (msg_load(ctx, MSG_DAY_ABBREVIATIONS, days, sizeof days) < 21)
        lstrcpynA(days, "SunMonTueWedThuFriSat", sizeof days);
    char day[4] = {0};
    memcpy(day, days + 3 * (st.wDayOfWeek % 7), 3);

    char date[80], clock[80];
    // The locale formats are used only when asked for and both calls succeed; otherwise the
    // profile's intl settings build the text.
    bool ok = use_locale &&
              GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, sizeof date) &&
              GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, clock, sizeof clock);
    if (!ok) {
        // The international settings of the system's profile.
        char sep[8], tsep[8], am[16], pm[16];
        GetProfileStringA("intl", "sDate", "/", sep, sizeof sep);
        GetProfileStringA("intl", "sTime", ":", tsep, sizeof tsep);
        GetProfileStringA("intl", "s1159", "AM", am, sizeof am);
        GetProfileStringA("intl", "s2359", "PM", pm, sizeof pm);
        // iDate 0 is month-day-year, 1 is day-month-year, and 2 is year-month-day.
        int order = GetProfileIntA("intl", "iDate", 0);
        int first = st.wMonth, second = st.wDay;
        if (order == 1)
            first = st.wDay, second = st.wMonth;
        if (order == 2)
            snprintf(date, sizeof date, "%04d%s%02d%s%02d", st.wYear, sep, st.wMonth, sep,
                     st.wDay);
        else
            snprintf(date, sizeof date, "%02d%s%02d%s%04d", first, sep, second, sep, st.wYear);
        if (GetProfileIntA("intl", "iTime", 0) == 1) {
            snprintf(clock, sizeof clock, "%02d%s%02d%s%02d", st.wHour, tsep, st.wMinute, tsep,
                     st.wSecond);
        } else {
            // On the 12-hour clock, hour 0 shows as 12 and 13 as 1.
            int hour = st.wHour % 12 ? st.wHour % 12 : 12;
            snprintf(clock, sizeof clock, "%d%s%02d%s%02d %s", hour, tsep, st.wMinute, tsep,
                     st.wSecond, st.wHour < 12 ? am : pm);
        }
    }
    int n = snprintf(out, size, "%s %s %s", day, date, clock);
    // snprintf answers the untruncated length, so the count is clamped to what fits in `out`.
    return n < size ? n : size - 1;
}
