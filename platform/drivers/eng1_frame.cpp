// Framing of the engine serial link (see eng.h).
#include <cstring>

#include "platform/eng.h"

namespace plat {

uint16_t Crc16Xmodem(const uint8_t* data, size_t length) {
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc = static_cast<uint16_t>(crc ^ (data[i] << 8));
        for (int b = 0; b < 8; ++b)
            crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
    return crc;
}

namespace {
bool NeedsEscape(uint8_t b) {
    return b == ENG_FRAME_ESCAPE || b == ENG_FRAME_START || b == ENG_FRAME_END;
}
}  // namespace

uint32_t EncodeEngineFrame(const uint8_t* packet, uint32_t length, uint8_t* frame, uint32_t size) {
    uint16_t crc = Crc16Xmodem(packet, length);
    uint32_t n = 0;
    auto put = [&](uint8_t b) {
        if (n >= size) return false;
        frame[n++] = b;
        return true;
    };
    auto putEscaped = [&](uint8_t b) {
        return NeedsEscape(b) ? put(ENG_FRAME_ESCAPE) && put(b ^ 0x20) : put(b);
    };
    if (!put(ENG_FRAME_START)) return 0;
    for (uint32_t i = 0; i < length; ++i)
        if (!putEscaped(packet[i])) return 0;
    if (!putEscaped(static_cast<uint8_t>(crc >> 8)) || !putEscaped(static_cast<uint8_t>(crc)) ||
        !put(ENG_FRAME_END))
        return 0;
    return n;
}

uint32_t DecodeEngineFrame(const uint8_t* frame, uint32_t length, uint8_t* packet, uint32_t size,
                           uint32_t* packetLength) {
    *packetLength = 0;
    if (length == 0 || frame[0] != ENG_FRAME_START) return ENG_ERROR_NO_HEADER_BYTE;
    if (length < 2 || frame[length - 1] != ENG_FRAME_END) return ENG_ERROR_NO_FOOTER_BYTE;
    // The packet and its CRC, unescaped; the CRC's two bytes are kept apart.
    uint8_t body[2 * ENG_MAX_FRAME];
    uint32_t n = 0;
    for (uint32_t i = 1; i + 1 < length; ++i) {
        uint8_t b = frame[i];
        if (b == ENG_FRAME_START || b == ENG_FRAME_END) return ENG_ERROR_UNEXPECTED_RETURN;
        if (b == ENG_FRAME_ESCAPE) {
            if (i + 2 >= length)
                return ENG_ERROR_NO_FOOTER_BYTE;  // an escape with nothing after it
            b = frame[++i] ^ 0x20;
        }
        if (n >= sizeof body) return ENG_ERROR_SEND_COUNT;
        body[n++] = b;
    }
    if (n < 3) return ENG_ERROR_UNEXPECTED_RETURN;  // a flag byte and the CRC at least
    uint32_t packetBytes = n - 2;
    uint16_t crc = static_cast<uint16_t>((body[n - 2] << 8) | body[n - 1]);
    if (Crc16Xmodem(body, packetBytes) != crc) return ENG_ERROR_CRC;
    if (packetBytes > size) return ENG_ERROR_SEND_COUNT;
    memcpy(packet, body, packetBytes);
    *packetLength = packetBytes;
    return 0;
}

}  // namespace plat
