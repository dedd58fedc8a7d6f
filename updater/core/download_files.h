// The files the update engine downloads, as its stages handle them: the names of a publication in the download
// folder, an item whose size is not known before it arrives, removing a downloaded file or a download folder, and
// the line that reports a file that passed its checks.
#pragma once

#include <cstdint>
#include <string>

#include "updater/net/update_item.h"
#include "updater/signing/release_manifest.h"

// The published package list, beside the signed release description and its signature.
using updater_signing::kListName;

// An item of `folder` + `name`, fetched from `url`, whose size is not known before it arrives; its transfer
// stops at `cap` bytes.
UpdateItem unsized_item(const std::string& folder, const std::string& name, const std::string& url, std::int64_t cap);

// Removes the file at `path` when something is there (or schedules it for the next start when it is in use).
void remove_download(const std::string& path);

// Removes the published list and the release description with its signature from `folder`, so that the next
// check fetches them afresh; with `partials`, their partial files too.
void remove_publication(const std::string& folder, bool partials = false);

// Removes `folder`, the download folder of `version`, with its content. The folder is named after the version
// (the service's answer, or the configuration's): only a plain name may lead to a deletion, never a text that
// could lead out of the working folder ("x/../..").
void remove_download_folder(const std::string& folder, const std::string& version);

// Logs "Success download file: <name>". The downloader reports only what arrived; a file counts as a success
// once it has passed its checks.
void log_download_success(const std::string& name);
