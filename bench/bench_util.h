// What the benchmarks that drive programs through the shell share: running a
// command for its output, and reading fio's terse lines.
#pragma once

#include <chrono>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace bench {

// Runs `command` through the shell; its output and error text together. With
// `seconds`, how long it took.
inline std::string Run(const std::string& command, double* seconds = nullptr) {
    auto start = std::chrono::steady_clock::now();
    std::string out;
    FILE* p = popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) return out;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    if (seconds)
        *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return out;
}

// The ';'-separated fields of the first line of fio's terse output.
inline std::vector<std::string> Fields(const std::string& terse) {
    std::vector<std::string> f;
    std::stringstream s(terse.substr(0, terse.find('\n')));
    std::string item;
    while (std::getline(s, item, ';')) f.push_back(item);
    return f;
}

}  // namespace bench
