// The publisher's side of signed updates: the flat "update.xml" written together with its detached signature.
#pragma once

#include <string>

#include "updater/package/package_list.h"

namespace zov::package {

// Writes the list's flat "update.xml" to `path` (as PackageList::saveUpdateXml does) and its Ed25519 signature,
// made with the private key in the PEM file `private_key_pem`, to `path` + ".sig", the name the updater fetches
// beside the list. A signature left from an earlier list is removed first, so a list never lies beside the
// signature of another content. Returns true when both files were written; false when the list could not be
// written or not signed (then no signature file is left).
bool save_signed_update_xml(PackageList& list, const std::string& path, const std::string& private_key_pem);

}  // namespace zov::package
