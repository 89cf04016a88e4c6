// A managed-stack helper built as a library file of its own, for loading by
// path: it reports one frame.
#include <cstdint>
#include <cstring>

extern "C" __attribute__((visibility("default"))) uint32_t DebuggerGetStackOnly(void*, uint32_t,
                                                                                uint32_t,
                                                                                char* frames,
                                                                                uint32_t* count) {
    strcpy(frames, "Helper.From.A.File()");
    *count = 1;
    return 0;
}
