// Beam and buffer configuration of the driver configuration record.
#include "svr_beams.h"

#include <cstring>

#include "svr_engines.h"
#include "svr_log.h"
#include "svr_options.h"
#include "svr_state.h"

namespace {

// The engine's fixed BeamCfg entries: every beam of its beam map serves the
// plane and slot the map gives it, so the driver sees the numbering that the
// page parameters give the videoInfo records. Engines that deflect their beams
// by polygon (`pbd`) also get their fixed PBD words.
void SetEngineBeams(cvd::VideoConfig* config, SvrEngine engine, bool pbd) {
    const SvrBeamMap& map = svrEngineBeamMap(engine);
    for (uint32_t p = 0; p < cvd::kPlanes; p++) {
        uint32_t perPlane = 0;
        while (perPlane < 4 && map[p][perPlane] >= 0) perPlane++;
        for (uint32_t s = 0; s < perPlane; s++) {
            config->beamCfg[map[p][s]] = {1, p, svrBeamControl(p, s, perPlane, 1)};
        }
    }
    if (pbd) {
        config->pbdConfig = 1;
        config->pbdDualMirror = 1;
        for (uint32_t f = 0; f < 4; f++) config->pbdFacetOffsetArray[f] = 0x40 * f;
    }
}

struct EngineBuffers {
    // A zero videoMaxWidth1200 means "leave the configuration's value alone", not "set it to 0".
    // The same holds for bitDepth1200 below.
    uint32_t reorderMaxWidth, videoMaxWidth, videoMaxWidth1200;
    uint32_t lineCount[4];
    uint32_t bitDepth, bitDepth1200;
};

void SetEngineBuffers(cvd::VideoConfig* config, const EngineBuffers& values) {
    config->reorderMaxWidth = values.reorderMaxWidth;
    config->videoMaxWidth = values.videoMaxWidth;
    if (values.videoMaxWidth1200) config->videoMaxWidth1200 = values.videoMaxWidth1200;
    for (uint32_t p = 0; p < cvd::kPlanes; p++) {
        config->lineCountArray[p] = values.lineCount[p];
        config->maxBitDepthArray[p] = values.bitDepth;
        if (values.bitDepth1200) config->maxBitDepth1200Array[p] = values.bitDepth1200;
    }
}

// In these tables lineCount is indexed by plane. The quad tables hold twice the line counts of the
// dual ones, and the No1200 variants differ from their namesakes only in the zero that skips
// videoMaxWidth1200.
const EngineBuffers kDual = {0x2700, 0x1380, 0x2700, {0x1380, 0xB00, 0x280, 0x1C00}, 10, 8};
const EngineBuffers kDualNo1200 = {0x2700, 0x1380, 0, {0x1380, 0xB00, 0x280, 0x1C00}, 10, 8};
const EngineBuffers kZimmet = {0x2700, 0x1380, 0x1380, {0x1380, 0xB00, 0x280, 0x1C00}, 10, 8};
const EngineBuffers kQuad = {0x2700, 0x1380, 0x2700, {0x2700, 0x1600, 0x500, 0x3800}, 4, 4};
const EngineBuffers kQuadNo1200 = {0x2700, 0x1380, 0, {0x2700, 0x1600, 0x500, 0x3800}, 4, 4};
// Only plane 3 gets lines here, and the final 0 leaves maxBitDepth1200Array as it was.
const EngineBuffers kMono = {0x2780, 0x2780, 0x2780, {0, 0, 0, 0x80}, 8, 0};

void Detected(const char* function, const char* engine, const char* what) {
    svrLog(1, function, "%s engine detected, overriding %s config.", engine, what);
}

SvrJob* Job() { return g_svrState.currentJob; }
// Null both without a job and without a current page, so callers need a single test.
SvrPage* CurrentPage() { return Job() ? Job()->currentPage : nullptr; }
SvrPage* FirstPage() { return Job() ? Job()->pageList : nullptr; }

}  // namespace

