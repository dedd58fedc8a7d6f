// The most bytes the updater takes from the network, per kind of transfer, in one place.
//
// Every transfer stops at its cap: libcurl refuses an answer that announces more (CURLOPT_MAXFILESIZE_LARGE), and
// the write callbacks end a transfer that sends more than the cap whatever it announced (an answer without a
// length, or one that lies about it). A file of known size (a package's ZipSize from the signed list) is capped at
// that size instead.
#pragma once

#include <cstddef>
#include <cstdint>

#include "install/xml_loader.h"

namespace transfer_caps {

constexpr std::int64_t kKiB = 1024;
constexpr std::int64_t kMiB = 1024 * kKiB;

// A detached signature ("update.xml.sig", the setup's ".sig") is 64 bytes. The margin lets a slightly different
// file arrive whole, so that it is refused by the signature check with a clear reason rather than as a transfer.
constexpr std::int64_t signature_file = 1 * kKiB;
// "update.xml": the same bound the package list loader applies, so any list the updater could read can arrive.
constexpr std::int64_t package_list = static_cast<std::int64_t>(kPackageListXmlLimits.max_bytes);
// Any other file whose size is not known before it arrives: the full setup program, several hundred MiB for a
// real release.
constexpr std::int64_t unknown_size_file = 1024 * kMiB;
// The recommendation picture: far more than any picture the page can show.
constexpr std::int64_t picture_file = 32 * kMiB;

// Answers of the service's POST requests (XML). The versions answer names two version texts; the recommendation
// answer one picture with its address and title; the update information carries the release's changes as HTML,
// the largest of them, which also bounds the answers' XML parsing.
constexpr std::size_t versions_answer = 16 * 1024;
constexpr std::size_t recommend_answer = 64 * 1024;
constexpr std::size_t update_info_answer = 1024 * 1024;
constexpr std::size_t largest_answer = update_info_answer;

}  // namespace transfer_caps
