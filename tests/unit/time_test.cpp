// Date and time functions: the YmdHms parser, the calendar arithmetic, the
// TimeWait target and the waits ending early on cancel.
#include "builtin_call.h"
#include "datetime.h"
#include "fixture.h"
#include "platform.h"
#include "msgids.h"
#include <string>
#include <thread>

// Tests the date and time workers of family_time and the datetime.h helpers behind them. The
// parser ParseYMDHMS is checked per mode, with two-digit-year expansion. Day numbers and their
// inverse are checked over years 0 to 9999. The add, subtract and diff workers are checked with
// month clamping and borrowing. The suite also covers the four-digit-year switch, the clock and
// formatting readers, how TimeWait picks its target and compares it with now, and early return of
// long waits on cancel. Table rows compare the text a worker returns, or "error N" built from its
// status, so every expected failure is tied to its exact code.
extern const BuiltinFamily family_time;

namespace {

// Adds call(), which turns one worker run into a single comparable string.
class TimeTest : public EngineTest {
protected:
    // Runs a worker with text arguments; answers its text result, or
    // "error N".
    std::string call(const char* name, std::initializer_list<const char*> args)
    {
        BuiltinCall c(ctx, family_time, name);
        for (const char* a : args)
            c.text(a);
        // A nonzero status wins over any result, so the tables compare error codes directly.
        if (int code = c.run())
            return "error " + std::to_string(code);
        // Text results pass through unchanged; any other type is read as an integer, which is how
        // the day-count, second-count and julian-day workers answer.
        if (c.result().type & VT_KSTR)
            return c.result_text();
        return std::to_string(c.result_int());
    }
};

// One parser row: the text, the mode, the expand flag (1 turns two-digit years into full ones),
// whether the text is accepted, and the six fields expected when it is.
struct ParseCase {
    const char* text;
    int32_t mode;
    int32_t expand;
    bool valid;
    YmdHms fields;  // checked when valid
};

TEST(TimeParse, ValidationTable)
{
    // Two-digit years expand to 1950..1999 from 50..99 and to 2000..2049 from 00..49, so "50"
    // gives 1950 and "49" gives 2049. A year written with four digits, even "0024", is kept. 1900
    // is no leap year but 2000 is. YMD_SHAPE checks only the form: three to six fields, no empty
    // field, no space or sign, each value within 32 bits. It checks no ranges, so "0:0:86400"
    // passes. YMD_HOUR24 reads 24:00:00 as hour 0 of the same day, and YMD_TIME checks only the
    // time part.
    const ParseCase cases[] = {
        {"2024:02:29", YMD_DATETIME, 1, true, {2024, 2, 29, 0, 0, 0}},
        {"2023:02:29", YMD_DATETIME, 1, false, {}},
        {"2000:02:29", YMD_DATETIME, 0, true, {2000, 2, 29, 0, 0, 0}},
        {"1900:02:29", YMD_DATETIME, 0, false, {}},
        {"24:01:01:00:00:00", YMD_DATETIME, 1, true, {2024, 1, 1, 0, 0, 0}},
        {"50:01:01:00:00:00", YMD_DATETIME, 1, true, {1950, 1, 1, 0, 0, 0}},
        {"49:12:31:00:00:00", YMD_DATETIME, 1, true, {2049, 12, 31, 0, 0, 0}},
        {"0024:01:01", YMD_DATETIME, 1, true, {24, 1, 1, 0, 0, 0}},  // four digits stay
        {"23:02:29", YMD_DATETIME, 1, false, {}},  // 2023: expanded before the day check
        {"24:02:29", YMD_DATETIME, 0, true, {24, 2, 29, 0, 0, 0}},
        {"10000:01:01", YMD_DATETIME, 1, false, {}},
        {"2024:1:5:3:4:5", YMD_DATETIME, 1, true, {2024, 1, 5, 3, 4, 5}},
        {"2024-01-05", YMD_DATETIME, 1, false, {}},
        {"2024:01:05:12:00", YMD_DATETIME, 1, false, {}},
        {"2024:01", YMD_SHAPE, 0, false, {}},
        {"1:2:3:4:5:6:7", YMD_SHAPE, 0, false, {}},
        {"2024::05", YMD_SHAPE, 0, false, {}},
        {" 2024:01:05", YMD_SHAPE, 0, false, {}},
        {"+2024:01:05", YMD_SHAPE, 0, false, {}},
        {"", YMD_SHAPE, 0, false, {}},
        {"99999999999:1:1", YMD_SHAPE, 0, false, {}},  // beyond 32 bits
        {"0:0:86400", YMD_SHAPE, 0, true, {0, 0, 86400, 0, 0, 0}},
        {"2024:13:01", YMD_DATETIME, 1, false, {}},
        {"2024:00:01", YMD_DATETIME, 1, false, {}},
        {"2024:04:31", YMD_DATETIME, 1, false, {}},
        {"2024:01:00", YMD_DATETIME, 1, false, {}},
        {"2024:01:01:23:59:59", YMD_DATETIME, 1, true, {2024, 1, 1, 23, 59, 59}},
        {"2024:01:01:24:00:00", YMD_DATETIME, 1, false, {}},
        {"2024:01:01:24:00:00", YMD_HOUR24, 1, true, {2024, 1, 1, 0, 0, 0}},
        {"2024:01:01:10:60:00", YMD_DATETIME, 1, false, {}},
        {"2024:01:01:10:00:60", YMD_DATETIME, 1, false, {}},
        {"0:0:0:23:59:59", YMD_TIME, 0, true, {0, 0, 0, 23, 59, 59}},
        {"0:0:0:24:00:00", YMD_TIME, 0, false, {}},
        {"0:99:0:12:00:00", YMD_TIME, 0, true, {0, 99, 0, 12, 0, 0}},  // date not checked
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " mode " + std::to_string(c.mode));
        // Fields are pre-filled with -1, so a field the parser leaves unwritten shows up as a
        // mismatch.
        int32_t fields[6] = {-1, -1, -1, -1, -1, -1};
        int32_t valid = ParseYMDHMS(c.text, fields, c.mode, c.expand);
        ASSERT_EQ(valid, c.valid ? 1 : 0);
        if (c.valid) {
            const int32_t want[6] = {c.fields.year, c.fields.month, c.fields.day,
                                     c.fields.hour, c.fields.minute, c.fields.second};
            for (int i = 0; i < 6; i++)
                EXPECT_EQ(fields[i], want[i]) << "field " << i;
        }
    }
}

