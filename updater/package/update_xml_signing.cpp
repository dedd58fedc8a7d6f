// The publisher's side of signed updates: the flat "update.xml" written together with its detached signature.
#include "updater/package/update_xml_signing.h"

#include <cstdio>

#include "updater/signing/signature.h"

namespace zov::package {

bool save_signed_update_xml(PackageList& list, const std::string& path, const std::string& private_key_pem) {
    const std::string signature = path + ".sig";
    std::remove(signature.c_str());
    if (!list.saveUpdateXml(path)) return false;
    return updater_signing::sign_file(path, private_key_pem);
}

}  // namespace zov::package
