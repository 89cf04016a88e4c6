#include "hwa_job.h"

#include <cstdio>

namespace hostc {

using namespace hwa_wire;

std::vector<uint32_t> HwaPageInfo(const HwaPage& page) {
    std::vector<uint32_t> p(kPageWords, 0);
    p[kPageHeight] = page.height;
    p[kPageWidth] = page.width;
    p[kPagePlanes] = page.planes;
    p[kPageSizePerChannel] = page.height * page.width;
    p[kPageTocSize] = page.tile ? 256 : 0;
    p[kPageLineSize] = page.width;
    return p;
}

std::vector<uint32_t> HwaHwConfig(const HwaPage& page) {
    std::vector<uint32_t> hw(kHwWords, 0);
    hw[kHwTileMode] = page.tile;
    hw[kHwPlanarInput] = page.planar;
    hw[kHwPlanarOutput] = page.planar;
    hw[kHwScaler] = page.scaler;
    hw[kHwCdsDpi] = page.scaler ? 1 : 0;
    hw[kHwTocVersion] = 2;
    hw[kHwBlockSize] = page.blockSizeCode;
    return hw;
}

std::vector<std::vector<uint8_t>> HwaTestPlanes(const HwaPage& page) {
    const size_t area = size_t(page.height) * page.width;
    std::vector<std::vector<uint8_t>> planes(page.planes, std::vector<uint8_t>(area));
    for (uint32_t k = 0; k < page.planes; k++)
        for (size_t i = 0; i < area; i++) {
            const uint32_t y = uint32_t(i / page.width), x = uint32_t(i % page.width);
            planes[k][i] =
                static_cast<uint8_t>((x * (k + 1) + y * (3 * k + 1) + (x * y >> 7)) ^ (k * 0x55));
        }
    if (page.planar || page.planes == 1) return planes;
    std::vector<uint8_t> mixed(area * page.planes);
    for (size_t i = 0; i < area; i++)
        for (uint32_t k = 0; k < page.planes; k++) mixed[i * page.planes + k] = planes[k][i];
    return {mixed};
}

std::string HwaMessageName(uint32_t id) {
    static const struct {
        uint32_t id;
        const char* name;
    } names[] = {{ID_LOAD_JOB, "ID_LOAD_JOB"},
                 {ID_LOAD_PAGE, "ID_LOAD_PAGE"},
                 {ID_HW_CONFIG, "ID_HW_CONFIG"},
                 {ID_LOAD_PAGE_C_IMG, "ID_LOAD_PAGE_C_IMG"},
                 {ID_LOAD_PAGE_M_IMG, "ID_LOAD_PAGE_M_IMG"},
                 {ID_LOAD_PAGE_Y_IMG, "ID_LOAD_PAGE_Y_IMG"},
                 {ID_LOAD_PAGE_K_IMG, "ID_LOAD_PAGE_K_IMG"},
                 {ID_LOAD_PAGE_CMY_IMG, "ID_LOAD_PAGE_CMY_IMG"},
                 {ID_LOAD_PAGE_CMYK_IMG, "ID_LOAD_PAGE_CMYK_IMG"},
                 {ID_GET_EVENTS_COMP, "ID_GET_EVENTS_COMP"},
                 {ID_GET_EVENTS_DECOMP, "ID_GET_EVENTS_DECOMP"},
                 {ID_RSP_COMP_ADDR, "compressed-data address"},
                 {ID_RSP_TOC_ADDR, "table-of-contents address"},
                 {ID_RSP_COMP_IMG, "compressed image"},
                 {ID_RSP_TOC, "table of contents"},
                 {ID_RSP_CDS_IMG, "scaled image"},
                 {ID_RSP_PLANE0, "plane 0"},
                 {ID_RSP_PLANE0 + 1, "plane 1"},
                 {ID_RSP_PLANE0 + 2, "plane 2"},
                 {ID_RSP_PLANE3, "plane 3"},
                 {ID_RSP_CMY_IMG, "3-plane interleaved image"},
                 {ID_RSP_CMYK_IMG, "4-plane interleaved image"},
                 {ID_RSP_OT_IMG, "OT plane"},
                 {ID_RSP_COMP_DONE, "end of compression results"},
                 {ID_RSP_DECOMP_DONE, "end of decompression results"},
                 {ID_START_SESSION, "ID_START_SESSION"},
                 {ID_END_JOB, "ID_END_JOB"},
                 {ID_END_SESSION, "ID_END_SESSION"},
                 {ID_KILL_SERVER, "ID_KILL_SERVER"},
                 {ID_SESSION_DONE, "ID_SESSION_DONE"}};
    for (const auto& n : names)
        if (n.id == id) return n.name;
    return std::to_string(id);
}

bool ReadUntil(Channel& channel, uint32_t last, int timeoutMs, std::vector<Message>* out,
               std::string* error) {
    for (;;) {
        Message m;
        switch (channel.Read(&m, timeoutMs)) {
            case ReadResult::Ok:
                break;
            case ReadResult::Closed:
                return *error = "connection closed by the server", false;
            case ReadResult::Timeout:
                return *error = "no reply in time", false;
            case ReadResult::Error:
                return *error = "bad reply", false;
        }
        const uint32_t id = m.id;
        out->push_back(std::move(m));
        if (id == last) return true;
    }
}

namespace {

void note(std::string* log, const char* dir, uint32_t id, size_t length) {
    if (!log) return;
    char line[128];
    std::snprintf(line, sizeof(line), "%s %u %s len=%zu\n", dir, id, HwaMessageName(id).c_str(),
                  length);
    *log += line;
}

bool send(Channel& c, uint32_t id, const void* data, size_t size, std::string* log) {
    note(log, "->", id, size);
    return c.Send(id, data, static_cast<uint32_t>(size));
}

bool sendWords(Channel& c, uint32_t id, const std::vector<uint32_t>& words, std::string* log) {
    return send(c, id, words.data(), words.size() * 4, log);
}

}  // namespace

bool RunHwaRoundTrip(Channel& channel, const HwaPage& page, int timeoutMs, HwaRoundTrip* result,
                     std::string* log) {
    std::string& error = result->error;
    const uint32_t zero[2] = {0, 0};
    const uint32_t pages = 1;
    const auto planes = HwaTestPlanes(page);
    bool ok = send(channel, ID_START_SESSION, zero, 8, log) &&
              sendWords(channel, ID_HW_CONFIG, HwaHwConfig(page), log) &&
              send(channel, ID_LOAD_JOB, &pages, 4, log) &&
              sendWords(channel, ID_LOAD_PAGE, HwaPageInfo(page), log);
    if (ok && page.tile) {
        std::vector<Message> addresses;
        ok = ReadUntil(channel, ID_RSP_TOC_ADDR, timeoutMs, &addresses, &error);
        for (const Message& m : addresses) note(log, "<-", m.id, m.payload.size());
    }
    for (size_t k = 0; ok && k < planes.size(); k++) {
        uint32_t id = ID_LOAD_PAGE_C_IMG + static_cast<uint32_t>(k);
        if (!page.planar || page.planes == 1)
            id = page.planes == 4   ? ID_LOAD_PAGE_CMYK_IMG
                 : page.planes == 3 ? ID_LOAD_PAGE_CMY_IMG
                                    : ID_LOAD_PAGE_K_IMG;
        ok = send(channel, id, planes[k].data(), planes[k].size(), log);
    }
    ok = ok && send(channel, ID_GET_EVENTS_COMP, nullptr, 0, log) &&
         ReadUntil(channel, ID_RSP_COMP_DONE, timeoutMs, &result->compression, &error);
    for (const Message& m : result->compression) note(log, "<-", m.id, m.payload.size());
    ok = ok && send(channel, ID_GET_EVENTS_DECOMP, nullptr, 0, log) &&
         ReadUntil(channel, ID_RSP_DECOMP_DONE, timeoutMs, &result->decompression, &error);
    for (const Message& m : result->decompression) note(log, "<-", m.id, m.payload.size());
    if (!ok) return false;

    // The planes as they came back, in the order they were sent.
    std::vector<const std::vector<uint8_t>*> back;
    for (const Message& m : result->decompression)
        if (m.id >= ID_RSP_PLANE0 && m.id <= ID_RSP_CMYK_IMG) back.push_back(&m.payload);
    result->identical = back.size() == planes.size();
    for (size_t k = 0; result->identical && k < planes.size(); k++)
        result->identical = *back[k] == planes[k];

    std::vector<Message> tail;
    ok = send(channel, ID_END_JOB, nullptr, 0, log) &&
         ReadUntil(channel, ID_END_JOB, timeoutMs, &tail, &error) &&
         send(channel, ID_END_SESSION, nullptr, 0, log) &&
         ReadUntil(channel, ID_SESSION_DONE, timeoutMs, &tail, &error);
    for (const Message& m : tail) note(log, "<-", m.id, m.payload.size());
    return ok;
}

}  // namespace hostc
