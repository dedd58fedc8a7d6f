// Names the copier keeps in the application folder. The updater looks at them to tell whether a copy is under way.
#pragma once

// The copier's journal: present from the moment a run begins to change the application folder until every item of
// that run is settled. While it is there, the unzip folder still holds new versions that run has to place.
constexpr const char* kCopierJournalName = "updateTemp.journal";

// The copier's lock file: a copier holds its exclusive claim (platform::FileClaim) for its whole run, so one copier
// at a time changes an application folder; the updater waits until nobody holds it before it starts a copier
// again. The file stays; only the claim on it ends, also when its holder is killed.
constexpr const char* kCopierLockName = "updateTemp.lock";

// The record of the release a copy belongs to: the signed release description (and its signature, this name +
// ".sig") of the version the unzip folder holds, written by the updater before it starts the copier and removed
// once that version is recorded as installed. Its presence means a copy, or the commit after it, is not done; a
// copy that is resumed commits exactly this release. Like the journal it is never an item of a copy.
constexpr const char* kCopyReleaseName = "updateTemp.release";

// The copier's lock file in the update folder (update_temp_path): a copier holds its claim as well for its whole run,
// after the application folder's, so that one copier at a time takes new versions out of an unzip folder that the
// updates of two application folders share.
constexpr const char* kCopierUpdateLockName = "unzipTemp.lock";