TEST(TimeCalendar, DayNumbersRoundTrip)
{
    // Years 0..1999 hold 500 multiples of 4, less 20 of 100, plus 5 of 400, which makes 485 leap
    // years (year 0 included). 2000 × 365 + 485 = 730485 days lie before 2000:01:01, and counting
    // 0000:01:01 as day 1 gives 730486.
    EXPECT_EQ(time_day_number(2000, 1, 1), 730486);
    EXPECT_EQ(time_day_number(0, 1, 1), 1);
    // Every day number maps to a real date, and consecutive numbers to
    // consecutive dates.
    YmdHms prev;
    time_from_day_number(1, &prev);
    // Walks every day up to 9999:12:31. Each step checks the round trip and that the date follows
    // the previous one by a day, a month end or a year end.
    for (int64_t n = 2; n <= time_day_number(9999, 12, 31); n++) {
        YmdHms t;
        time_from_day_number(n, &t);
        ASSERT_EQ(time_day_number(t.year, t.month, t.day), n);
        bool next_day = t.year == prev.year && t.month == prev.month && t.day == prev.day + 1;
        bool next_month = t.year == prev.year && t.month == prev.month + 1 && t.day == 1 &&
                          prev.day == time_month_length(prev.year, prev.month);
        bool next_year = t.year == prev.year + 1 && t.month == 1 && t.day == 1 &&
                         prev.month == 12 && prev.day == 31;
        ASSERT_TRUE(next_day || next_month || next_year) << "day " << n;
        prev = t;
    }
}

