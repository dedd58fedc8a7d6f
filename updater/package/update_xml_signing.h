// The publisher's side of signed updates: the flat "update.xml" written together with the signed release
// description that binds it, the packages and the setup to the release's version.
#pragma once

#include <string>

#include "updater/package/package_list.h"

// Writes the list's flat "update.xml" into `folder` (as PackageList::saveUpdateXml does), then the release
// description "update.release" naming `version`, "update.xml" (role list), every package of the list as it lies
// in `folder` under its ZipFileName (role package) and, when `setup_path` is not empty, that file under its own
// file name (role setup), each with its size and SHA-256, and signs it with the Ed25519 private key in the PEM
// file `private_key_pem` into "update.release.sig". Returns true when all of it was written; false when the list
// could not be written, a file could not be read (a package missing from `folder`, an empty file) or the
// description could not be written or signed (then no signature is left).
bool save_signed_release(PackageList& list, const std::string& folder, const std::string& version,
                         const std::string& setup_path, const std::string& private_key_pem);
