// The one switch that stops every transfer of the updater: the downloads, the service's requests and the
// recommendation picture.
#pragma once

#include <curl/curl.h>

namespace transfer_cancel {

// Ends every running transfer within about a second (each one's progress callback refuses to go on; a transfer
// ends with an error and keeps what it wrote so far) and every transfer started until allow() is called. Any
// thread.
void stop_all();
// Lets transfers run again. Called by each operation that starts transfers, never while one of an earlier
// operation still runs.
void allow();
// Returns true while transfers are stopped.
bool stopped();

// libcurl transfer-info callback for a transfer that needs no progress of its own: returns 1 (which ends the
// transfer) once stop_all was called, else 0. Install it with CURLOPT_NOPROGRESS 0.
int end_when_stopped(void* unused, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow);

}  // namespace transfer_cancel
