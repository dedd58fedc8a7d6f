// The one switch that stops every transfer of the updater.
#include "updater/net/transfer_cancel.h"

#include <atomic>

namespace transfer_cancel {
namespace {

// Process-wide: written by the GUI thread, read by the transfer on the worker thread.
std::atomic<bool> stop_flag{false};

}  // namespace

void stop_all() { stop_flag.store(true); }

void allow() { stop_flag.store(false); }

bool stopped() { return stop_flag.load(); }

int end_when_stopped(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) { return stopped() ? 1 : 0; }

}  // namespace transfer_cancel
