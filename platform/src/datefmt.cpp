// Date pictures in the device's one locale.
#include "platform/datefmt.h"

#include <string>

#include "platform/clock.h"
#include "platform/device.h"
#include "platform/errors.h"

namespace {

const char* const kDays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                             "Thursday", "Friday", "Saturday"};
const char* const kMonths[] = {"January",   "February", "March",    "April",
                               "May",       "June",     "July",     "August",
                               "September", "October",  "November", "December"};

void Append(std::u16string& out, const std::string& text) {
    for (char c : text) out.push_back(static_cast<char16_t>(c));
}
// Pads with zeros on the left but does not shorten: 7 with two digits gives "07", 123 stays "123".
std::string Number(unsigned v, int digits) {
    std::string s = std::to_string(v);
    while (static_cast<int>(s.size()) < digits) s.insert(s.begin(), '0');
    return s;
}

}  // namespace

int GetDateFormatW(LCID, DWORD, const SYSTEMTIME* date, LPCWSTR picture, LPWSTR out, int size) {
    DWORD err = 0;
    // This check comes before the arguments are looked at, so an error it supplies wins over a bad
    // parameter.
    if (plat::CheckFault(u"kernel", "GetDateFormat", &err)) {
        SetLastError(err);
        return 0;
    }
    if (picture == nullptr || size < 0 || (size > 0 && out == nullptr)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    SYSTEMTIME st;
    if (date)
        st = *date;
    else
        GetLocalTime(&st);
    // The month and weekday index the name tables below, so they must be in range here. The day
    // and year are only printed as numbers.
    if (st.wMonth < 1 || st.wMonth > 12 || st.wDayOfWeek > 6) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::u16string text;
    for (const WCHAR* p = picture; *p;) {
        WCHAR c = *p;
        // Quoted text is copied literally, and a doubled quote inside it yields one quote:
        // 'o''clock' gives o'clock. A quote left open runs to the end of the picture.
        if (c == u'\'') {
            ++p;
            while (*p) {
                if (*p == u'\'') {
                    if (p[1] != u'\'') break;
                    ++p;
                }
                text.push_back(*p++);
            }
            if (*p) ++p;
            continue;
        }
        // The length of a run of one letter picks its form. For Friday 5 July, "dddd, MMMM d"
        // gives "Friday, July 5" and "ddd dd" gives "Fri 05".
        int run = 0;
        while (p[run] == c) ++run;
        if (c == u'd') {
            if (run == 1)
                Append(text, Number(st.wDay, 1));
            else if (run == 2)
                Append(text, Number(st.wDay, 2));
            else if (run == 3)
                Append(text, std::string(kDays[st.wDayOfWeek]).substr(0, 3));
            else
                Append(text, kDays[st.wDayOfWeek]);
        } else if (c == u'M') {
            if (run == 1)
                Append(text, Number(st.wMonth, 1));
            else if (run == 2)
                Append(text, Number(st.wMonth, 2));
            else if (run == 3)
                Append(text, std::string(kMonths[st.wMonth - 1]).substr(0, 3));
            else
                Append(text, kMonths[st.wMonth - 1]);
        } else if (c == u'y') {
            // For 2005, "y" gives "5", "yy" gives "05" and three or more give "2005".
            if (run <= 2)
                Append(text, Number(st.wYear % 100, run));
            else
                Append(text, Number(st.wYear, 4));
        } else {
            text.append(static_cast<size_t>(run), c);
        }
        p += run;
    }
    // The count includes the terminating zero. Size 0 only asks for it, and a buffer that is too
    // small is left untouched.
    int need = static_cast<int>(text.size()) + 1;
    if (size == 0) return need;
    if (size < need) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    for (size_t i = 0; i < text.size(); ++i) out[i] = text[i];
    out[text.size()] = 0;
    return need;
}