TEST_F(TimeTest, JulianDays)
{
    // A 24:00:00 time still names the same day, and "00" expands to 2000, so all three calls give
    // 730486.
    EXPECT_EQ(call("timejulianday", {"2000:01:01"}), "730486");
    EXPECT_EQ(call("timejulianday", {"2000:01:01:24:00:00"}), "730486");
    EXPECT_EQ(call("timejulianday", {"00:01:01"}), "730486");
    EXPECT_EQ(call("timejulianday", {"2000:02:30"}), "error 1020");

    // Numbers below 1 are refused, and so are numbers above 3652425, which is 9999:12:31. 730486 +
    // 59 lands on 2000:02:29: 31 days of January plus 28 lead to the leap day.
    struct {
        int32_t number;
        const char* want;
    } back[] = {
        {730486, "2000:01:01:00:00:00"},
        {1, "0000:01:01:00:00:00"},
        {730486 + 59, "2000:02:29:00:00:00"},
        {0, "error 1461"},
        {-3, "error 1461"},
        {3652425, "9999:12:31:00:00:00"},
        {3652426, "error 1461"},  // would need five digits
    };
    for (const auto& b : back) {
        BuiltinCall c(ctx, family_time, "timejultoymd");
        c.integer(b.number);
        int code = c.run();
        EXPECT_EQ(code ? "error " + std::to_string(code) : c.result_text(), b.want) << b.number;
    }
}

struct ArithCase {
    const char* fn;
    const char* a;
    const char* b;
    const char* want;
};

TEST_F(TimeTest, ArithmeticTable)
{
    // Adding months keeps the day but clamps it to the target month, so 01:31 plus one month is
    // 02:29 in 2024 and 02:28 in 2023. Seconds, minutes and hours carry upward freely: 25 h 61 min
    // 61 s from midnight is 1 day and 02:02:01. The add worker refuses a negative field, a result
    // past 9999, and 2147483647 as a day or month count, while the same number of seconds fits.
    // Subtraction clamps the same way, so 05:31 minus a month is 04:30. timediff answers first
    // minus second as years, months, days and time, and errors when the first date is earlier. The
    // day count gives -1 for 1999:12:31:23:00:00 against 2000:01:01, so the 23 hours do not bring
    // it toward zero. The second count refuses one day beyond 22000 days, in either order.
    const ArithCase cases[] = {
        {"timeadd", "2024:01:31:00:00:00", "00:01:00:00:00:00", "2024:02:29:00:00:00"},
        {"timeadd", "2023:01:31", "00:01:00", "2023:02:28:00:00:00"},
        {"timeadd", "2024:03:10:08:00:00", "00:00:00:00:00:86400", "2024:03:11:08:00:00"},
        {"timeadd", "2023:12:31:23:59:59", "0:0:0:0:0:1", "2024:01:01:00:00:00"},
        {"timeadd", "2024:01:01:00:00:00", "0:0:0:25:61:61", "2024:01:02:02:02:01"},
        {"timeadd", "2024:11:15", "0:14:0", "2026:01:15:00:00:00"},
        {"timeadd", "2024:01:31", "0:1:1", "2024:03:01:00:00:00"},
        {"timeadd", "2024:01:01", "0:0:366", "2025:01:01:00:00:00"},
        {"timeadd", "24:01:01", "1:0:0", "2025:01:01:00:00:00"},
        {"timeadd", "2023:02:29", "0:0:1", "error 1019"},
        {"timeadd", "2024:01:01", "0:0:-1", "error 1019"},
        {"timeadd", "9999:12:31", "0:0:1", "error 1019"},
        // 2^31 - 1 seconds after 1970 is 2038:01:19:03:14:07; 2024 to 2092
        // holds the same 17 leap days.
        {"timeadd", "2024:01:01", "0:0:0:0:0:2147483647", "2092:01:19:03:14:07"},
        {"timeadd", "2024:01:01", "0:0:2147483647", "error 1019"},
        {"timeadd", "2024:01:01", "0:2147483647:0", "error 1019"},
        {"timesubtract", "2024:03:01:00:00:00", "00:00:01:00:00:00", "2024:02:29:00:00:00"},
        {"timesubtract", "2024:03:31", "0:1:0", "2024:02:29:00:00:00"},
        {"timesubtract", "2024:05:31", "0:1:0", "2024:04:30:00:00:00"},
        {"timesubtract", "2024:01:01:00:00:00", "0:0:0:0:0:1", "2023:12:31:23:59:59"},
        {"timesubtract", "2024:01:01:00:00:00", "0:0:0:0:0:86400", "2023:12:31:00:00:00"},
        {"timesubtract", "2024:01:15", "0:13:0", "2022:12:15:00:00:00"},
        {"timesubtract", "0000:01:01", "0:0:1", "error 1462"},
        {"timesubtract", "2024:02:30", "0:0:1", "error 1462"},
        {"timediff", "2024:03:05:00:00:00", "2024:02:10:00:00:00", "0000:00:24:00:00:00"},
        {"timediff", "2024:01:05", "2023:12:10", "0000:00:26:00:00:00"},
        {"timediff", "2024:01:10", "2023:12:05", "0000:01:05:00:00:00"},
        {"timediff", "2024:01:01:00:00:00", "2023:12:31:23:59:59", "0000:00:00:00:00:01"},
        {"timediff", "2025:06:15:12:00:00", "2024:06:15:12:00:00", "0001:00:00:00:00:00"},
        {"timediff", "2024:03:01", "2024:01:31", "0000:01:01:00:00:00"},
        {"timediff", "2024:01:01", "2024:01:02", "error 1462"},
        {"timediff", "2024:01:01", "bad", "error 1462"},
        {"timediffdays", "2000:01:01", "1999:12:31", "1"},
        {"timediffdays", "1999:12:31:23:00:00", "2000:01:01", "-1"},
        {"timediffdays", "2000:01:01", "1999:02:29", "error 1017"},
        {"timediffsecs", "2000:01:02:00:00:00", "2000:01:01:00:00:00", "86400"},
        {"timediffsecs", "2000:01:01:00:00:00", "2000:01:01:01:01:01", "-3661"},
        // 22,000 days after 2000:01:01 is 2060:03:26.
        {"timediffdays", "2060:03:26", "2000:01:01", "22000"},
        {"timediffsecs", "2060:03:26:00:00:00", "2000:01:01:00:00:00", "1900800000"},
        {"timediffsecs", "2000:01:01:00:00:00", "2060:03:26:00:00:00", "-1900800000"},
        {"timediffsecs", "2060:03:27:00:00:00", "2000:01:01:00:00:00", "error 1018"},
        {"timediffsecs", "2000:01:01:00:00:00", "2060:03:27:00:00:00", "error 1018"},
        {"timediffsecs", "2000:01:01:00:00", "2000:01:01", "error 1017"},
    };
    for (const ArithCase& c : cases)
        EXPECT_EQ(call(c.fn, {c.a, c.b}), c.want) << c.fn << "(" << c.a << ", " << c.b << ")";
}

