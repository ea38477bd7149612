#pragma once

#include <string_view>

namespace wn6::update {

// PEM text of the launcher signing key ("launcher_sign_pub.pem"), compiled in at configure time.
std::string_view EmbeddedLauncherKeyPem();

// PEM text of the endpoint-list signing key, compiled in at configure time.
std::string_view EmbeddedEndpointsKeyPem();

}  // namespace wn6::update
