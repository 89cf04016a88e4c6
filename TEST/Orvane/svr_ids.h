// Message identifiers of the video server's command channel and their names.
// Header-only and free of the platform so the host-side client shares it.
#pragma once

#include <cstdint>

// The values form two runs without gaps, 1000 to 1081 and 200000 to 200010. svrIdName subtracts
// the first value of a run to get an array index, so an added identifier needs its name at the
// same position in the matching array, and the run's last constant has to move with it. Changing
// an existing value changes what both ends of the channel exchange.
enum SvrMessageId : uint32_t {
    ID_CVP = 1000,
    ID_LOAD_JOB = 1001,
    ID_LOAD_PAGE = 1002,
    ID_LOAD_STRIP = 1003,
    ID_LOAD_PAGE_IMG = 1004,
    ID_LOAD_PAGE_TOC = 1005,
    ID_LOAD_PAGE_TSDO_BC = 1006,
    ID_LOAD_PAGE_TOC_CNTS = 1007,
    ID_LOAD_PAGE_MASKS = 1008,
    ID_QUEUE_PAGE = 1009,
    ID_GET_EVENTS = 1010,
    ID_ABORT_JOB = 1011,
    ID_ABORT_JOB_DONE = 1012,
    ID_EW = 1013,
    ID_SCALE = 1014,
    ID_SCALE_TB_SET = 1015,
    ID_CSC = 1016,
    ID_CSC_TB_SET = 1017,
    ID_TVR_JP_MNGR = 1018,
    ID_TVR_JP_MNGR_TB_SET = 1019,
    ID_SW_TVR_JP_MNGR = 1020,
    ID_SW_TVR_JP_MNGR_TB_SET = 1021,
    ID_TVR_ED = 1022,
    ID_TVR_ED_TB_SET = 1023,
    ID_TVR_INTERP = 1024,
    ID_TVR_INTERP_TB_SET = 1025,
    ID_FW_TVR = 1026,
    ID_FW_TVR_TB_SET = 1027,
    ID_ED_C = 1028,
    ID_ED_M = 1029,
    ID_ED_Y = 1030,
    ID_ED_K = 1031,
    ID_ED_C_TB_SET = 1032,
    ID_ED_M_TB_SET = 1033,
    ID_ED_Y_TB_SET = 1034,
    ID_ED_K_TB_SET = 1035,
    ID_ED_XY_TABLE = 1036,
    ID_TAC_C = 1037,
    ID_TAC_M = 1038,
    ID_TAC_Y = 1039,
    ID_TAC_K = 1040,
    ID_TAC_TB_SET = 1041,
    ID_TRAP = 1042,
    ID_TRAP_TB_SET = 1043,
    ID_CARET = 1044,
    ID_CARET_TB_SET = 1045,
    ID_BM = 1046,
    ID_AHT_C = 1047,
    ID_AHT_M = 1048,
    ID_AHT_Y = 1049,
    ID_AHT_K = 1050,
    ID_AHT_C_TB_HAV = 1051,
    ID_AHT_M_TB_HAV = 1052,
    ID_AHT_Y_TB_HAV = 1053,
    ID_AHT_K_TB_HAV = 1054,
    ID_AHT_C_TB_LS0 = 1055,
    ID_AHT_C_TB_LS1 = 1056,
    ID_AHT_C_TB_LS2 = 1057,
    ID_AHT_M_TB_LS0 = 1058,
    ID_AHT_M_TB_LS1 = 1059,
    ID_AHT_M_TB_LS2 = 1060,
    ID_AHT_Y_TB_LS0 = 1061,
    ID_AHT_Y_TB_LS1 = 1062,
    ID_AHT_Y_TB_LS2 = 1063,
    ID_AHT_K_TB_LS0 = 1064,
    ID_AHT_K_TB_LS1 = 1065,
    ID_AHT_K_TB_LS2 = 1066,
    ID_AHT_CMYK_TB_HIT = 1067,
    ID_VIDEO = 1068,
    ID_CVP_PIPE_DONE = 1069,
    ID_CVP_PAGE_DONE = 1070,
    ID_CVP_VDO_BUF = 1071,
    ID_EXP_T2_HDR = 1072,
    ID_EXP_T2_DATA = 1073,
    ID_EXP_T3_CRCS = 1074,
    ID_CVP_PIPE_DONE2 = 1075,
    ID_CVP_VDO_BUF_HDR = 1076,
    ID_CVP_VDO_BUF2 = 1077,
    ID_ERROR_UNDERRUN = 1078,
    ID_ERROR_CVP_HM = 1079,
    ID_END_PAGE_CONFIG = 1080,
    ID_THIS_IS_LAST_CMD = 1081,

    // The second run starts far above the first. The values between them, 1082 to 199999, belong
    // to neither run and have no name.
    ID_START_SESSION = 200000,
    ID_START_JOB = 200001,
    ID_SEND_IMAGE = 200002,
    ID_SEND_CONFIG = 200003,
    ID_IMAGE_BYTES = 200004,
    ID_IMAGE_DATA = 200005,
    ID_END_JOB = 200006,
    ID_END_SESSION = 200007,
    ID_SERVER_COMMAND = 200008,
    ID_KILL_SERVER = 200009,
    ID_SESSION_DONE = 200010,
};

// Names of the two identifier ranges, indexed from their first identifier.
inline constexpr uint32_t kSvrImagingFirst = ID_CVP;
// Both limits are inclusive, so a run's length is last - first + 1, here 1081 - 1000 + 1 = 82.
inline constexpr uint32_t kSvrImagingLast = ID_THIS_IS_LAST_CMD;
inline constexpr uint32_t kSvrSessionFirst = ID_START_SESSION;
// By the same count this run holds 200010 - 200000 + 1 = 11 identifiers.
inline constexpr uint32_t kSvrSessionLast = ID_SESSION_DONE;

