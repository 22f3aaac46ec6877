/*
 * Builds candidate paths one at a time and offers each to the caller's callback, ending at the
 * first one accepted. Places named explicitly come before the program's and the module's own, and
 * the working folder comes last. Paths are only joined and cleaned as text here; whether something
 * exists there is left to the callback.
 */
#include "clidocs/search.h"

#include "base/checkout.h"
#include "base/path.h"
#include "clidocs/layout.h"

namespace ks::clidocs {

namespace {

std::string join(std::string_view a, std::string_view b) {
  std::string s(a);
  s += '/';
  s += b;
  return cleanPath(s);
}

// The folder above `dir` ("/" for "/", "." for a bare name).
std::string parentOf(std::string_view dir) {
  const size_t slash = dir.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // Keeping the slash makes the parent of "/a" come out as "/" rather than as empty text.
  return cleanPath(dir.substr(0, slash + 1));
}

}  // namespace

std::string docsRootVariable(const Env& env) { return envWithFallback(env, kDocsRootVariable, kDocsRootFallback); }

std::string moduleVariable(const Env& env) { return envWithFallback(env, kModuleVariable, kModuleFallback); }

std::vector<std::string> foldersUpFrom(const std::string& dir) {
  std::vector<std::string> out;
  if (dir.empty()) return out;
  for (std::string d = cleanPath(dir);;) {
    out.push_back(d);
    std::string parent = parentOf(d);
    // The root is its own parent, which ends the walk; a relative "a/b" goes to "a", then ".", and
    // stops there.
    if (parent == d) break;
    d = std::move(parent);
  }
  return out;
}

std::optional<DocsPlace> searchDocs(const DocsSearch& search, const std::function<bool(const DocsPlace&)>& take) {
  // Each place is tried as it comes, so that nothing past the first one
  // taken is looked at (nor judged, nor said).
  std::optional<DocsPlace> hit;
  auto tried = [&](const std::string& path, DocsOrigin origin, const std::string& confinedTo = {}) {
    DocsPlace place{cleanPath(path), origin, confinedTo};
    if (take(place)) hit = std::move(place);
    return hit.has_value();
  };
  auto inRoot = [&](const std::string& root) { return join(root, search.inRoot); };
  auto inCheckout = [&](const std::string& top) {
    return search.inCheckout.empty() ? inRoot(join(top, kWebAppDocs)) : join(top, search.inCheckout);
  };
  if (!search.named.empty() && tried(search.named, DocsOrigin::Variable)) return hit;
  if (!search.docsRoot.empty() && tried(inRoot(search.docsRoot), DocsOrigin::Variable)) return hit;
  if (!search.exeDir.empty() && tried(inRoot(join(search.exeDir, kDocsDirName)), DocsOrigin::Executable)) return hit;
  if (!search.module.empty()) {
    if (tried(inRoot(join(search.module, kDocsDirName)), DocsOrigin::Module)) return hit;
    // The path is cleaned as text, so a module at "/r/x/y" gives the checkout top "/r".
    if (tried(inCheckout(join(search.module, "../..")), DocsOrigin::Module)) return hit;
  }
  if (search.cwd.empty()) return hit;
  if (search.working == WorkingFolder::Itself) {
    const std::string cwd = cleanPath(search.cwd);
    // The result needs no test, since this is the last place and the hit is already stored.
    tried(inRoot(cwd), DocsOrigin::WorkingFolder, cwd);
    return hit;
  }
  // The nearest folder comes first, and everything it offers is tried before its parent.
  for (const std::string& dir : foldersUpFrom(search.cwd)) {
    if (search.walk.moduleDocs &&
        tried(inRoot(join(join(dir, kCheckoutModulePath), kDocsDirName)), DocsOrigin::WorkingFolder, dir))
      return hit;
    if (search.walk.docs && tried(inRoot(join(dir, kDocsDirName)), DocsOrigin::WorkingFolder, dir)) return hit;
    if (search.walk.checkout && tried(inCheckout(dir), DocsOrigin::WorkingFolder, dir)) return hit;
  }
  return hit;
}

}  // namespace ks::clidocs
