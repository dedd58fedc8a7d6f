// The copier's journal: the mark, beside the backup folder, that a run is under way, with that run's items.
//
// It is written (atomically) before a run changes anything and removed once every item of the run is settled.
// A run that finds it resumes the interrupted one: the backup folder and the work folders are kept, and the
// journal's items are finished before the configuration's new ones.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "install/copier_files.h"

// File name of the journal in the application folder.
constexpr const char* kJournalName = kCopierJournalName;

// The items of the interrupted run recorded at `path`; nullopt when there is no journal. A journal that cannot be
// read as one gives an empty list (the run is still resumed).
std::optional<std::vector<std::string>> read_copy_journal(const std::string& path);

// Records a run of `items` at `path`, replacing the file whole. Returns true once it is on the disk.
bool write_copy_journal(const std::string& path, const std::vector<std::string>& items);