// Entry i has to be the name of identifier 1000 + i, so the order must follow the enum exactly:
// ID_LOAD_STRIP is 1003 and sits at index 3.
inline constexpr const char* kSvrImagingNames[] = {
    "ID_CVP", "ID_LOAD_JOB", "ID_LOAD_PAGE", "ID_LOAD_STRIP", "ID_LOAD_PAGE_IMG",
    "ID_LOAD_PAGE_TOC", "ID_LOAD_PAGE_TSDO_BC", "ID_LOAD_PAGE_TOC_CNTS", "ID_LOAD_PAGE_MASKS",
    "ID_QUEUE_PAGE", "ID_GET_EVENTS", "ID_ABORT_JOB", "ID_ABORT_JOB_DONE", "ID_EW", "ID_SCALE",
    "ID_SCALE_TB_SET", "ID_CSC", "ID_CSC_TB_SET", "ID_TVR_JP_MNGR", "ID_TVR_JP_MNGR_TB_SET",
    "ID_SW_TVR_JP_MNGR", "ID_SW_TVR_JP_MNGR_TB_SET", "ID_TVR_ED", "ID_TVR_ED_TB_SET",
    "ID_TVR_INTERP", "ID_TVR_INTERP_TB_SET", "ID_FW_TVR", "ID_FW_TVR_TB_SET", "ID_ED_C", "ID_ED_M",
    "ID_ED_Y", "ID_ED_K", "ID_ED_C_TB_SET", "ID_ED_M_TB_SET", "ID_ED_Y_TB_SET", "ID_ED_K_TB_SET",
    "ID_ED_XY_TABLE", "ID_TAC_C", "ID_TAC_M", "ID_TAC_Y", "ID_TAC_K", "ID_TAC_TB_SET", "ID_TRAP",
    "ID_TRAP_TB_SET", "ID_CARET", "ID_CARET_TB_SET", "ID_BM", "ID_AHT_C", "ID_AHT_M", "ID_AHT_Y",
    "ID_AHT_K", "ID_AHT_C_TB_HAV", "ID_AHT_M_TB_HAV", "ID_AHT_Y_TB_HAV", "ID_AHT_K_TB_HAV",
    "ID_AHT_C_TB_LS0", "ID_AHT_C_TB_LS1", "ID_AHT_C_TB_LS2", "ID_AHT_M_TB_LS0", "ID_AHT_M_TB_LS1",
    "ID_AHT_M_TB_LS2", "ID_AHT_Y_TB_LS0", "ID_AHT_Y_TB_LS1", "ID_AHT_Y_TB_LS2", "ID_AHT_K_TB_LS0",
    "ID_AHT_K_TB_LS1", "ID_AHT_K_TB_LS2", "ID_AHT_CMYK_TB_HIT", "ID_VIDEO", "ID_CVP_PIPE_DONE",
    "ID_CVP_PAGE_DONE", "ID_CVP_VDO_BUF", "ID_EXP_T2_HDR", "ID_EXP_T2_DATA", "ID_EXP_T3_CRCS",
    "ID_CVP_PIPE_DONE2", "ID_CVP_VDO_BUF_HDR", "ID_CVP_VDO_BUF2", "ID_ERROR_UNDERRUN",
    "ID_ERROR_CVP_HM", "ID_END_PAGE_CONFIG", "ID_THIS_IS_LAST_CMD",
};
// Stops the build when a name is missing or surplus. It compares the count alone, so two swapped
// names would still compile and have to be checked by eye.
static_assert(sizeof(kSvrImagingNames) / sizeof(kSvrImagingNames[0]) ==
              kSvrImagingLast - kSvrImagingFirst + 1);

// Entry i names identifier 200000 + i: ID_IMAGE_DATA is 200005 and sits at index 5.
inline constexpr const char* kSvrSessionNames[] = {
    "ID_START_SESSION", "ID_START_JOB",   "ID_SEND_IMAGE",     "ID_SEND_CONFIG",
    "ID_IMAGE_BYTES",   "ID_IMAGE_DATA",  "ID_END_JOB",        "ID_END_SESSION",
    "ID_SERVER_COMMAND", "ID_KILL_SERVER", "ID_SESSION_DONE",
};
// The same count check for the session run, 11 names for 11 identifiers.
static_assert(sizeof(kSvrSessionNames) / sizeof(kSvrSessionNames[0]) ==
              kSvrSessionLast - kSvrSessionFirst + 1);

// The identifier's name, or null outside both ranges.
inline const char* svrIdName(uint32_t id) {
    // The lower bound is tested before the subtraction, which would wrap for a smaller unsigned
    // id. For example 1010 gives index 10, "ID_GET_EVENTS".
    if (id >= kSvrImagingFirst && id <= kSvrImagingLast) return kSvrImagingNames[id - kSvrImagingFirst];
    // The result points at a string literal, so it stays valid for the whole run of the program
    // and must not be freed.
    if (id >= kSvrSessionFirst && id <= kSvrSessionLast) return kSvrSessionNames[id - kSvrSessionFirst];
    // Reached for values such as 0, 1082 or 200011, so a caller has to test for null before
    // printing the name.
    return nullptr;
}

// Copies the identifier's name into `name` (at least 64 bytes); an identifier
// outside both ranges gives "UNKNOWN[0x%.8X]".
void svrCommandName(uint32_t id, char* name);