// Packs beams - 1 into bits 0-3, the plane into bits 4-6 and again 11-13, and the slot into bits
// 7-10. Plane 2, slot 1 of two beams gives 1 + 0x20 + 0x80 + 0x1000 = 0x10A1. When there are two
// beams and videoWord3 is 0, the slot is repeated from bit 14 and bit 17 is set, making it
// 0x250A1.
uint32_t svrBeamControl(uint32_t plane, uint32_t slot, uint32_t beamsPerPlane,
                        uint32_t videoWord3) {
    uint32_t control = ((beamsPerPlane - 1) & 0xF) | ((plane & 7) << 4) | ((slot & 0xF) << 7) |
                       ((plane & 7) << 11);
    if (beamsPerPlane == 2 && videoWord3 == 0) control |= ((slot & 7) << 14) | (1u << 17);
    return control;
}

// Reads the low byte of word 14 as four 2-bit fields and adds one for the presence of value 1 and
// one for value 2, however often each occurs. Values 0 and 3 add nothing, so the result is 1 to 3.
// Fields 1, 2, 1, 0 give 3, while 1, 1, 0, 0 give 2. The record needs at least 15 words.
int getNumLs(const uint32_t* record) {
    uint32_t w = record[14];
    bool one = false, two = false;
    for (int f = 0; f < 4; f++) {
        uint32_t field = (w >> (2 * f)) & 3;
        one |= field == 1;
        two |= field == 2;
    }
    int result = 1 + (one ? 1 : 0) + (two ? 1 : 0);
    svrLog(1, "getNumLs", " returning %d\n", result);
    return result;
}

void svrGenConfigBeams(cvd::VideoConfig* config) {
    static const char kFn[] = "svrGenConfigBeams";
    for (uint32_t b = 0; b < cvd::kBeams; b++) config->beamCfg[b].active = 0;
    SvrPage* page = CurrentPage();
    SvrPage* first = FirstPage();
    if (!g_useRealEngine) {
        if (page == nullptr || first == nullptr) {
            svrLog(0, kFn, "no current page, beams left unconfigured\n");
            return;
        }
        if (g_staticImageMode) {
            for (uint32_t b = 0; b < cvd::kBeams; b++) page->fw.videoInfo[b].active = 0;
        }
        const VideoBlock& video = page->video;
        uint32_t perPlane = video.beamsPerChannel;
        uint32_t slots = perPlane > 4 ? 4 : perPlane;  // the beam map holds four slots
        for (uint32_t p = first->client.colorMode == 2 ? 3 : 0; p < cvd::kPlanes; p++) {
            for (uint32_t s = 0; s < slots; s++) {
                int32_t b = g_beamMap[p][s];
                if (b < 0 || b >= static_cast<int32_t>(cvd::kBeams)) {
                    svrLog(0, kFn, "svrGenConfigBeams(): colorBeam[%d][%d] not mapped\n", p, s);
                    return;
                }
                config->beamCfg[b] = {1, p, svrBeamControl(p, s, perPlane, video.w3)};
                if (g_staticImageMode) {
                    VideoInfoBeam& info = page->fw.videoInfo[b];
                    info.active = 1;
                    info.topMargin[0] = video.group[p].topMargin;
                    for (uint32_t& side : info.sideMargin) side = video.group[p].leftMargin;
                    info.scanRightToLeft = video.group[p].scanRightToLeft;
                    for (uint32_t& v : info.pwmV2R) v = 0x3AAAAAAA;
                    for (uint32_t& v : info.pwmR2V) v = 0x11745D;
                }
            }
        }
    } else if (g_useVornikEngine) {
        svrLog(1, kFn, "Vornik engine detected, overriding beam config.");
        SetEngineBeams(config, SvrEngine::Vornik, false);
    } else if (g_useVornikQuadEngine) {
        Detected(kFn, "Vornik quad", "beam and line count");
        SetEngineBeams(config, SvrEngine::VornikQuad, true);
    } else if (g_useQuessaQuadEngine) {
        Detected(kFn, "Quessa quad", "beam and line count");
        SetEngineBeams(config, SvrEngine::QuessaQuad, true);
    } else if (g_useLemmickBroltQuadEngine) {
        Detected(kFn, "Lemmick-Brolt quad", "beam and line count");
        SetEngineBeams(config, SvrEngine::LemmickBroltQuad, false);
    } else if (g_useZimmetEngine) {
        Detected(kFn, "Zimmet", "beam and line count");
        SetEngineBeams(config, SvrEngine::Zimmet, false);
    } else if (g_useUlvoEngine) {
        Detected(kFn, "Ulvo", "beam and line count");
        SetEngineBeams(config, SvrEngine::Ulvo, false);
    } else if (g_useMonoQuadEngine) {
        Detected(kFn, "Pexo", "beam and line count");
        SetEngineBeams(config, SvrEngine::MonoQuad, false);
    } else if (g_useQuessaEngine || g_useQuessaNewBeamsEngine) {
        Detected(kFn, "Quessa", "beam and line count");
        SetEngineBeams(config, g_useQuessaEngine ? SvrEngine::Quessa : SvrEngine::QuessaNewBeams,
                       false);
    }
    for (uint32_t b = 0; b < cvd::kBeams; b++) {
        svrLog(1, kFn, "   BeamCfg[%d]:\n", b);
        svrLog(1, kFn, "      - active            = %d\n", config->beamCfg[b].active);
        svrLog(1, kFn, "      - colorPlane        = %d\n", config->beamCfg[b].colorPlane);
        svrLog(1, kFn, "      - beamControl       = %d\n", config->beamCfg[b].beamControl);
    }
}

