// The video driver's paperless self-test and its calibration pass, and the
// built-in static test page printed without a client.
#pragma once

#include <cstdint>

#include "platform/cvd.h"

struct SvrPage;

// The self-test record handed to the driver when the first page of a job is
// queued: enable, 0, pages, beams per channel, printed width (system clocks)
// and printed height (beam-detect periods).
extern cvd::SelfTestRecord selfTestData;
// The calibration record (0, 0, 120, 16384) that performCalibration fills.
using videoSRUpdateType = cvd::CalibrationRecord;

// Switches on the driver's paperless self-test for the current job, with the
// printed page size derived from the job's pages. A failed request is
// remembered for the next event wait (failure 2).
void svrConfigureVideoSelfTest();
// Fills the calibration record that the session state's videoArgs points at
// and asks the driver for its calibration pass. Always 0.
int performCalibration();

// Line length in system clocks: (int)(n x clock / frequency) + 1401. A
// frequency that is not a positive finite number, or a quotient outside the
// int range, is clamped instead of converted blindly.
int calcBdLenSc(uint32_t n, double clock, double frequency);
// Beam-detect periods between pages: ((flag ? 4 x beams : beams) x 22000 +
// 41000) / lineClocks in unsigned 32-bit arithmetic; 0 when lineClocks is 0.
uint32_t calcInterPageGap(uint32_t lineClocks, uint32_t beams, bool flag);

// The static page test: builds one job of one page from the built-in data,
// configures its strips and page parameters, queues it, takes its events and
// ends the job. Returns the number of failed checks (a missing job, page,
// argument block or memory for the page's data counts as one; driver failures
// do not).
int performStaticImageTest(int unused);

// The first half of the static test, for tests in process: the job and its
// page built and configured up to the queue (the driver is opened). Adds to
// *failures what went wrong; null when no job or page could be made.
SvrPage* svrStaticImageSetUp(int* failures);
