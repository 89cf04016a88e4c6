// "lm" and "dd".
#include "commands.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debugger.h"
#include "platform/debug.h"
#include "platform/format.h"
#include "stacks.h"

namespace {

// Splits at blanks; a ';' is a token of its own; no empty tokens.
std::vector<std::string> SplitArguments(const std::string& text) {
    std::vector<std::string> tokens;
    std::string cur;
    auto flush = [&] {
        if (!cur.empty()) tokens.push_back(cur);
        cur.clear();
    };
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            flush();
        } else if (c == ';') {
            flush();
            tokens.push_back(";");
        } else {
            cur += c;
        }
    }
    flush();
    return tokens;
}

DWORD ReadCount(const char* text) {
    unsigned long v = strtoul(text, nullptr, 10);
    return v == 0 || v > 0xFFFFFFFFul ? 4u : static_cast<DWORD>(v);
}

}  // namespace

int ListModulesCommand::Execute(std::string args) {
    FileStreamWriter console(stdout);
    IStreamWriter* out = debugger->Writer() ? debugger->Writer() : &console;
    if (args.find("-v") == std::string::npos) {
        WriteString(out, "BaseAddr   Module\r\n");
        for (auto& [base, info] : debugger->Modules()) {
            WCHAR name[MAX_PATH] = {};
            DWORD read = 0;
            if (!ReadProcessMemory(debugger->Process(), info.lpImageName, name, 520, &read))
                continue;
            name[MAX_PATH - 1] = 0;
            char line[600];
            _snprintf(line, sizeof line, "0x%08X %S\r\n", base, name);
            line[sizeof line - 1] = 0;
            WriteString(out, line);
        }
        return 1;
    }
    std::vector<ModuleEntry> modules;
    DWORD kernel = debugger->KernelProcessId();
    GetModuleList(kernel, &modules);
    if (debugger->ProcessId() != kernel) GetModuleList(debugger->ProcessId(), &modules);
    std::stable_sort(modules.begin(), modules.end(),
                     [](const ModuleEntry& a, const ModuleEntry& b) { return a.base < b.base; });
    PrintModuleTable(modules, out);
    return 1;
}

void ListModulesCommand::Help(IStreamWriter* writer) {
    WriteString(writer, "lm     ->  Lists base address and module\r\n");
    WriteString(writer,
                "lm -v  ->  Provides more detail (including base, base + size) but takes a process "
                "snapshot.\r\n");
}

int DDCommand::Execute(std::string args) {
    DWORD address = lastAddress;
    DWORD count = wordsPerLine;
    std::vector<std::string> tokens = SplitArguments(args);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const std::string& t = tokens[i];
        if (t == "/c") {
            if (i + 1 >= tokens.size()) break;
            count = ReadCount(tokens[++i].c_str());
        } else if (t.find("/c") == std::string::npos) {
            unsigned long v = strtoul(t.c_str(), nullptr, 16);
            if (v != 0 && v <= 0xFFFFFFFFul) address = static_cast<DWORD>(v);
        } else {
            count = ReadCount(t.size() > 2 ? t.c_str() + 2 : "");
        }
    }
    if (address == 0) {
        debugger->Printf("Didn't understand memory range %x!\r\n", 0);
        return 1;
    }
    DWORD words[32] = {};
    DWORD read = 0;
    if (!ReadProcessMemory(debugger->Process(),
                           reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address)), words,
                           sizeof words, &read)) {
        debugger->Printf("Failed to read process memory!\r\n");
        return 1;
    }
    wordsPerLine = count;
    for (DWORD i = 0; i < 32;) {
        std::string row = plat::FormatA("0x%08x : ", address + i * 4);
        for (DWORD k = 0; k < count && i < 32; ++k, ++i) row += plat::FormatA("0x%08x ", words[i]);
        row += "\r\n";
        debugger->Printf("%s", row.c_str());
    }
    // The next "dd" goes on from here (and stays at the top of the address space).
    lastAddress = address > 0xFFFFFFFFu - 128 ? 0xFFFFFFFFu - 127 : address + 128;
    return 1;
}

void DDCommand::Help(IStreamWriter* writer) {
    WriteString(writer, "dd [/c] range     ->  Lists memory\r\n");
}