// Derives a plane's line count from the page when no engine table applies. V must not be 0, since
// most paths divide by it; svrGenConfigBuffers checks this before calling.
uint32_t svrPaperlessLineCount(const SvrPage* page, uint32_t plane, uint32_t V) {
    const ClientPageRecord& client = page->client;
    const auto& group = page->video.group[plane];
    if (client.standardHwTest && client.enableTier3) {
        // An explicit buffer count takes precedence: 3 buffers of 256 lines give 768.
        if (client.numVidBuffers) return client.numVidBuffers * V;
        // Whole buffers needed for the top margin plus one buffer, and four more. A margin of 600
        // with V = 256 gives (856 / 256 + 4) * 256 = 7 * 256 = 1792.
        return ((group.topMargin + V) / V + 4) * V;
    }
    if (!client.enableTier3) {
        uint32_t B = client.bmPageHeight[0];
        // With the adjustment, the height goes up to the next multiple of V, and an exact multiple
        // still gains a buffer: for V = 256, 1000 gives 1024 and 1024 gives 1280. Without it, 1000
        // gives 1256.
        return client.tivraMarginAdjust ? (B / V + 1) * V : B + V;
    }
    if (!client.standardHwTest && !client.enableTier3Check) {
        // T is twice the separation rounded up in the same way: 300 with V = 256 gives (600 / 256
        // + 1) * 256 = 768. A devIndex of 2 then yields 2 * 768 + 0x100 = 1792; only its low four
        // bits count.
        uint32_t T = (2 * page->video.devSeperationDistance / V + 1) * V;
        return (group.devIndex & 0xF) * T + 0x100;
    }
    // Reached when tier 3 and enableTier3Check are both on without standardHwTest.
    return 0;
}

