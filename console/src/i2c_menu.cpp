// The I2C test: the test driver's built-in tests and two raw bytes read and
// written through it.
#include <cstdlib>

#include "console_io.h"
#include "device_access.h"
#include "menus.h"

int i2cMenu() {
    const char name[] = "/tmp/i2c0";
    const int32_t h = openDevice(name, OPEN_READ_WRITE);
    if (h == -1) {
        consolePrint("Couldnt open %s\n", name);
        return 0;
    }
    int32_t choice = 0;
    for (;;) {
        consolePrint(
            "\nI2C Menu:\n0  - Ioctl Test\n1  - Test Error Conditions\n2  - Test ReadByte and "
            "WriteByte\n3  - Test ReadBuffer and WriteBuffer: Pattern 1(0-31)\n4  - Test "
            "ReadBuffer and WriteBuffer: Pattern 2(99-68)\n5  - read() 2 bytes\n6  - write() 2 "
            "bytes (0xF00D)\n7  - write() 2 bytes (0xCAFE)\n99 - return\n");
        promptDecimal("\nEnter choice -> ", &choice);
        if (choice >= 0 && choice <= 4) {
            ioctlCopyBuf(h, static_cast<uint32_t>(choice), nullptr, 0);
        } else if (choice == 5) {
            auto* bytes = static_cast<unsigned char*>(calloc(3, 1));
            if (!bytes) continue;
            readHandle(h, bytes, 2);
            bytes[2] = 0;
            // The buffer's address as a 32-bit number and the bytes unsigned.
            consolePrint("First 4 bytes of EEPROM 0x%X=%02X:%02X\n",
                         static_cast<uint32_t>(reinterpret_cast<uintptr_t>(bytes)), bytes[0],
                         bytes[1]);
            free(bytes);
        } else if (choice == 6 || choice == 7) {
            auto* bytes = static_cast<unsigned char*>(malloc(2));
            if (!bytes) continue;
            bytes[0] = choice == 6 ? 0xF0 : 0xCA;
            bytes[1] = choice == 6 ? 0x0D : 0xFE;
            writeHandle(h, bytes, 2);
            free(bytes);
        } else if (choice == 99) {
            closeHandle(h);
            return 1;
        } else {
            consolePrint("invalid value\n");
        }
    }
}