// A negative day count borrows the month before the first date's month:
// February is 28 or 29 days by the second date's year (or that date's day
// when larger), so dates in different years must take the right year; a
// 30-day month is 31 long when the second date's day is 31, December 31.
TEST_F(TimeTest, TimeDiffBorrowsTheMonthBeforeTheFirstDate)
{
    // Trace of the first row: years 1, months 3 − 2 = 1, days 1 − 28 = −27. Borrowing 2024's
    // February of 29 days gives 2 days with 0 months, so the answer is 0001:00:02. In the row
    // marked 31 > 28, 1 − 31 borrows 31 rather than 28, which leaves 1 day and 1 month.
    const ArithCase cases[] = {
        {"timediff", "2025:03:01", "2024:02:28", "0001:00:02:00:00:00"},  // 2024: 29
        {"timediff", "2024:03:01", "2023:02:28", "0001:00:01:00:00:00"},  // 2023: 28
        {"timediff", "2024:03:10", "2023:12:20", "0000:02:18:00:00:00"},  // 2023: 28
        {"timediff", "2025:03:10", "2024:12:20", "0000:02:19:00:00:00"},  // 2024: 29
        {"timediff", "2025:03:01", "2024:01:28", "0001:01:02:00:00:00"},  // 2024: 29
        {"timediff", "2024:03:01", "2024:02:28", "0000:00:02:00:00:00"},
        {"timediff", "2023:03:01", "2023:02:28", "0000:00:01:00:00:00"},
        {"timediff", "2023:03:01", "2023:01:31", "0000:01:01:00:00:00"},  // 31 > 28
        {"timediff", "2025:03:01", "2024:01:31", "0001:01:01:00:00:00"},
        {"timediff", "2025:03:01:00:00:00", "2024:02:28:23:59:59", "0001:00:01:00:00:01"},
        {"timediff", "2024:05:01", "2024:04:30", "0000:00:01:00:00:00"},  // April: 30
        {"timediff", "2024:05:01", "2024:03:31", "0000:01:01:00:00:00"},  // April: 31
        {"timediff", "2025:01:01", "2024:12:31", "0000:00:01:00:00:00"},  // December
        {"timediff", "2025:01:01", "2023:11:30", "0001:01:02:00:00:00"},
    };
    for (const ArithCase& c : cases)
        EXPECT_EQ(call(c.fn, {c.a, c.b}), c.want) << c.fn << "(" << c.a << ", " << c.b << ")";
}

