// What the dialog records of the user's choices in the configuration's user-experience record.
#pragma once

#include <cstdint>

// update_type: the install the user started, or that the dialog was closed.
constexpr int32_t kUpdateTypeIncremental = 0;  // the changed packages
constexpr int32_t kUpdateTypeFullSetup = 1;    // the full setup program
constexpr int32_t kUpdateTypeClosed = 3;       // the dialog was closed

// nv_selection: the answer to the offer of a new version.
constexpr int32_t kNewVersionSkipped = 0;
constexpr int32_t kNewVersionRemindLater = 1;
constexpr int32_t kNewVersionUpdateNow = 2;

// ad_selection: what the user did with the recommendation picture.
constexpr int32_t kAdClosed = 0;
constexpr int32_t kAdClicked = 1;
