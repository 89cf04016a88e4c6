// Weak stand-ins for the self-test and calibration steps until they are built
// with the static page test: they send the requests with plain records.
#include <cstring>

#include "svr_driver.h"
#include "svr_events.h"
#include "svr_log.h"
#include "svr_state.h"

__attribute__((weak)) void svrConfigureVideoSelfTest() {
    SvrJob* job = g_svrState.currentJob;
    SvrPage* page = job ? job->pageList : nullptr;
    if (page == nullptr) return;
    // Job-wide values are combined with those of the first page in the list. The record may live
    // on the stack because no overlapped structure is passed.
    cvd::SelfTestRecord record{
        1, 0, job->numPages, page->video.beamsPerChannel, 0xFFFFF, page->fw.pageHeight};
    cvd::SelfTestRecord* recordPtr = &record;
    if (drvIoctl(g_svrState.videoHandle, cvd::kIoctlSelfTestOn, &recordPtr, sizeof(recordPtr),
                 nullptr, 0, nullptr, nullptr) != TRUE) {
        svrLog(0, "svrConfigureVideoSelfTest",
               "Problem with video self-test IOCTL call to CVD\r\n");
        // svrRxGetEvents finds this 2 and reports an error event instead of waiting.
        rememberedFailure = 2;
    }
}

__attribute__((weak)) int performCalibration() {
    svrLog(0, "performCalibration", "performCalibration \n");
    // The caller must have stored the record in videoArgs just before; null means there is none to
    // fill.
    auto* record = static_cast<uint32_t*>(g_svrState.videoArgs);
    if (record == nullptr) return 0;
    const uint32_t values[4] = {0, 0, 120, 16384};
    std::memcpy(record, values, sizeof(values));
    drvIoctl(g_svrState.videoHandle, cvd::kIoctlCalibrate, &record, sizeof(record), nullptr, 0,
             nullptr, nullptr);
    // Always 0, whatever the driver answered, so svrRxQueuePage does not print its calibration
    // line.
    return 0;
}
