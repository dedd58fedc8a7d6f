// Process-wide libcurl initialisation shared by every request object and downloader of the updater.
#pragma once

// Makes sure curl_global_init(CURL_GLOBAL_ALL) has run once in this process; the matching cleanup runs at exit.
// Every HttpRequest and Downloader calls it before curl_easy_init, so no caller has to remember the order.
// Returns true when libcurl is initialised, false when its initialisation failed (then no transfer can run).
bool curl_global_ready();
