// Build step: verifies the rulebook bundle built into the program with the
// checks every installed bundle goes through, and writes the verified corpus
// as a C++ source, so that the server's start neither decodes nor digests
// the bundle again. A bundle that fails a check fails the build.
// Usage: rulebook_table OUT.cpp
#include <fstream>
#include <iostream>
#include <sstream>

#include "base/cpp_literal.h"
#include "mcp/docs/rulebook.h"

namespace ks::mcp {
namespace {

std::string texts(const std::vector<std::string>& list) {
  std::string out = "std::vector<std::string>{";
  for (const auto& t : list) out += cppString(t) + ", ";
  return out + "}";
}

std::string textMap(const std::map<std::string, std::string>& map) {
  std::string out = "std::map<std::string, std::string>{";
  for (const auto& [k, v] : map) out += "{" + cppString(k) + ", " + cppString(v) + "}, ";
  return out + "}";
}

void writeEntry(std::ostream& o, size_t i, const RulebookEntry& e) {
  o << "RulebookEntry entry" << i << "() {\n  RulebookEntry e;\n";
  for (auto [name, field] : {std::pair{"ref", &e.ref},
                             {"title", &e.title},
                             {"statement", &e.statement},
                             {"why", &e.why},
                             {"reason", &e.reason},
                             {"verification", &e.verification},
                             {"stop_condition", &e.stop_condition},
                             {"status", &e.status},
                             {"missing_runtime_capability", &e.missing_runtime_capability},
                             {"content_sha256", &e.content_sha256}}) {
    o << "  e." << name << " = " << cppString(*field) << ";\n";
  }
  if (e.topics) o << "  e.topics = " << texts(*e.topics) << ";\n";
  if (e.steps) {
    o << "  e.steps = std::vector<int64_t>{";
    for (int64_t s : *e.steps) o << s << ", ";
    o << "};\n";
  }
  if (e.tags) o << "  e.tags = " << texts(*e.tags) << ";\n";
  o << "  e.priority = " << e.priority << ";\n";
  if (e.source_coordinates) o << "  e.source_coordinates = " << texts(*e.source_coordinates) << ";\n";
  if (e.derivation) o << "  e.derivation = " << textMap(*e.derivation) << ";\n";
  o << "  return e;\n}\n\n";
}

std::string table(const RulebookCorpus& c) {
  std::ostringstream o;
  o << "// Generated at build time by src/mcp/gen/rulebook_table.cpp from the built-in\n"
       "// rulebook bundle after it passed every bundle check. Do not edit.\n"
       "#include \"mcp/docs/rulebook.h\"\n\nnamespace ks::mcp {\nnamespace {\n\n";
  for (size_t i = 0; i < c.entries.size(); i++) writeEntry(o, i, c.entries[i]);

  const RulebookManifest& m = c.manifest;
  const RulebookManifestCounts& n = m.counts;
  o << "std::shared_ptr<const RulebookCorpus> build() {\n"
       "  auto c = std::make_shared<RulebookCorpus>();\n"
       "  RulebookManifest& m = c->manifest;\n"
    << "  m.schema_version = " << m.schema_version << ";\n"
    << "  m.curated_version = " << m.curated_version << ";\n"
    << "  m.source = {" << cppString(m.source.repository) << ", " << m.source.pull_request << ", "
    << cppString(m.source.commit) << ", " << cppString(m.source.path) << "};\n"
    << "  m.counts = {" << n.durable_rules << ", " << n.durable_retained_or_merged << ", " << n.durable_excluded << ", "
    << n.teaching_notes << ", " << n.teaching_merged << ", " << n.teaching_excluded << ", " << n.normalized_entries
    << ", " << n.thread_derived_entries << ", " << n.design_only_entries << "};\n";
  for (const auto& [path, f] : m.files) {
    o << "  m.files[" << cppString(path) << "] = {" << cppString(f.sha256) << ", " << f.bytes << "};\n";
  }
  o << "  m.total_bytes = " << m.total_bytes << ";\n"
    << "  m.generator_version = " << cppString(m.generator_version) << ";\n"
    << "  m.precedence = " << cppString(m.precedence) << ";\n"
    << "  m.derivation_rules = " << textMap(m.derivation_rules) << ";\n"
    << "  c->entries.reserve(" << c.entries.size() << ");\n";
  for (size_t i = 0; i < c.entries.size(); i++) o << "  c->entries.push_back(entry" << i << "());\n";
  o << "  for (const auto& e : c->entries) c->byRef[e.ref] = &e;\n"
       "  return c;\n}\n\n}  // namespace\n\n"
       "// Never destroyed: the process's end frees it without a walk over\n"
       "// every entry.\n"
       "std::shared_ptr<const RulebookCorpus> builtinRulebookCorpus() {\n"
       "  static const auto* corpus = new std::shared_ptr<const RulebookCorpus>(build());\n"
       "  return *corpus;\n}\n\n}  // namespace ks::mcp\n";
  return o.str();
}

}  // namespace
}  // namespace ks::mcp

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: rulebook_table OUT.cpp\n";
    return 2;
  }
  auto corpus = ks::mcp::loadRulebookBundle(*ks::mcp::builtinRulebookBundle());
  if (!corpus) {
    std::cerr << "rulebook_table: the built-in rulebook fails its checks: " << corpus.error().message() << "\n";
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << ks::mcp::table(**corpus);
  if (!out.flush()) {
    std::cerr << "rulebook_table: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
