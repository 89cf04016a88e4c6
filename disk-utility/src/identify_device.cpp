// The identify data report: a summary, or every field of the 512-byte ATA
// IDENTIFY DEVICE data, and its bytes one per line.
#include <cstdlib>
#include <cstring>

#include "health.h"
#include "reports/reports.h"
#include "secure_disk.h"

#include "platform/diskio.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/output.h"

namespace {

constexpr DWORD kIdentifySize = 512;
constexpr DWORD kTextBufferSize = 100;

enum class Field : uint8_t { Word, Low, High, Dword, Text, MaxLba };

struct IdentifyField {
    const WCHAR* format;
    uint8_t word;
    Field kind;
    uint8_t textBytes;  // Text: bytes converted from `word` on
};

// In the order the report prints them.
const IdentifyField kFields[] = {
    {u"  GeneralConfiguration: %d\n", 0, Field::Word, 0},
    {u"  NumberOfCylinders: %d\n", 1, Field::Word, 0},
    {u"  NumberOfHeads: %d\n", 3, Field::Word, 0},
    {u"  UnformattedBytesPerTrack: %d\n", 4, Field::Word, 0},
    {u"  UnformattedBytesPerSector: %d\n", 5, Field::Word, 0},
    {u"  SectorsPerTrack: %d\n", 6, Field::Word, 0},
    {u"  SerialNumber: %S\n", 10, Field::Text, 20},
    {u"  BufferType: %d\n", 20, Field::Word, 0},
    {u"  BufferSectorSize: %d\r\n", 21, Field::Word, 0},
    {u"  FirmwareRevision: %S\r\n", 23, Field::Text, 8},
    {u"  ModelNumber: %S\r\n", 27, Field::Text, 40},
    {u"  MaximumBlockTransfer: %d\n", 47, Field::Low, 0},
    {u"  VendorUnique2: %d\n", 47, Field::High, 0},
    {u"  DoubleWordIo: %d\n", 48, Field::Word, 0},
    {u"  Capabilities: %d\n", 49, Field::Word, 0},
    {u"  Capabilities2: %d\n", 50, Field::Word, 0},
    {u"  VendorUnique3: %d\n", 51, Field::Low, 0},
    {u"  PioCycleTimingMode: %d\n", 51, Field::High, 0},
    {u"  VendorUnique4: %d\n", 52, Field::Low, 0},
    {u"  DmaCycleTimingMode: %d\n", 52, Field::High, 0},
    {u"  TranslationFieldsValid: %d\n", 53, Field::Word, 0},
    {u"  NumberOfCurrentCylinders: %d\n", 54, Field::Word, 0},
    {u"  NumberOfCurrentHeads: %d\n", 55, Field::Word, 0},
    {u"  CurrentSectorsPerTrack: %d\n", 56, Field::Word, 0},
    {u"  CurrentSectorCapacity: %lld\n", 57, Field::Dword, 0},
    {u"  MultiSectorCount: %d\n", 59, Field::Low, 0},
    {u"  MultiSectorSettingValid: %d\n", 59, Field::High, 0},
    {u"  TotalUserAddressableSectors: %lld\n", 60, Field::Dword, 0},
    {u"  SingleDmaModesSupported: %d\n", 62, Field::Low, 0},
    {u"  SingleDmaTransferActive: %d\n", 62, Field::High, 0},
    {u"  MultiDmaModesSupported: %d\n", 63, Field::Low, 0},
    {u"  MultiDmaTransferActive: %d\n", 63, Field::High, 0},
    {u"  AdvancedPIOxferreserved: %d\n", 64, Field::Low, 0},
    {u"  AdvancedPIOxfer: %d\n", 64, Field::High, 0},
    {u"  MinimumMultiwordDMATime: %d\n", 65, Field::Word, 0},
    {u"  ManuRecomendedDMATime: %d\n", 66, Field::Word, 0},
    {u"  MinimumPIOxferTimeWOFlow: %d\n", 67, Field::Word, 0},
    {u"  MinimumPIOxferTimeIORDYFlow: %d\n", 68, Field::Word, 0},
    {u"  TypicalProcTimeForOverlay: %d\n", 71, Field::Word, 0},
    {u"  TypicalRelTimeForOverlay: %d\n", 72, Field::Word, 0},
    {u"  MajorRevisionNumber: %d\n", 73, Field::Word, 0},
    {u"  MinorRevisionNumber: %d\n", 74, Field::Word, 0},
    {u"  QueueDepth: %d\n", 75, Field::Word, 0},
    {u"  SerialATACapabilities: %d\n", 76, Field::Word, 0},
    {u"  ReservedSerialATA: %d\n", 77, Field::Word, 0},
    {u"  SATAFeaturesSupported: %d\n", 78, Field::Word, 0},
    {u"  SATAFeaturesEnabled: %d\n", 79, Field::Word, 0},
    {u"  MajorVersionNumber: %d\n", 80, Field::Word, 0},
    {u"  MinorVersionNumber: %d\n", 81, Field::Word, 0},
    {u"  CommandSetSupported1: %d\n", 82, Field::Word, 0},
    {u"  CommandSetSupported2: %d\n", 83, Field::Word, 0},
    {u"  CommandSetFeaturesSupported: %d\n", 84, Field::Word, 0},
    {u"  CommandSetFeatureEnabled1: %d\n", 85, Field::Word, 0},
    {u"  CommandSetFeatureEnabled2: %d\n", 86, Field::Word, 0},
    {u"  CommandSetFeatureDefault: %d\n", 87, Field::Word, 0},
    {u"  UltraDMASupport: %d\n", 88, Field::Low, 0},
    {u"  UltraDMAActive: %d\n", 88, Field::High, 0},
    {u"  TimeRequiredForSecurityErase: %d\n", 89, Field::Word, 0},
    {u"  TimeReuiregForEnhancedSecurtity: %d\n", 90, Field::Word, 0},
    {u"  CurrentAdvancePowerMng: %d\n", 91, Field::Word, 0},
    {u"  MasterPasswordRevisionCode: %d\n", 92, Field::Word, 0},
    {u"  HardwareResetResult: %d\n", 93, Field::Word, 0},
    {u"  CurrentAcousticManagement: %d\n", 94, Field::Low, 0},
    {u"  VendorAcousticManagement: %d\n", 94, Field::High, 0},
    {u"  lMaxLBAAddress[0]: %lld\n", 100, Field::Dword, 0},
    {u"  lMaxLBAAddress[1]: %lld\n", 102, Field::Dword, 0},
    // The whole 48-bit address, as the floating-point value the line expects.
    {u"  dMaxLBAAddress: %f\n", 100, Field::MaxLba, 0},
    {u"  StreamingTrasferTimePIO: %d\n", 104, Field::Word, 0},
    {u"  reserved_105: %d\n", 105, Field::Word, 0},
    {u"  PhysicalLogicalSectorSize: %d\n", 106, Field::Word, 0},
    {u"  InterseekDelay7779: %d\n", 107, Field::Word, 0},
    // These three are converted like the texts and printed as text.
    {u"  WorldWideName: %S\n", 108, Field::Text, 4},
    {u"  Reserved128bitName: %S\n", 112, Field::Text, 4},
    {u"  ReservedTechinicalReport: %d\n", 116, Field::Word, 0},
    {u"  LogicalSectorSize[0]: %d\n", 117, Field::Word, 0},
    {u"  LogicalSectorSize[1]: %d\n", 118, Field::Word, 0},
    {u"  SupportedSettings82_82: %d\n", 119, Field::Word, 0},
    {u"  CommandSet_85_87: %d\n", 120, Field::Word, 0},
    {u"  SecurityStatus: %d\n", 128, Field::Low, 0},
    {u"  securityLevel: %d\n", 128, Field::High, 0},
    {u"  setFeatureOption: %d\n", 129, Field::Word, 0},
    {u"  vendor_specific_NumDefects: %d\n", 130, Field::Word, 0},
    {u"  initialPowerMode: %d\n", 131, Field::Word, 0},
    {u"  vendor_specific_DriveTrustSupport: %d\n", 150, Field::Word, 0},
    {u"  fips140Cert: %d\n", 159, Field::Word, 0},
    {u"  CFAPowerMode1: %d\n", 160, Field::Word, 0},
    {u"  CurrentMediaSerialNum: %S\n", 176, Field::Text, 30},
    {u"  nominalMediaRotationRate: %d\n", 217, Field::Word, 0},
    {u"  fullDiscEncryption: %d\n", 243, Field::Word, 0},
    {u"  IntegrityWord: %d\n", 255, Field::Word, 0},
};

DWORD WordAt(const BYTE* data, DWORD w) {
    return static_cast<DWORD>(data[2 * w] | (data[2 * w + 1] << 8));
}
DWORD DwordAt(const BYTE* data, DWORD w) { return WordAt(data, w) | (WordAt(data, w + 1) << 16); }
unsigned long long MaxLba(const BYTE* data) {
    return static_cast<unsigned long long>(DwordAt(data, 100)) |
           (static_cast<unsigned long long>(DwordAt(data, 102)) << 32);
}

void PrintFields(const BYTE* data) {
    char text[kTextBufferSize];
    for (const IdentifyField& f : kFields) {
        switch (f.kind) {
            case Field::Word:
                wprintf(f.format, WordAt(data, f.word));
                break;
            case Field::Low:
                wprintf(f.format, data[2 * f.word]);
                break;
            case Field::High:
                wprintf(f.format, data[2 * f.word + 1]);
                break;
            case Field::Dword:
                wprintf(f.format, static_cast<long long>(DwordAt(data, f.word)));
                break;
            case Field::MaxLba:
                wprintf(f.format, static_cast<double>(MaxLba(data)));
                break;
            case Field::Text:
                SwapIdentifyString(data + 2 * f.word, text, f.textBytes, true);
                wprintf(f.format, text);
                break;
        }
    }
}

}  // namespace