TEST_F(TimeTest, TwoDigitYearSetting)
{
    // A negative argument only reads the setting. Each call returns the value held before it, so
    // 1, 1, then 0 means the switch started on, was turned off, and is then turned back on.
    EXPECT_EQ(time_set_four_digit_year(ctx, -1), 1);  // on by default
    EXPECT_EQ(time_set_four_digit_year(ctx, 0), 1);
    // While the switch is off, results print two-digit years ("24", "00"), and timediff's year
    // field shrinks to two digits too.
    EXPECT_EQ(call("timeadd", {"2024:01:31", "0:1:0"}), "24:02:29:00:00:00");
    EXPECT_EQ(call("timediff", {"2025:01:01", "2024:01:01"}), "01:00:00:00:00:00");
    BuiltinCall c(ctx, family_time, "timejultoymd");
    c.integer(730486);
    ASSERT_EQ(c.run(), 0);
    EXPECT_EQ(c.result_text(), "00:01:01:00:00:00");
    EXPECT_EQ(time_set_four_digit_year(ctx, 1), 0);
    EXPECT_EQ(call("timeadd", {"2024:01:31", "0:1:0"}), "2024:02:29:00:00:00");
}

TEST_F(TimeTest, ClockReaders)
{
    int32_t f[6];
    // The clock's text must be a date and time that the parser accepts.
    EXPECT_TRUE(ParseYMDHMS(call("timeymdhms", {}).c_str(), f, YMD_DATETIME, 0));
    std::string exact = call("getexacttime", {});
    // The expected form is two-digit hours, minutes and seconds with a dot, such as "13:05:09.00".
    ASSERT_EQ(exact.size(), 11u) << exact;
    EXPECT_EQ(exact[2], ':');
    EXPECT_EQ(exact[5], ':');
    EXPECT_EQ(exact[8], '.');

    // 2024-02-29 was a Thursday.
    SYSTEMTIME st{2024, 2, 4, 29, 13, 5, 9, 0};
    for (bool locale : {true, false}) {
        char text[256];
        time_format_now(ctx, st, locale, text, sizeof text);
        std::string s = text;
        // Both the locale format and the fixed format must start with "Thu " and contain the day
        // 29 and the zero-padded minute 05.
        EXPECT_EQ(s.substr(0, 4), "Thu ") << s;
        EXPECT_NE(s.find("29"), std::string::npos) << s;
        EXPECT_NE(s.find("05"), std::string::npos) << s;
    }
}

TEST_F(TimeTest, WaitTargets)
{
    // The third field 3 is Wednesday. A wait for a time already passed today moves to the next
    // day, which here is the leap day 02:29.
    SYSTEMTIME now{2024, 2, 3, 28, 15, 30, 0, 0};  // 15:30:00 on 28 February 2024
    struct {
        const char* text;
        const char* want;  // target, or "error"
    } cases[] = {
        {"0:0:0:14:00:00", "2024:02:29:14:00:00"},  // passed today: tomorrow
        {"0:0:0:16:00:00", "2024:02:28:16:00:00"},
        {"0:0:0:15:30:00", "2024:02:28:15:30:00"},  // now is not yet past
        {"2024:03:01:00:00:00", "2024:03:01:00:00:00"},
        {"24:03:01:00:00:00", "2024:03:01:00:00:00"},
        {"14:00:00", "error"},
        {"0:0:0:25:00:00", "error"},
        {"2024:02:30:00:00:00", "error"},
        {"2024::01:00:00:00", "error"},
        {"0:0:0:14:00", "error"},
    };
    for (const auto& c : cases) {
        // Cleared for each row, so the refusal check sees only this row's code.
        ctx->error = 0;
        YmdHms t;
        std::string got = "error";
        if (time_wait_target(ctx, c.text, now, &t)) {
            char text[64];
            time_format(ctx, t, text);
            got = text;
        } else {
            EXPECT_EQ(ctx->error, MSG_TIMEWAIT_BAD_FORMAT);
        }
        EXPECT_EQ(got, c.want) << c.text;
    }
    // At 23:00 on 31 December, 01:00 has passed, so the next day rolls the year over to
    // 2025:01:01.
    SYSTEMTIME last{2024, 12, 2, 31, 23, 0, 0, 0};
    YmdHms t;
    ASSERT_TRUE(time_wait_target(ctx, "0:0:0:01:00:00", last, &t));
    EXPECT_EQ(t.year, 2025);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
}

