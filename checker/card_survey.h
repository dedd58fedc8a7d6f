// Display-card survey: the controller list with driver versions, and the CardInfoEntry list of the cardinfo record.
#pragma once

#include <cstdint>
#include <string>

#include "checker/checker_context.h"

namespace zov_check {

// Surveys the display devices into context.display_devices (the run's only survey: the card survey and the Intel
// adapter test read it), refills context.video_controllers with every controller's name and driver version and logs
// them.
void DetectAllVideoCardInfos(CheckerContext& context);

// The DriverVersion of the first controller whose Name contains `text` (letter case counts); "" when none does.
std::string GetDriverVersionByName(const CheckerContext& context, const std::string& text);

// Works on the survey DetectAllVideoCardInfos took. With a null `entries` (count pass) stores the number of enabled
// display devices in *count. With a buffer (fill pass) treats *count as the number of CardInfoEntry slots it holds,
// zeroes them, fills at most that many and sets context.vendor_flags; an Intel device needs context.intel_cpu.
// Returns 1 when the survey could read the device list, else 0 (the count is then not touched).
int GetVideoCardInfoEx(CheckerContext& context, uint8_t* entries, int* count);

// Sets the vendor bits named by case-sensitive words in `description`: "NVIDIA" 1, "ATI" or "AMD" 2, "Intel" 4.
void UpdateVendorFlags(CheckerContext& context, const std::string& description);

}  // namespace zov_check
