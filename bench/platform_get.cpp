// One platform GET through the client, its reply written as the response
// envelope by the output encoder, as `ks` prints a data command's result.
//
//   bench_platform_get BASE_URL PATH [--copy]
//
// --copy builds the envelope from a const Response (the body is copied into
// the envelope) instead of handing the body over.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "base/env.h"
#include "config/context.h"
#include "json/json.h"
#include "platform/client.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BASE_URL PATH [--copy]\n", argv[0]);
    return 2;
  }
  bool copy = argc > 3 && std::strcmp(argv[3], "--copy") == 0;
  std::ios::sync_with_stdio(false);

  ks::Env env = ks::Env::process();
  ks::config::Context ctx;
  ctx.env = &env;
  ks::config::Profile profile;
  profile.BaseURL = argv[1];
  profile.Token = "x";

  auto [res, err] = ks::platform::Client::New(profile).Do(ctx, "GET", argv[2]);
  if (err) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  ks::json::Value envelope = copy ? res.toJSON() : std::move(res).toJSON();
  if (ks::Error e = ks::json::encodeTo(std::cout, envelope)) {
    std::fprintf(stderr, "%s\n", e.message().c_str());
    return 1;
  }
  std::cout.flush();
  return std::cout ? 0 : 1;
}
