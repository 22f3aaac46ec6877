/*
 * Writes the JSON record of an install and recognises an install folder by it. writeManifest
 * builds the object, encodes it and stores it atomically; installDirIsOurs reads it back and
 * compares server_name with kServerName. That key and constant tie the two together: if either
 * changes, folders with earlier manifests are no longer recognised.
 */
#include <ctime>

#include "base/atomic_file.h"
#include "buildinfo/buildinfo.h"
#include "config/files.h"
#include "json/json.h"
#include "mcplifecycle/agent_config.h"
#include "mcplifecycle/provision_internal.h"

namespace ks::mcplifecycle {

namespace {

std::string utcNow() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

Error writeManifest(const LifecycleOptions& opts, const std::string& serverPath, const std::string& source,
                    const std::string& docsRoot, const std::string& openapiPath, const std::string& folder) {
  buildinfo::Record info = buildinfo::Info();
  json::Value args = json::Value::array();
  for (const auto& a : serverArgsFor(opts.ProfileName)) args.push(a);
  json::Value m = json::Value::object();
  m.set("build_date", info.build_date);
  m.set("commit", info.commit);
  m.set("docs_root", docsRoot);
  m.set("docs_version", buildinfo::DocsVersionValue());
  m.set("installed_at", utcNow());
  m.set("openapi_path", openapiPath);
  m.set("server_args", std::move(args));
  m.set("server_binary", serverPath);
  m.set("server_name", std::string(kServerName));
  m.set("source", source);
  m.set("transport", "stdio");
  m.set("version", info.version);
  Result<std::string> text = json::encode(m);
  if (!text.ok()) return wrap("encode MCP manifest: ", text.error());
  // The folder written to need not be the one described: an install passes its staging folder
  // here, while docs_root and openapi_path already name the final places.
  return writeFileAtomic(config::joinPath(folder, kManifestFileName), *text, 0600);
}

bool installDirIsOurs(const std::string& dir) {
  const std::string path = config::joinPath(dir, kManifestFileName);
  Result<std::string> text = config::readRegularFile(path, path);
  if (!text.ok()) return false;
  Result<json::Value> doc = json::parse(*text);
  // Only server_name decides, so a manifest from another version or profile still counts.
  return doc.ok() && doc->isObject() && doc->getString("server_name") == kServerName;
}

}  // namespace ks::mcplifecycle
