// An ELF core file of a stopped 32-bit process, laid out as the kernel and
// gdb's gcore lay one out: the notes segment first, then one load segment per
// mapping, the bytes of a mapping page-aligned in the file.
#include "elf_core.h"

#include <elf.h>
#include <sys/procfs.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace plat {

namespace {

static_assert(sizeof(elf_prstatus) == 144, "the i386 prstatus note");
static_assert(sizeof(elf_prpsinfo) == 124, "the i386 prpsinfo note");
static_assert(sizeof(user_regs_struct) == sizeof(elf_gregset_t));

constexpr uint32_t kPage = 4096;
constexpr uint32_t kNtFile = 0x46494c45u;  // "FILE"

uint64_t AlignUp(uint64_t v, uint64_t a) { return (v + a - 1) / a * a; }

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void AddNote(std::vector<uint8_t>* notes, const char* name, uint32_t type, const void* data,
             size_t size) {
    uint32_t head[3] = {static_cast<uint32_t>(strlen(name) + 1), static_cast<uint32_t>(size), type};
    auto put = [&](const void* p, size_t n) {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        notes->insert(notes->end(), b, b + n);
        notes->resize(AlignUp(notes->size(), 4), 0);
    };
    put(head, sizeof head);
    put(name, head[0]);
    put(data, size);
}

// The fields of /proc/PID/task/TID/stat after the command name.
std::vector<std::string> StatFields(pid_t pid, pid_t tid) {
    std::string text =
        ReadWhole("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
    std::vector<std::string> fields;
    size_t close = text.rfind(')');
    if (close == std::string::npos) return fields;
    std::istringstream in(text.substr(close + 1));
    std::string f;
    while (in >> f) fields.push_back(f);
    return fields;
}
long Field(const std::vector<std::string>& f, size_t statIndex) {
    // statIndex counts as proc(5) does: 3 is the state, the first after ')'.
    size_t i = statIndex - 3;
    return i < f.size() ? strtol(f[i].c_str(), nullptr, 10) : 0;
}

timeval Ticks(long ticks) {
    long hz = sysconf(_SC_CLK_TCK);
    if (hz <= 0) hz = 100;
    timeval t{};
    t.tv_sec = ticks / hz;
    t.tv_usec = (ticks % hz) * (1000000 / hz);
    return t;
}

elf_prstatus PrStatus(pid_t pid, const CoreThread& t) {
    elf_prstatus s{};
    s.pr_info.si_signo = t.signal;
    s.pr_cursig = static_cast<short>(t.signal);
    s.pr_pid = t.tid;
    std::vector<std::string> f = StatFields(pid, t.tid);
    s.pr_ppid = static_cast<pid_t>(Field(f, 4));
    s.pr_pgrp = static_cast<pid_t>(Field(f, 5));
    s.pr_sid = static_cast<pid_t>(Field(f, 6));
    s.pr_utime = Ticks(Field(f, 14));
    s.pr_stime = Ticks(Field(f, 15));
    memcpy(&s.pr_reg, &t.regs, sizeof t.regs);
    s.pr_fpvalid = t.fpValid ? 1 : 0;
    return s;
}

elf_prpsinfo PrPsInfo(pid_t pid) {
    elf_prpsinfo p{};
    std::vector<std::string> f = StatFields(pid, pid);
    char state = f.empty() || f[0].empty() ? 'R' : f[0][0];
    static const char kStates[] = "RSDTZW";
    const char* at = strchr(kStates, state);
    p.pr_state = static_cast<char>(at ? at - kStates : 0);
    p.pr_sname = state;
    p.pr_zomb = state == 'Z';
    p.pr_nice = static_cast<char>(Field(f, 19));
    p.pr_flag = static_cast<unsigned long>(Field(f, 9));
    p.pr_uid = static_cast<decltype(p.pr_uid)>(getuid());
    p.pr_gid = static_cast<decltype(p.pr_gid)>(getgid());
    p.pr_pid = pid;
    p.pr_ppid = static_cast<pid_t>(Field(f, 4));
    p.pr_pgrp = static_cast<pid_t>(Field(f, 5));
    p.pr_sid = static_cast<pid_t>(Field(f, 6));
    std::string comm = ReadWhole("/proc/" + std::to_string(pid) + "/comm");
    if (!comm.empty() && comm.back() == '\n') comm.pop_back();
    strncpy(p.pr_fname, comm.c_str(), sizeof p.pr_fname - 1);
    std::string args = ReadWhole("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(args.begin(), args.end(), '\0', ' ');
    while (!args.empty() && args.back() == ' ') args.pop_back();
    strncpy(p.pr_psargs, args.c_str(), sizeof p.pr_psargs - 1);
    return p;
}

// The files mapped, as the kernel lists them in NT_FILE.
std::vector<uint8_t> FileNote(const std::vector<CoreMapping>& maps) {
    std::vector<uint32_t> words;
    std::string names;
    uint32_t count = 0;
    for (const CoreMapping& m : maps) {
        if (m.path.empty() || m.path[0] != '/') continue;
        words.insert(words.end(), {m.start, m.end, m.offset / kPage});
        names += m.path;
        names += '\0';
        ++count;
    }
    std::vector<uint8_t> out(8 + words.size() * 4);
    uint32_t head[2] = {count, kPage};
    memcpy(out.data(), head, 8);
    if (!words.empty()) memcpy(out.data() + 8, words.data(), words.size() * 4);
    out.insert(out.end(), names.begin(), names.end());
    return out;
}

struct Segment {
    uint32_t vaddr, memsz, flags;
    bool wanted;   // its bytes belong in the dump
    int priority;  // 0: a thread's stack in use, 1: other memory
    bool dumped = false;
    uint64_t offset = 0;
};

// Copies [vaddr, vaddr + size) of the process to the sink at `offset`; a page
// that cannot be read is written as zeros.
int CopyMemory(const CoreSink& sink, pid_t pid, uint32_t vaddr, uint32_t size, uint64_t offset,
               std::vector<char>* buffer) {
    const uint32_t chunk = static_cast<uint32_t>(buffer->size());
    for (uint32_t done = 0; done < size;) {
        uint32_t n = std::min(chunk, size - done);
        char* b = buffer->data();
        iovec local{b, n};
        iovec remote{reinterpret_cast<void*>(static_cast<uintptr_t>(vaddr + done)), n};
        if (process_vm_readv(pid, &local, 1, &remote, 1, 0) != static_cast<ssize_t>(n)) {
            for (uint32_t p = 0; p < n; p += kPage) {
                uint32_t m = std::min(kPage, n - p);
                iovec l{b + p, m};
                iovec r{reinterpret_cast<void*>(static_cast<uintptr_t>(vaddr + done + p)), m};
                if (process_vm_readv(pid, &l, 1, &r, 1, 0) != static_cast<ssize_t>(m))
                    memset(b + p, 0, m);
            }
        }
        if (int rc = sink(b, n, offset + done)) return rc;
        done += n;
    }
    return 0;
}

}  // namespace

std::vector<CoreMapping> ParseMappings(const std::string& mapsText) {
    std::vector<CoreMapping> out;
    std::istringstream in(mapsText);
    std::string line;
    while (std::getline(in, line)) {
        // smaps: a mapping's own lines ("Anonymous:   8 kB") follow its head.
        size_t colon = line.find(':');
        size_t blank = line.find(' ');
        if (colon != std::string::npos && colon < blank) {
            if (!out.empty() && line.rfind("Anonymous:", 0) == 0)
                out.back().anonymousKb = strtoul(line.c_str() + 10, nullptr, 10);
            continue;
        }
        unsigned start = 0, end = 0, offset = 0;
        char perms[8] = {};
        int consumed = 0;
        if (sscanf(line.c_str(), "%x-%x %7s %x %*s %*s %n", &start, &end, perms, &offset,
                   &consumed) < 4 ||
            end <= start)
            continue;
        CoreMapping m;
        m.start = start;
        m.end = end;
        m.read = perms[0] == 'r';
        m.write = perms[1] == 'w';
        m.exec = perms[2] == 'x';
        m.offset = offset;
        if (consumed > 0 && static_cast<size_t>(consumed) <= line.size())
            m.path = line.substr(static_cast<size_t>(consumed));
        out.push_back(m);
    }
    return out;
}

int WriteElfCore(const CoreSink& sink, pid_t pid, const std::vector<CoreThread>& threads,
                 uint64_t maxSize, uint64_t* size) {
    *size = 0;
    std::vector<CoreMapping> maps =
        ParseMappings(ReadWhole("/proc/" + std::to_string(pid) + "/smaps"));
    if (maps.empty()) return ESRCH;

    // The load segments: the kernel's vvar pages cannot be read by anyone and
    // stay out; read-only file mappings are in the files themselves; of a
    // thread's stack only the part below its stack pointer is left empty.
    std::vector<Segment> segments;
    for (const CoreMapping& m : maps) {
        if (m.path.rfind("[vvar", 0) == 0) continue;
        uint32_t flags = (m.read ? PF_R : 0) | (m.write ? PF_W : 0) | (m.exec ? PF_X : 0);
        // Pages of a file mapping that were written (relocations) are the
        // process's own, as the kernel dumps them.
        bool wanted =
            m.read && (m.write || m.path.empty() || m.path[0] == '[' || m.anonymousKb > 0);
        uint32_t cut = m.end;
        if (wanted) {
            for (const CoreThread& t : threads) {
                uint32_t sp = static_cast<uint32_t>(t.regs.esp);
                if (sp < m.start || sp >= m.end) continue;
                uint32_t below = (sp & ~(kPage - 1)) - std::min<uint32_t>(kPage, sp & ~(kPage - 1));
                cut = std::min(cut, std::max(m.start, below));
            }
        }
        if (cut != m.end) {
            if (cut > m.start) segments.push_back({m.start, cut - m.start, flags, false, 1});
            segments.push_back({cut, m.end - cut, flags, true, 0});
        } else {
            segments.push_back({m.start, m.end - m.start, flags, wanted, 1});
        }
    }
    if (segments.size() + 1 > 0xFFFF) return E2BIG;

    std::vector<uint8_t> notes;
    auto add = [&](const CoreThread& t, bool first) {
        elf_prstatus s = PrStatus(pid, t);
        AddNote(&notes, "CORE", NT_PRSTATUS, &s, sizeof s);
        if (first) {
            elf_prpsinfo p = PrPsInfo(pid);
            AddNote(&notes, "CORE", NT_PRPSINFO, &p, sizeof p);
            std::string auxv = ReadWhole("/proc/" + std::to_string(pid) + "/auxv");
            if (!auxv.empty()) AddNote(&notes, "CORE", NT_AUXV, auxv.data(), auxv.size());
            std::vector<uint8_t> files = FileNote(maps);
            AddNote(&notes, "CORE", kNtFile, files.data(), files.size());
        }
        if (t.fpValid) AddNote(&notes, "CORE", NT_FPREGSET, &t.fpregs, sizeof t.fpregs);
    };
    for (size_t i = 0; i < threads.size(); ++i) add(threads[i], i == 0);

    const uint32_t phnum = static_cast<uint32_t>(segments.size() + 1);
    const uint64_t notesOffset = sizeof(Elf32_Ehdr) + phnum * sizeof(Elf32_Phdr);
    const uint64_t dataStart = AlignUp(notesOffset + notes.size(), kPage);
    if (notesOffset + notes.size() > maxSize) return EFBIG;

    // Within the bound: the stacks in use first, then the rest by address.
    uint64_t used = dataStart;
    for (int priority = 0; priority <= 1; ++priority) {
        for (Segment& s : segments) {
            if (!s.wanted || s.priority != priority) continue;
            if (used + s.memsz > maxSize) continue;
            s.dumped = true;
            used += s.memsz;
        }
    }
    uint64_t offset = dataStart;
    for (Segment& s : segments) {
        s.offset = offset;
        if (s.dumped) offset += s.memsz;
    }

    Elf32_Ehdr eh{};
    memcpy(eh.e_ident, ELFMAG, SELFMAG);
    eh.e_ident[EI_CLASS] = ELFCLASS32;
    eh.e_ident[EI_DATA] = ELFDATA2LSB;
    eh.e_ident[EI_VERSION] = EV_CURRENT;
    eh.e_ident[EI_OSABI] = ELFOSABI_NONE;
    eh.e_type = ET_CORE;
    eh.e_machine = EM_386;
    eh.e_version = EV_CURRENT;
    eh.e_phoff = sizeof(Elf32_Ehdr);
    eh.e_ehsize = sizeof(Elf32_Ehdr);
    eh.e_phentsize = sizeof(Elf32_Phdr);
    eh.e_phnum = static_cast<Elf32_Half>(phnum);

    std::vector<Elf32_Phdr> ph(phnum);
    ph[0].p_type = PT_NOTE;
    ph[0].p_offset = static_cast<Elf32_Off>(notesOffset);
    ph[0].p_filesz = static_cast<Elf32_Word>(notes.size());
    ph[0].p_align = 4;
    for (size_t i = 0; i < segments.size(); ++i) {
        const Segment& s = segments[i];
        Elf32_Phdr& p = ph[i + 1];
        p.p_type = PT_LOAD;
        p.p_offset = static_cast<Elf32_Off>(s.offset);
        p.p_vaddr = s.vaddr;
        p.p_filesz = s.dumped ? s.memsz : 0;
        p.p_memsz = s.memsz;
        p.p_flags = s.flags;
        p.p_align = kPage;
    }

    int rc = sink(&eh, sizeof eh, 0);
    if (!rc) rc = sink(ph.data(), ph.size() * sizeof(Elf32_Phdr), sizeof eh);
    if (!rc) rc = sink(notes.data(), notes.size(), notesOffset);
    std::vector<char> buffer(1 << 20);
    for (const Segment& s : segments) {
        if (rc) break;
        if (s.dumped) rc = CopyMemory(sink, pid, s.vaddr, s.memsz, s.offset, &buffer);
    }
    if (rc) return rc;
    // The file ends where its last bytes do.
    uint64_t fileEnd = notesOffset + notes.size();
    for (const Segment& s : segments)
        if (s.dumped) fileEnd = s.offset + s.memsz;
    *size = fileEnd;
    return 0;
}

}  // namespace plat
