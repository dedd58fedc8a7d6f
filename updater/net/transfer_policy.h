// The safety settings every transfer of the updater uses, and the checks on texts that come from the service.
#pragma once

#include <curl/curl.h>

#include <string>

// Applies the settings every easy handle of the updater carries: only http and https, also for redirects;
// https peers verified against the system's certificate store, host name included; no signals (transfers run on
// worker threads); no proxy taken from the environment (requests go direct unless a proxy is set explicitly).
// Returns true when libcurl accepted every setting, false otherwise (the caller must not transfer then).
bool apply_transfer_policy(CURL* handle);

// Routes libcurl's informational lines of a verbose transfer to the debug output, for a developer; the user's
// update log gets only the updater's own outcomes. Header and data traces are never passed on, so no credential
// leaves the process. Returns true when set.
bool route_transfer_trace_to_debug_output(CURL* handle);

// Returns true when `text` is an absolute http:// or https:// address (scheme compared without case) with a host.
bool is_web_address(const std::string& text);

// Returns `base` + `endpoint`, with exactly one "/" between them (`endpoint` has no leading "/").
std::string service_address(const std::string& base, const char* endpoint);
