// Where a source checkout keeps what the program looks for. Every search for
// a checkout's files (docs roots, the OpenAPI documents, the server's module
// folder) uses these, so they all see one layout.
#pragma once

#include <string_view>

namespace ks {

// The program's module folder inside a checkout (its grandparent is the
// checkout's top).
inline constexpr std::string_view kCheckoutModulePath = "tools/ks-cli";
// The folder at the checkout's top holding one folder per platform service.
inline constexpr std::string_view kServicesFolder = "services";
// The web application's published docs, relative to the checkout's top.
inline constexpr std::string_view kWebAppDocs = "frontend/packages/web-app/public/docs";

}  // namespace ks
