// Opening web pages in the user's default browser.
#pragma once

#include <QString>

// Opens `url` (read in tolerant mode) with the desktop's browser when it is an http or https address. Other
// schemes (file:, custom handlers) are refused, because the addresses come from the update service and the
// pages. Returns true when the desktop accepted the address.
bool open_web_page(const QString& url);
