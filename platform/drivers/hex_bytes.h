// The bytes a driver's profile gives as a run of hex digits ("AB8D"), read up
// to the first pair that is not two hex digits.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace plat::drivers {

inline std::vector<BYTE> FromHex(const std::string& hex) {
    std::vector<BYTE> out;
    auto digit = [](char c) {
        return c >= '0' && c <= '9'   ? c - '0'
               : c >= 'a' && c <= 'f' ? c - 'a' + 10
               : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                      : -1;
    };
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) break;
        out.push_back(static_cast<BYTE>(hi * 16 + lo));
    }
    return out;
}

}  // namespace plat::drivers
