// Names the copier keeps in the application folder. The updater looks at them to tell whether a copy is under way.
// The copier's lock files are declared with every other lock file, in platform/files/claim_names.h.
#pragma once

#include "platform/files/claim_names.h"

// The copier's journal: present from the moment a run begins to change the application folder until every item of
// that run is settled. While it is there, the unzip folder still holds new versions that run has to place.
constexpr const char* kCopierJournalName = "updateTemp.journal";

// The record of the release a copy belongs to: the signed release description (and its signature, this name +
// ".sig") of the version the unzip folder holds, written by the updater before it starts the copier and removed
// once that version is recorded as installed. Its presence means a copy, or the commit after it, is not done; a
// copy that is resumed commits exactly this release. Like the journal it is never an item of a copy.
constexpr const char* kCopyReleaseName = "updateTemp.release";


// In the update folder (update_temp_path), beside the unzip folder: present while the updater unpacks, from before it
// empties the unzip folder until every package is unpacked whole and on the disk, or the unzip folder is removed
// again. An updater killed in between leaves it, and a copier that finds it takes nothing from the unzip folder,
// which holds a cut unpack; the updater's next install unpacks again.
constexpr const char* kUnpackMarkName = "unzipTemp.unpacking";
