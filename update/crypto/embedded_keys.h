#pragma once

// The public keys built into the program. They are declared here and defined by the keys
// library the executable links (keys/CMakeLists.txt): the product's keys, or the key pairs
// generated into the build folder for tests and the demo. Nothing at run time can replace
// them, so whoever controls a user's environment cannot choose which releases are trusted.

#include <string_view>

namespace wn6::update {

// PEM text of the launcher signing key ("launcher_sign_pub.pem").
std::string_view EmbeddedLauncherKeyPem();

// PEM text of the endpoint-list signing key.
std::string_view EmbeddedEndpointsKeyPem();

}  // namespace wn6::update
