// The SMART value report: one line per known attribute id.
#include "reports.h"

#include <cstring>

#include "platform/output.h"

const SmartValuesStyle kDiskUtilitySmartStyle = {
    u"\r\n  S.M.A.R.T. Health Information\r\n",
    u"(Obsolete) Current HDD Temp = %dc, Worst Temp = %dc\r\n",
    u"Current HDD Temp = %dc, Worst Temp = %dc\r\n",
    false,
};
const SmartValuesStyle kSecureStorageSmartStyle = {
    nullptr,
    u"Current HDD Temp = %dc, Worst Temp = %dc\r\n",
    u"Current HDD Temp = %d c\r\n",
    true,
};

SmartAttribute SmartEntry(const BYTE* page, DWORD index) {
    const BYTE* e = page + 2 + index * kSmartEntrySize;
    SmartAttribute a;
    a.id = e[0];
    a.flags = static_cast<uint16_t>(e[1] | (e[2] << 8));
    a.current = e[3];
    a.worst = e[4];
    std::memcpy(a.raw, e + 5, 6);
    a.threshold = e[11];
    return a;
}

uint64_t SmartRaw(const SmartAttribute& a, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | a.raw[i];
    return v;
}

uint32_t SmartRawPair(const SmartAttribute& a, int firstByte) {
    return static_cast<uint32_t>(a.raw[firstByte] | (a.raw[firstByte + 1] << 8));
}

void PrintSmartValueLines(const BYTE* page, const SmartValuesStyle& style) {
    if (style.heading) wprintf(style.heading);
    bool essentials = false;
    for (DWORD i = 0; i < kSmartEntries; ++i) {
        const SmartAttribute a = SmartEntry(page, i);
        const int raw16 = static_cast<int>(SmartRaw(a, 2));
        const int raw32 = static_cast<int>(SmartRaw(a, 4));
        const long long raw48 = static_cast<long long>(SmartRaw(a, 6));
        switch (a.id) {
            case 9:
                wprintf(u"Power on hours = %d\r\n", raw16);
                break;
            case 10:
                wprintf(u"Spin Retry Count = %d\r\n", raw16);
                break;
            case 12:
                wprintf(u"Power on/off cycles = %d\r\n", raw32);
                break;
            case 168:
                wprintf(u"SATA Phy Error Count = %d\r\n", raw32);
                break;
            case 170:
                wprintf(u"Early Bad Blocks = %d, Later Bad Blocks = %d\r\n", SmartRawPair(a, 0),
                        SmartRawPair(a, 4));
                break;
            case 171:
                wprintf(u"Program Erase Count = %d\r\n", raw16);
                break;
            case 172:
                wprintf(u"Erase Fail Count = %d\r\n", raw16);
                break;
            case 173:
                wprintf(u"-- QZ    - Min WL = %d, Max WL = %d, Avg WL =%d\r\n", SmartRawPair(a, 0),
                        SmartRawPair(a, 2), SmartRawPair(a, 4));
                wprintf(u"-- SMART - Max Erase Count = %d, Average Erase Count = %d\r\n",
                        SmartRawPair(a, 0), SmartRawPair(a, 2));
                break;
            case 175:
                wprintf(u"Extended Self-Test Time = %d\r\n", raw32);
                break;
            case 182:
                wprintf(u"Non-OP Shock Sensor = %d\r\n", raw16);
                break;
            case 186:
                wprintf(u"OP Vibration Errors = %d,Seek Errors = %d\r\n", SmartRawPair(a, 0),
                        SmartRawPair(a, 2));
                break;
            case 190:
                wprintf(style.temperature190, raw16, static_cast<int>(a.worst));
                break;
            case 191:
                wprintf(u"OP Shock Sensor = %d\r\n", raw16);
                break;
            case 192:
                wprintf(u"Total number of emergency retracts = %d, Max (20,000)\r\n", raw16);
                break;
            case 193:
                wprintf(u"Load/Unloads = %d, Max (600,000)\r\n", raw32);
                break;
            case 194:
                wprintf(style.temperature194, raw16, static_cast<int>(a.worst));
                break;
            case 202:
                wprintf(u"Life Used      = %%%d\r\n", raw16);
                break;
            case 230:
                wprintf(u"Total write/erase count = %d\r\n", raw32);
                break;
            case 231:
                wprintf(u"Life Remaining = %%%d\r\n", raw16);
                break;
            case 232:
                wprintf(u"Available reserve space = %d\r\n", raw32);
                break;
            case 234:
                wprintf(u"-- Write/erase cycles for binary cache blocks = %d\r\n", raw32);
                wprintf(u"-- SMART Flash Sectors Read = %lld\r\n", raw48);
                break;
            case 235:
                wprintf(u"Flash Sectors Written = %lld\r\n", raw48);
                break;
            case 240:
                wprintf(u"Attribute 0xF0 = %lld\r\n", raw48);
                break;
            case 241:
                wprintf(u"Host Sectors Written = %lld\r\n", raw48);
                break;
            case 242:
                wprintf(u"Host Sectors Read = %lld\r\n", raw48);
                break;
            default:
                break;
        }
        if (a.id == 9 || a.id == 12 || a.id == 192 || a.id == 193) essentials = true;
    }
    if (style.reportMissing && !essentials) wprintf(u"   Missing S.M.A.R.T. data\r\n");
}