TEST(TimeReached, ComparesFromYearToSecond)
{
    // time_reached compares field by field from year down to second. An equal target counts as
    // reached, and a later month outweighs an earlier day or hour.
    SYSTEMTIME now{2024, 6, 0, 15, 12, 30, 45, 0};
    struct {
        YmdHms target;
        bool reached;
    } cases[] = {
        {{2024, 6, 15, 12, 30, 45}, true},
        {{2024, 6, 15, 12, 30, 46}, false},
        {{2024, 6, 15, 12, 31, 0}, false},
        {{2024, 6, 15, 12, 29, 59}, true},
        {{2023, 12, 31, 23, 59, 59}, true},
        {{2024, 7, 1, 0, 0, 0}, false},
        {{2025, 1, 1, 0, 0, 0}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(time_reached(now, c.target), c.reached)
            << c.target.month << "/" << c.target.day << " " << c.target.hour << ":"
            << c.target.minute << ":" << c.target.second;
}

// A wait given an hour must come back as soon as the script is cancelled,
// whether the cancel comes before the call or from elsewhere during it.
class TimeCancel : public TimeTest {
protected:
    // With during false, the cancel is set before the call. With during true, a second thread sets
    // it after 100 ms, while the worker is already waiting. Either way the worker must return 0
    // long before its hour. The thread is joined before the flag is cleared, so no late write
    // leaks into the next run.
    void run_cancelled(const char* name, bool during, void (*arg)(BuiltinCall&))
    {
        SCOPED_TRACE(name);
        ctx->cancel_request = during ? 0 : 1;
        std::thread canceller;
        if (during)
            canceller = std::thread([this] {
                Sleep(100);
                ctx->cancel_request = 1;
            });
        BuiltinCall c(ctx, family_time, name);
        arg(c);
        EXPECT_EQ(c.run(), 0);
        if (canceller.joinable())
            canceller.join();
        ctx->cancel_request = 0;
    }
};

TEST_F(TimeCancel, WaitsEndEarly)
{
    // Every argument would wait far longer than the test runs unless the cancel ends it: 3600
    // seconds, -3600000 (the hour_ms form), or the start of next year.
    auto hour = [](BuiltinCall& c) { c.real(3600); };
    auto hour_ms = [](BuiltinCall& c) { c.real(-3600000); };
    auto next_year = [](BuiltinCall& c) {
        SYSTEMTIME st;
        GetLocalTime(&st);
        // Built from the local clock, so the target is always in the future.
        c.text(std::to_string(st.wYear + 1) + ":01:01:00:00:00");
    };
    for (bool during : {false, true}) {
        run_cancelled("timedelay", during, hour);
        run_cancelled("delay", during, hour);
        run_cancelled("delay", during, hour_ms);
        run_cancelled("timewait", during, next_year);
    }
    // Without waitable timers the delay runs on the clock.
    auto saved = platform.create_waitable_timer_w;
    platform.create_waitable_timer_w = nullptr;
    run_cancelled("timedelay", true, hour);
    platform.create_waitable_timer_w = saved;
}

TEST_F(TimeTest, ShortDelaysComplete)
{
    // Zero, a short positive delay and a negative one each finish and return 1.
    for (double d : {0.0, 0.05, -20.0}) {
        BuiltinCall c(ctx, family_time, "timedelay");
        c.real(d);
        EXPECT_EQ(c.run(), 0);
        EXPECT_EQ(c.result_int(), 1);
    }
}

}  // namespace
