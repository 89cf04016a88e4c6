// Writes the seed inputs of the dispatcher fuzz target: whole client streams
// of small jobs, built from page descriptions as the host job client sends them.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "job_page.h"
#include "svr_ids.h"

namespace {

struct Stream {
    std::vector<uint8_t> bytes;
    void Msg(uint32_t id, const void* data, size_t size) {
        uint32_t header[2] = {id, static_cast<uint32_t>(size)};
        auto* h = reinterpret_cast<const uint8_t*>(header);
        bytes.insert(bytes.end(), h, h + 8);
        auto* d = static_cast<const uint8_t*>(data);
        if (size) bytes.insert(bytes.end(), d, d + size);
    }
    void Page(const hostjob::BuiltPage& p) {
        Msg(ID_LOAD_PAGE, p.client, sizeof(p.client));
        Msg(ID_LOAD_PAGE_IMG, p.image.data(), p.image.size());
        if (!p.desc.blockMode) Msg(ID_LOAD_PAGE_TOC, p.tocs.data(), p.tocs.size());
        Msg(ID_BM, p.bm, sizeof(p.bm));
        Msg(ID_VIDEO, p.video, sizeof(p.video));
        Msg(ID_END_PAGE_CONFIG, nullptr, 0);
        Msg(ID_QUEUE_PAGE, nullptr, 0);
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_corpus FOLDER\n");
        return 2;
    }
    struct Seed {
        const char* name;
        int pages;
        hostjob::PageDesc desc;
    };
    hostjob::PageDesc small;
    small.width = 192;
    small.height = 128;
    small.tileBytes = 24;
    hostjob::PageDesc mono = small, block = small, tslib = small, vsem = small;
    mono.mono = true;
    block.blockMode = true;
    const Seed seeds[] = {{"colour-2", 2, small},
                          {"mono-1", 1, mono},
                          {"block-1", 1, block},
                          {"tslib-1", 1, tslib},
                          {"vsem-1", 1, vsem}};
    for (const Seed& s : seeds) {
        Stream st;
        const uint32_t zeros[2] = {0, 0};
        const uint32_t n = static_cast<uint32_t>(s.pages);
        st.Msg(ID_START_SESSION, zeros, 8);
        st.Msg(ID_LOAD_JOB, &n, 4);
        for (int i = 0; i < s.pages; i++) {
            hostjob::BuiltPage p = hostjob::BuildPage(s.desc, static_cast<uint32_t>(i));
            if (std::string(s.name) == "tslib-1") p.client[53] = 1;
            if (std::string(s.name) == "vsem-1") p.client[5] = 1;
            st.Page(p);
        }
        st.Msg(ID_GET_EVENTS, nullptr, 0);
        st.Msg(ID_END_JOB, nullptr, 0);
        st.Msg(ID_END_SESSION, nullptr, 0);
        std::ofstream(std::string(argv[1]) + "/" + s.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(st.bytes.data()),
                   static_cast<std::streamsize>(st.bytes.size()));
    }
    return 0;
}
