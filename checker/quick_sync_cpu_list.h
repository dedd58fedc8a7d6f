// The table of processor models with Quick Sync Video: fixed 39-byte slots padded with NUL bytes.
#pragma once

#include <cstddef>

namespace zov_check {

constexpr size_t kQuickSyncCpuCount = 363;
constexpr size_t kQuickSyncCpuSlotSize = 39;  // at most 38 characters and a NUL

extern const char QuickSyncCpuList[kQuickSyncCpuCount][kQuickSyncCpuSlotSize];

static_assert(sizeof(char[kQuickSyncCpuCount][kQuickSyncCpuSlotSize]) == 14157, "table size");

}  // namespace zov_check
