/*
 * Checks the rules a payload must meet before a step change is sent, and the descriptions and
 * notes that explain those rules to a caller. Operations are looked up by name in the surface
 * registry, so the tests run against the real operation records with no platform involved. A table
 * drives validation, pairing each payload with its exact refusal. The other tests cover the
 * contract description, the choice of notes by operation name, and the small value readers.
 * Messages and note counts are compared exactly, so changing a text or adding a note means
 * changing the expectation here too.
 */
#include "mcp/stepchange/payload_contract.h"

#include <gtest/gtest.h>

#include "json/json.h"
#include "surface/surface.h"

namespace ks::mcp {
namespace {

using Value = ks::json::Value;

// An unknown name is reported as a failure with the name in it, so a typing error in a table row
// is not mistaken for a rule that did not fire.
surface::Operation op(const std::string& name) {
  auto found = surface::OperationByName(name);
  EXPECT_TRUE(found.found) << name;
  return found.operation;
}

// Empty text becomes a null Value, which stands for a payload that was not given. That differs
// from "{}", which is an object that was given and has no fields.
Value parsed(const std::string& text) {
  if (text.empty()) return Value();
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : Value();
}

// One expectation per row. The payload is kept as JSON text, so a row can hold shapes that are not
// objects, such as arrays and bare strings, and a null value can be told apart from an absent key.
struct ContractCase {
  const char* operation;
  const char* payload;  // "" is an absent payload
  const char* error;    // "" when the payload passes
};

// One row per rule: what each operation accepts and the exact refusal of
// what it does not.
const ContractCase kCases[] = {
    // Reads take any payload untested.
    {"step3.rule.list", R"("text")", ""},
    {"step3.rule.delete", "[1]", ""},
    // Shape and required keys.
    {"step7.share.create", "", "payload for step7.share.create is missing required top-level key \"definition_id\""},
    {"step7.share.create", "[]", "payload for step7.share.create must be a JSON object"},
    {"step7.share.create", R"("x")", "payload for step7.share.create must be a JSON object"},
    {"step7.share.create", R"({"definition_id":"d"})", ""},
    {"step3.rule.create", R"({"rules":null})", ""},
    {"step1.project_memory.create", R"({"type":"MNEMORA","api_config":{}})",
     "payload for step1.project_memory.create is missing required top-level key \"name\""},
    {"step4.policy.create", "", ""},
    // Agent actions: at least one field, ID lists, a closed key set.
    {"step5.agent_action.put", "{}", "payload for step5.agent_action.put must include at least one field to update"},
    {"step5.agent_action.put", R"({"knowledge_base_file_ids":[]})", ""},
    {"step5.agent_action.put", R"({"knowledge_base_file_ids":["a"," "]})",
     "payload for step5.agent_action.put field knowledge_base_file_ids: must contain only non-empty ID strings"},
    {"step3.validation_config.put", R"({"knowledge_base_file_ids":null})",
     "payload for step3.validation_config.put field knowledge_base_file_ids: must be an array of ID strings"},
    {"step5.agent_action.put", R"({"goal":"g"})",
     "payload for step5.agent_action.put has unsupported top-level key \"goal\"; supported keys are name, "
     "description, agent_prompt, active_prompt_session_id, knowledge_base_file_ids"},
    {"step5.agent_plan.put", R"({"agent_config":{},"x":1})",
     "payload for step5.agent_plan.put has unsupported top-level key \"x\"; supported keys are agent_config"},
    // Tools.
    {"step5.tool.create", R"({"type":"API","name":"n","scope":"agent_actions"})",
     "payload for step5.tool.create: type API requires non-empty field base_url"},
    {"step5.tool.create", R"({"type":"api","name":"n","scope":"shared"})",
     "payload for step5.tool.create: field type must be API, DATABASE, or GRAPHQL"},
    {"step5.tool.create", R"({"type":"API","name":"  ","scope":"shared"})",
     "payload for step5.tool.create: field name must be a non-empty string"},
    {"step5.tool.create", R"({"type":"API","name":"n","scope":"query_data"})",
     "payload for step5.tool.create: field scope must be agent_actions or shared"},
    {"step5.tool.create", R"({"type":"API","name":"n","scope":5})",
     "payload for step5.tool.create: field scope must be agent_actions or shared"},
    {"step5.tool.create", R"({"type":"API","name":"n","scope":"shared","base_url":"https://x"})", ""},
    {"step5.tool.create", R"({"type":"GRAPHQL","name":"n","scope":"shared","graphql_endpoint_id":"e"})",
     "payload for step5.tool.create: type GRAPHQL requires non-empty object field graphql_config"},
    {"step5.tool.create",
     R"({"type":"GRAPHQL","name":"n","scope":"shared","graphql_endpoint_id":"e","graphql_config":{}})",
     "payload for step5.tool.create: type GRAPHQL requires non-empty object field graphql_config"},
    {"step5.tool.create",
     R"({"type":"GRAPHQL","name":"n","scope":"shared","graphql_endpoint_id":"e","graphql_config":{"a":1}})", ""},
    {"step5.tool.create", R"({"type":"DATABASE","name":"n","scope":"shared","provider":"pg"})",
     "payload for step5.tool.create: type DATABASE requires non-empty field connection_string"},
    {"step5.tool.create", R"({"type":"DATABASE","name":"n","scope":"shared","connection_string":"c"})",
     "payload for step5.tool.create: type DATABASE requires non-empty field provider"},
    // Project Memory pulls.
    {"step1.project_memory.create", R"({"type":"MNEMORA","name":"n","api_config":[]})",
     "payload for step1.project_memory.create: field api_config must be a JSON object"},
    {"step1.project_memory.create", R"({"type":"MNEMORA","name":"n","api_config":{"top_k":3,"query":"q"}})",
     "payload for step1.project_memory.create: api_config.query no longer exists: a Project Memory pull is "
     "filter-only (identifier bindings + filters + entity types)"},
    {"step1.project_memory.create", R"({"type":"MNEMORA","name":"n","api_config":{"top_k":3}})",
     "payload for step1.project_memory.create: api_config.top_k no longer exists: a Project Memory pull is "
     "filter-only (identifier bindings + filters + entity types)"},
    {"step1.project_memory.create",
     R"({"type":"MNEMORA","name":"n","api_config":{"identifier_bindings":[],"source_workflow_slug":"s"}})",
     "payload for step1.project_memory.create: api_config.identifier_bindings is required: every Project Memory "
     "pull is identifier-bound. Without a binding there is nothing to match on, so the pull would return every "
     "entity of that definition across every project"},
    {"step1.project_memory.create", R"({"type":"MNEMORA","name":"n","api_config":{"identifier_bindings":[{}]}})",
     "payload for step1.project_memory.create: api_config.source_workflow_slug is required and must name the "
     "workflow api_config.definition_ids points at"},
    {"step1.project_memory.create",
     R"({"type":"MNEMORA","name":"n","api_config":{"identifier_bindings":[{}],"source_workflow_slug":"s"},"x":1})",
     "payload for step1.project_memory.create has unsupported top-level key \"x\"; supported keys are type, name, "
     "is_enabled, scope, api_config, response_schema_id"},
    {"step1.project_memory.create",
     R"({"type":"MNEMORA","name":"n","api_config":{"identifier_bindings":[{}],"source_workflow_slug":"s"}})", ""},
    {"step1.project_memory.patch", R"({"type":"MNEMORA","api_config":{}})", ""},
    {"step1.project_memory.patch", R"({"type":"MNEMORA","api_config":{},"response_schema_id":"r"})",
     "payload for step1.project_memory.patch has unsupported top-level key \"response_schema_id\"; supported keys "
     "are type, name, is_enabled, scope, api_config"},
    // Knowledge-base uploads.
    {"step3.kb.upload", R"({"file_paths":["a"],"source_name":"  "})",
     "payload for step3.kb.upload requires a non-empty source_name"},
    {"step5.kb.upload", R"({"file_paths":[],"source_name":"s"})",
     "payload for step5.kb.upload: file_paths must be a non-empty array of local file paths"},
    {"step3.kb.upload", R"({"file_paths":["a",""],"source_name":"s"})",
     "payload for step3.kb.upload: file_paths must contain only non-empty local file paths"},
    {"step3.kb.upload", R"({"file_paths":["a"],"source_name":"s","replace_existing":null})",
     "payload for step3.kb.upload field replace_existing must be boolean"},
    {"step3.kb.upload", R"({"file_paths":["a"],"source_name":"s","replace_existing":true,"token":"t"})",
     "payload for step3.kb.upload has unsupported top-level key \"token\"; supported keys are file_paths, "
     "source_name, replace_existing"},
    {"step3.kb.upload", R"({"file_paths":["a"],"source_name":"s","replace_existing":false})", ""},
    // Suggestion generation.
    {"kestrova.workflow.suggestions.generate", R"({"page_name":"p","num_suggestions":2})", ""},
    {"kestrova.workflow.suggestions.generate", R"({"page_name":"p","num_suggestions":2.5})",
     "payload for kestrova.workflow.suggestions.generate field num_suggestions must be an integer from 1 to 3"},
    {"kestrova.workflow.suggestions.generate", R"({"page_name":"p","num_suggestions":0})",
     "payload for kestrova.workflow.suggestions.generate field num_suggestions must be an integer from 1 to 3"},
    {"kestrova.workflow.suggestions.generate", R"({"page_name":"p","num_suggestions":4})",
     "payload for kestrova.workflow.suggestions.generate field num_suggestions must be an integer from 1 to 3"},
    {"kestrova.workflow.suggestions.generate", R"({"page_name":"p","num_suggestions":"2"})",
     "payload for kestrova.workflow.suggestions.generate field num_suggestions must be an integer from 1 to 3"},
    {"kestrova.workflow.suggestions.generate", R"({"page_name":"p","force_regenerate":"true"})",
     "payload for kestrova.workflow.suggestions.generate field force_regenerate must be boolean"},
    {"kestrova.workflow.suggestions.generate", R"({"page_name":"p","context_text":null})",
     "payload for kestrova.workflow.suggestions.generate field context_text must be a string"},
    {"kestrova.workflow.suggestions.generate", "{}",
     "payload for kestrova.workflow.suggestions.generate is missing required top-level key \"page_name\""},
    {"step2.suggestions.generate", R"({"definition_id":7})",
     "payload for step2.suggestions.generate field definition_id must be a string"},
    {"step2.suggestions.generate", R"({"mode":"x"})",
     "payload for step2.suggestions.generate has unsupported top-level key \"mode\"; supported keys are page_name, "
     "definition_id, context_text, force_regenerate, num_suggestions, file_path"},
};

// An absent payload is treated like an object without keys: share.create then reports its missing
// definition_id, while "[]" is refused for its shape, and policy.create, which requires nothing,
// passes. A required key only has to be present at this stage, so rule.create accepts
// {"rules":null}. Stricter rules for a field's value belong to particular operations.
TEST(PayloadContract, AcceptsAndRefusesPerOperation) {
  // The rows also fix which fault is reported when there are several. For an api_config of
  // {"top_k":3,"query":"q"} the message names query, although top_k is written first; with top_k
  // alone it names top_k. Missing identifier bindings are reported before a missing
  // source_workflow_slug. These api_config rules hold for create only: the patch with an empty
  // api_config passes.
  for (const auto& c : kCases) {
    // Boundary examples from the table: num_suggestions accepts 2 and refuses 0, 4, 2.5 and the
    // text "2", because the range is 1 to 3 and the value must be a whole number. An optional
    // field that is present must have its type, so a null replace_existing is refused. A
    // graphql_config of {} counts as empty, while {"a":1} is enough. Tool types are matched with
    // case: "API" is known, "api" is not.
    Error e = validatePayloadContract(parsed(c.payload), op(c.operation));
    // An accepted payload gives an Error with an empty message, so this one comparison serves both
    // passing and refused rows. The operation and payload are printed to identify the row.
    EXPECT_EQ(e.message(), c.error) << c.operation << " " << c.payload;
  }
}

TEST(PayloadContract, DescriptionByMethod) {
  // A failed encoding becomes an empty string, which cannot equal any of the texts expected below.
  auto text = [](const Value& v) {
    auto s = json::encode(v);
    return s.ok() ? *s : std::string();
  };
  // For a read, the whole description is compared, so an additional key would fail this check.
  EXPECT_EQ(text(payloadContract(op("step3.rule.list"))),
            "{\n  \"method\": \"GET\",\n  \"operation\": \"step3.rule.list\",\n  \"payload\": \"not used for read "
            "operations\"\n}\n");
  // A delete has a description of three members, as a read does, but its wording leaves room for a
  // body.
  Value del = payloadContract(op("step3.rule.delete"));
  EXPECT_EQ(del.getString("payload"), "normally omitted unless the platform endpoint explicitly documents a body");
  EXPECT_EQ(del.size(), 3u);

  Value upload = payloadContract(op("step3.kb.upload"));
  // The upload is described as multipart because its payload names local files. An operation such
  // as rule create has no transport key at all.
  EXPECT_EQ(upload.getString("transport"), "multipart/form-data");
  EXPECT_EQ(text(*upload.find("required_top_level_keys")), "[\n  \"file_paths\",\n  \"source_name\"\n]\n");
  EXPECT_EQ(upload.find("notes")->size(), 5u);

  Value rule = payloadContract(op("step3.rule.create"));
  EXPECT_FALSE(rule.has("transport"));
  EXPECT_EQ(rule.find("notes")->items()[0].str(), "rule create uses a top-level rules array");

  // An operation without required keys or notes still carries both lists, empty, so a reader of
  // the description need not test for their presence.
  Value bare = payloadContract(op("step2.classification.create"));
  EXPECT_EQ(text(*bare.find("required_top_level_keys")), "[]\n");
  EXPECT_EQ(text(*bare.find("notes")), "[]\n");
}

TEST(PayloadContract, NotesFollowTheFirstMatchingRow) {
  // The dry run has a note of its own, although its name also begins with "step3.rule.". Its row
  // must therefore come before the general one for rules; in the other order it would get the note
  // about the rules array.
  EXPECT_EQ(payloadNotes("step3.rule.dry_run").front(),
            "non-mutating static analysis of a rule code_snippet — returns findings with actionable hints so an agent "
            "can self-correct before saving");
  // This name has no row of its own, so it falls through to the general rule notes.
  EXPECT_EQ(payloadNotes("step3.rule.codegen_events").front(), "rule create uses a top-level rules array");
  // The step 3 and step 5 uploads must give the same notes, so a change to one has to reach the
  // other.
  EXPECT_EQ(payloadNotes("step5.kb.upload"), payloadNotes("step3.kb.upload"));
  // Create and patch share a subject but not a list: patch has 14 notes where create has 13. The
  // catalog read matches neither and gets none.
  EXPECT_EQ(payloadNotes("step1.project_memory.create").size(), 13u);
  EXPECT_EQ(payloadNotes("step1.project_memory.patch").size(), 14u);
  EXPECT_EQ(payloadNotes("step1.project_memory.catalog").size(), 0u);
  EXPECT_EQ(payloadNotes("step1.data_source.patch").size(), 5u);
  // The last data source note is also the last credential note, so an edit to the shared
  // credential notes shows up here without a change to this line.
  EXPECT_EQ(payloadNotes("step1.data_source.patch").back(), dataSourceCredentialPayloadNotes().back());
  EXPECT_EQ(payloadNotes("step5.tool.patch").size(), 5u);
  // The counts from here on pin the row that each name reaches. A new row placed too early in the
  // order, or one that matches too widely, would change a count.
  EXPECT_EQ(payloadNotes("step5.agent_plan.get").size(), 5u);
  EXPECT_EQ(payloadNotes("step7.view.create").size(), 10u);
  EXPECT_EQ(payloadNotes("step7.share.list").size(), 5u);
  EXPECT_EQ(payloadNotes("kestrova.workflow.suggestions.generate").back(),
            "global suggestion generation requires page_name plus definition_id, context_text, or file_path");
  // An operation that matches no row gets an empty list, so front() and back() are used above only
  // where notes are known to exist.
  EXPECT_TRUE(payloadNotes("step2.classification.create").empty());
}

TEST(PayloadContract, ValueReaders) {
  // A whole number stored as a floating-point value is accepted, so 3.0 reads as 3, and negative
  // numbers are allowed. Any narrower range is for the caller to check, as the 1 to 3 for
  // suggestions is.
  EXPECT_EQ(*intValue(Value(3.0)), 3);
  EXPECT_EQ(*intValue(Value(-2)), -2);
  // Nothing is converted: the text "2", true and null are refused, as is 2.5 with its fraction.
  // 1e300 is a whole number but far outside the range of any built-in integer type, so it gets the
  // same error.
  for (const Value& bad : {Value(2.5), Value("2"), Value(true), Value(), Value(1e300)})
    EXPECT_EQ(intValue(bad).error().message(), "value must be an integer");
  // No error means success, and an empty array passes. This is why an agent action may send an
  // empty knowledge_base_file_ids.
  EXPECT_FALSE(validateStringArray(Value::array()));
  // A number among the ids gives the same message as a blank id does in the table above.
  EXPECT_EQ(validateStringArray(parsed(R"(["a",1])")).message(), "must contain only non-empty ID strings");
  // A single string is not taken as a list of one. The message names no field, because the payload
  // check puts the operation and the field in front of it.
  EXPECT_EQ(validateStringArray(Value("a")).message(), "must be an array of ID strings");
}

}  // namespace
}  // namespace ks::mcp
