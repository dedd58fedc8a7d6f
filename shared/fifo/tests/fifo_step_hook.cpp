// The test programs' definition of the FIFO's step hook: each step counts as a change of the kind named after it,
// so that ZOV_TEST_KILL_AT (or ZOV_TEST_STOP_AT) "<step>:<n>" ends (or stops) the program right after the n-th
// time it completes that step, with the FIFO's mutex held.
#include "platform/files/fault_injection.h"
#include "shared/fifo/fifo_step.h"

extern "C" void zov_fifo_step(const char* step) { platform::before_file_change(step); }