// Takes line counts, widths and bit depths from an engine table if a flag is set, and otherwise
// works them out from the current page. Unlike svrGenConfigBeams, it needs a job and page for
// every engine and doesn't look at g_useRealEngine.
void svrGenConfigBuffers(cvd::VideoConfig* config) {
    static const char kFn[] = "svrGenConfigBuffers";
    SvrJob* job = Job();
    SvrPage* page = CurrentPage();
    if (job == nullptr || page == nullptr) {
        svrLog(0, kFn, "no current page, buffers left unconfigured\n");
        return;
    }
    // Both heights come from the job for every engine. They are set first because the page-based
    // path reads videoBufferHeight back as V.
    config->defaultBufferHeight = job->defaultBufferHeight;
    config->videoBufferHeight = job->videoBufferHeight;
    if (g_useVornikEngine) {
        Detected(kFn, "Vornik", "beam and line count");
        SetEngineBuffers(config, kDual);
    } else if (g_useVornikQuadEngine) {
        Detected(kFn, "Vornik quad", "beam and line count");
        SetEngineBuffers(config, kQuadNo1200);
    } else if (g_useQuessaEngine || g_useQuessaNewBeamsEngine) {
        Detected(kFn, "Quessa", "beam and line count");
        SetEngineBuffers(config, kDualNo1200);
    } else if (g_useQuessaQuadEngine || g_overrideConfig) {
        // g_overrideConfig also leads here, ahead of the Lemmick-Brolt, Zimmet, Ulvo and mono quad
        // flags, but the engines tested above still win over it.
        Detected(kFn, "Quessa quad", "beam and line count");
        SetEngineBuffers(config, kQuad);
    } else if (g_useLemmickBroltQuadEngine) {
        Detected(kFn, "Lemmick-Brolt quad", "beam and line count");
        SetEngineBuffers(config, kQuad);
    } else if (g_useZimmetEngine) {
        Detected(kFn, "Zimmet", "beam and line count");
        SetEngineBuffers(config, kZimmet);
    } else if (g_useUlvoEngine || g_useMonoQuadEngine) {
        Detected(kFn, "Ulvo", "beam and line count");
        SetEngineBuffers(config, kMono);
    } else {
        svrLog(1, kFn, "Paperless videoSelftest detected, establishing line count config.\n");
        const ClientPageRecord& client = page->client;
        for (uint32_t p = 0; p < cvd::kPlanes; p++) {
            config->maxBitDepthArray[p] = 10;
            config->maxBitDepth1200Array[p] = 10;
        }
        if (client.smallTest) {
            // A small test uses fixed widths and skips the resolution table and
            // svrPaperlessLineCount, so a zero buffer height doesn't matter to it.
            config->reorderMaxWidth = config->videoMaxWidth = config->videoMaxWidth1200 = 0x100;
            for (uint32_t p = 0; p < cvd::kPlanes; p++) {
                config->lineCountArray[p] = client.enableTier3 ? 0x200 : client.pageHeight;
            }
        } else {
            // Indexed by pageRes; the first column is the reorder width, the second the video
            // width. A pageRes of 6 or more is logged and leaves both widths as they were.
            static const uint32_t kWidths[6][2] = {{0x7A0, 0x1E80},  {0xF40, 0x1E80},
                                                   {0x1E80, 0x1E80}, {0x3D00, 0x3D00},
                                                   {0x3D00, 0x1E80}, {0x3D00, 0x3D00}};
            if (client.pageRes < 6) {
                config->reorderMaxWidth = kWidths[client.pageRes][0];
                config->videoMaxWidth = kWidths[client.pageRes][1];
            } else {
                svrLog(0, kFn, "svrGenConfigBuffers(): ERROR: Invalid pageRes = %d\n",
                       client.pageRes);
            }
            config->videoMaxWidth1200 = config->videoMaxWidth;
            uint32_t V = config->videoBufferHeight;
            if (V == 0) {
                // Every line count is a multiple of the buffer height; none can be had from 0.
                svrLog(0, kFn, "videoBufferHeight is 0, line counts left 0\n");
            } else {
                // These conditions only choose the log text, but they mirror the branches of
                // svrPaperlessLineCount and have to change along with them.
                if (client.standardHwTest && client.enableTier3) {
                    svrLog(1, kFn, " Standard HW TEST detected\n");
                } else if (!client.enableTier3) {
                    svrLog(1, kFn, " TIER3 Disabled detected\n");
                } else if (!client.standardHwTest && !client.enableTier3Check) {
                    svrLog(1, kFn, " True Engine test detected\n");
                }
                for (uint32_t p = 0; p < cvd::kPlanes; p++) {
                    config->lineCountArray[p] = svrPaperlessLineCount(page, p, V);
                }
            }
        }
    }
    // Taken from the page even when an engine table supplied everything else.
    config->cvpHmT2BufferThresholding = page->client.enableCvpHmT2BufferThresholding;
    for (uint32_t p = 0; p < cvd::kPlanes; p++) {
        svrLog(1, kFn, " Plane %d -\n", p);
        svrLog(1, kFn, "    - configPtr->maxBitDepthArray[%d] = %d\n", p,
               config->maxBitDepthArray[p]);
        svrLog(1, kFn, "    - configPtr->maxBitDepth1200Array[%d] = %d\n", p,
               config->maxBitDepth1200Array[p]);
        svrLog(1, kFn, "    - configPtr->lineCountArray[%d] = %d\n", p, config->lineCountArray[p]);
    }
    static_assert(sizeof(g_svrConfigCopy) == sizeof(cvd::VideoConfig));
    // Copied last so that it includes all the values set above, along with whatever other fields
    // the record held on entry. The early return without a page leaves the previous copy in place.
    std::memcpy(g_svrConfigCopy, config, sizeof(cvd::VideoConfig));
}
