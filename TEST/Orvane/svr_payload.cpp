// Payload source of the store's receivers, and playing built-in commands.
#include "svr_payload.h"

#include <cstring>

#include "svr_handlers.h"
#include "svr_log.h"

namespace {

// The block being played, or null while payloads come from the channel.
const uint8_t* s_played = nullptr;
// Has a meaning only while s_played is set. The pair is shared by the whole module, so a handler
// must not play another command: the inner call would end the outer block.
uint32_t s_playedLeft = 0;

}  // namespace

int svrReadPayload(const CommandHeader* hdr, void* dest, uint32_t size) {
    // From the channel the result of the receive call is passed on as it is; the filling with
    // zeros below applies to played blocks only.
    if (!s_played) return tcpRecvCommandData(hdr, dest, static_cast<int>(size));
    // A block that is too short still fills the destination: asked for 64 bytes with 40 left, it
    // copies 40, clears 24 and returns 0.
    uint32_t n = size < s_playedLeft ? size : s_playedLeft;
    if (n) memcpy(dest, s_played, n);
    if (n < size) memset(static_cast<uint8_t*>(dest) + n, 0, size - n);
    // Moving on by the bytes copied lets a handler read its payload in several calls, each
    // starting where the last one ended.
    s_played += n;
    s_playedLeft -= n;
    return n == size;
}

void svrDiscardPayload(const CommandHeader* hdr) {
    if (s_played) {
        // Nothing has to be skipped in memory. With no bytes left, a later read of this block
        // yields zeros and reports failure.
        s_playedLeft = 0;
        return;
    }
    tcpDiscardData(hdr->length);
}

// Returns 0 for an unknown id before any state is changed, and otherwise 1 once the handler has
// run, even if the handler failed. The payload is not copied, so it must stay valid during the
// call.
int svrPlayCommand(uint32_t id, const void* payload, uint32_t size) {
    using Plain = void (*)(CommandHeader*);
    using Plane = void (*)(CommandHeader*, int);
    // The switch sets at most one of these two. Both still null after it means an id from 1055 to
    // 1066, which takes two arguments.
    Plain plain = nullptr;
    Plane plane = nullptr;
    int arg = 0;
    switch (id) {
        case 200000:
            plain = svrRxStartSession;
            break;
        case 1001:
            plain = svrRxLoadJob;
            break;
        case 1002:
            plain = svrRxLoadPage;
            break;
        case 1004:
            plain = svrRxLoadPageImg;
            break;
        case 1005:
            plain = svrRxLoadPageToc;
            break;
        case 1006:
            plain = svrRxLoadPageTsdoBc;
            break;
        case 1007:
            plain = svrRxLoadPageTocCnts;
            break;
        case 1008:
            plain = svrRxLoadPageMasks;
            break;
        case 1013:
            plain = svrRxEwConfig;
            break;
        case 1014:
            plain = svrRxScaleConfig;
            break;
        case 1015:
            plain = svrRxScaleTables;
            break;
        case 1016:
            plain = svrRxCscConfig;
            break;
        case 1017:
            plain = svrRxCscTables;
            break;
        case 1018:
            plain = svrRxTvrJpMngrConfig;
            break;
        case 1019:
            plain = svrRxTvrJpMngrTables;
            break;
        case 1020:
            plain = svrRxSwTvrJpMngrConfig;
            break;
        case 1021:
            plain = svrRxSwTvrJpMngrTables;
            break;
        case 1022:
            plain = svrRxTvrEDConfig;
            break;
        case 1023:
            plain = svrRxTvrEDTables;
            break;
        case 1024:
            plain = svrRxTvrInterpConfig;
            break;
        case 1025:
            plain = svrRxTvrInterpTables;
            break;
        case 1026:
            plain = svrRxFwTvrConfig;
            break;
        case 1027:
            plain = svrRxFwTvrTables;
            break;
        case 1036:
            plain = svrRxEdXYTable;
            break;
        case 1041:
            plain = svrRxTacTables;
            break;
        case 1042:
            plain = svrRxTrapConfig;
            break;
        case 1043:
            plain = svrRxTrapTables;
            break;
        case 1044:
            plain = svrRxCaretConfig;
            break;
        case 1045:
            plain = svrRxCaretTables;
            break;
        case 1046:
            plain = svrRxBmConfig;
            break;
        case 1067:
            plain = svrRxAhtHitone;
            break;
        case 1068:
            plain = svrRxVideoConfig;
            break;
        case 200006:
            plain = svrRxEndJob;
            break;
        default:
            // Each range covers four ids, and the offset in it is the handler's argument: 1034
            // calls svrRxEdTables with 2. The comma keeps both assignments under one condition.
            if (id >= 1028 && id <= 1031)
                plane = svrRxEdConfig, arg = static_cast<int>(id - 1028);
            else if (id >= 1032 && id <= 1035)
                plane = svrRxEdTables, arg = static_cast<int>(id - 1032);
            else if (id >= 1037 && id <= 1040)
                plane = svrRxTacConfig, arg = static_cast<int>(id - 1037);
            else if (id >= 1047 && id <= 1050)
                plane = svrRxAhtConfig, arg = static_cast<int>(id - 1047);
            else if (id >= 1051 && id <= 1054)
                plane = svrRxAhtHav, arg = static_cast<int>(id - 1051);
            else if (id < 1055 || id > 1066)
                return 0;
    }
    CommandHeader hdr{id, size};
    s_played = static_cast<const uint8_t*>(payload);
    // A null payload counts as empty whatever size says. The pointer set below must still not be
    // null, since null would send the handler's reads to the channel; no byte is read through it.
    s_playedLeft = payload ? size : 0;
    if (!s_played)
        s_played = reinterpret_cast<const uint8_t*>("");  // an empty block still comes from memory
    // The last case splits the offset from 1055 by three: 1060 has offset 5 and gives the
    // arguments 1 and 2.
    if (plain)
        plain(&hdr);
    else if (plane)
        plane(&hdr, arg);
    else
        svrRxAhtLs(&hdr, static_cast<int>((id - 1055) / 3), static_cast<int>((id - 1055) % 3));
    // Cleared only after the handler has returned, so that the next payload comes from the channel
    // again. Bytes the handler did not read are dropped.
    s_played = nullptr;
    s_playedLeft = 0;
    return 1;
}
