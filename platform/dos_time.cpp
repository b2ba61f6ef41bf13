// The DOS runtime's time and ctime.
#include "platform/dos_time.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

dos_time_t dos_time(dos_time_t *t)
{
    auto now = static_cast<dos_time_t>(::time(nullptr));
    if (t)
        *t = now;
    return now;
}

const char *dos_ctime(const dos_time_t *t)
{
    static const char days[] = "SunMonTueWedThuFriSat";
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    static char text[64];
    time_t when = *t;
    struct tm tm;
    // Without TZ the runtime knows no zone: times are shown as stored.
    if (getenv("TZ")) {
        tzset();
        localtime_r(&when, &tm);
    }
    else
        gmtime_r(&when, &tm);
    snprintf(text, sizeof text, "%.3s %.3s%3d %02d:%02d:%02d %d\n", days + 3 * tm.tm_wday,
             months + 3 * tm.tm_mon, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
             tm.tm_year + 1900);
    return text;
}