void PrintBytesByOffset(const BYTE* data, DWORD count) {
    for (DWORD i = 0; i < count; ++i) wprintf(u"Offset %03d --- %02X \r\n", i, data[i]);
    wprintf(u"\n");
}

int32_t IdentifyDevice(LPCWSTR deviceName, bool full, bool raw) {
    HANDLE h = OpenDeviceByName(deviceName);
    if (h == INVALID_HANDLE_VALUE) {
        wprintf(u"%s Failed to open %s: %d", u"IdentifyDevice", deviceName, GetLastError());
        return 0;
    }
    BYTE data[kIdentifySize];
    std::memset(data, 0, sizeof data);
    DWORD returned = 0;
    if (!DeviceIoControl(h, IOCTL_DISK_IDENTIFY, nullptr, 0, data, sizeof data, &returned,
                         nullptr)) {
        wprintf(u"Get Identify data call failed\r\n");
        CloseHandle(h);
        return 0;
    }
    char* firmware = static_cast<char*>(malloc(kTextBufferSize));
    char* model = static_cast<char*>(malloc(kTextBufferSize));
    char* serial = static_cast<char*>(malloc(kTextBufferSize));
    if (!firmware || !model || !serial) {
        wprintf(u"Failed to get memory for identify data\r\n");
        free(firmware);
        free(model);
        free(serial);
        CloseHandle(h);
        return 0;
    }
    SwapIdentifyString(data + 2 * 23, firmware, 8, true);
    SwapIdentifyString(data + 2 * 27, model, 40, true);
    SwapIdentifyString(data + 2 * 10, serial, 20, true);
    if (!full) {
        wprintf(
            u"Disk Information: \r\n  SerialNumber: %S\r\n  ModelNumber: %S\r\n  FWVersion: "
            u"%S\r\n",
            serial, model, firmware);
        wprintf(u"  Total Sectors: %lld\n", MaxLba(data));
    } else {
        if (raw) PrintBytesByOffset(data, kIdentifySize);
        wprintf(u"Disk Information: \r\n");
        PrintFields(data);
    }
    CloseHandle(h);
    free(firmware);
    free(model);
    free(serial);
    return 1;
}
