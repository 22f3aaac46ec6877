/*
 * Holds the fixed texts an agent reads about the server and wraps them in the JSON of the prompt
 * answers. The instructions go out unchanged, while the orientation text is copied for each
 * request and may gain a closing line about one workflow. promptsList announces the prompt and its
 * argument, and getPrompt has to accept just what is announced there.
 */
#include "mcp/protocol/prompt.h"

#include "base/strings.h"
#include "mcp/core/errors.h"

namespace ks::mcp {
namespace {

// Used both for the announced name and for the check in getPrompt, so the two cannot drift apart.
constexpr const char* kPromptName = "kestrova.platform-orientation";

// A raw string: line breaks and quotes reach the agent as typed, and a closing parenthesis
// directly followed by a double quote would end the literal. The line breaks at both ends are
// trimmed before use.
const char* kInstructions = R"(
This server is the workflow-builder configuration surface of the Kestrova platform.
New agent or fresh task: call kestrova.start_here first.
Building or integrating a customer application against Kestrova workflows: call kestrova.single_pane_of_glass FIRST to get the overlay recipe.
resources/list is for literal read targets only; resources/templates/list gives the workflow URI patterns.
Resolve a workflow name or slug with kestrova.workflow.resolve before reading workflow resources.
The ~100 builder-step operations (step1.* through step7.*) are NOT separate tools: discover them with kestrova.workflow.next_operations (or kestrova.workflow.step), then pass the chosen operation name and payload to kestrova.workflow.apply_step_change.
apply_step_change defaults to dry_run=true (plan only); call it again with dry_run=false to commit the durable write, and read each operation's hints from next_operations before writing.
Product UX guidance: avoid broad manual data-entry forms for facts the platform can source from identity, authenticated backends, uploaded documents, uploaded JSON, extraction, validation or policies. Visible fields are strongest when the user is the real source of truth.
Use the ks command line for auth, profile and backend selection, tests, instances and files, evidence, deploy, release, view-serving checks and trace inspection: ks trace list|get for run traces, ks trace search <run-id|trace-id> "<query>" for in-trace search, and ks trace step <run-id|trace-id> <operation-span-id> for one operation's full body (search and step need a backend with TRACE_SEARCH_ENABLED).
)";

const char* kOrientation = R"(
You are using Kestrova MCP. Keep default context small and ask for depth only when needed.

Mental model:
- A workflow definition is the editable blueprint of a workflow.
- An instance is a live case or entity under a definition.
- A run is one execution against instance data or uploaded files.
- Builder steps 1-7 own the workflow configuration; MCP writes it through the platform's APIs.
- The ks command line owns customer auth, profile and backend selection, fleet, instance and run operations, deploy and release checks, evidence and view-serving tests.
- The product UX is document- and auth-source first: product views avoid asking for facts that authenticated backends, identity, uploaded documents or JSON, extraction, validation or policy rules can supply.
- A representative payload in a product requirements document is mapped field by field to its sources, not copied into a questionnaire.

First calls:
1. resources/list
2. resources/templates/list
3. kestrova.docs.list_topics
4. kestrova.docs.read_topic with a topic_id
5. kestrova.workflow.resolve for workflow names and slugs
6. kestrova.workflow.orient once the definition_id is known
7. kestrova.workflow.step or kestrova.workflow.next_operations for the relevant builder step
8. kestrova.workflow.apply_step_change first with dry_run=true, then dry_run=false once payload and path are correct
)";

}  // namespace

// Trimmed once, at the first call; later calls return the same string, so callers may keep the
// reference while the program runs.
const std::string& serverInstructions() {
  static const std::string text = trim(kInstructions);
  return text;
}

// Server::fixed keeps the encoded answer of its first call, so nothing that changes while the
// server runs may go in here.
json::Value promptsList() {
  // The argument's name must match the key getPrompt looks up, and it is optional because
  // getPrompt answers without it.
  json::Value arg =
      json::Value::object()
          .set("name", "workflow_ref")
          .set("description", "Optional workflow UUID, exact workflow name, or exact slug to orient around.")
          .set("required", false);
  json::Value prompt =
      json::Value::object()
          .set("name", kPromptName)
          .set("description", "Token-efficient Kestrova platform orientation and first tool calls for an ks CLI agent.")
          .set("arguments", json::Value::array({arg}));
  return json::Value::object().set("prompts", json::Value::array({prompt}));
}

Result<json::Value> getPrompt(const std::string& name, const std::map<std::string, std::string>& args) {
  // Checked before the arguments are looked at, so an unknown name gives this error whatever came
  // with it.
  if (name != kPromptName)
    return classified("NotImplemented",
                      format("MCP prompt %s is not implemented; call prompts/list for available prompts", {name}));
  // A fresh copy on each call: the workflow line added below must not show up in the answer to a
  // later request.
  std::string text = trim(kOrientation);
  auto ref = args.find("workflow_ref");
  // A missing argument, an empty one and one of only white space all count as no target. A JSON
  // null does too, since the server passes it on as an empty string.
  std::string target = ref == args.end() ? "" : trim(ref->second);
  // With "  acme  " as the argument, the added line says workflow_ref=acme. The name is not looked
  // up here: the agent is told to resolve it first, because orient wants the definition_id.
  if (!target.empty())
    text += "\nWorkflow target: call kestrova.workflow.resolve with workflow_ref=" + target +
            ", then call kestrova.workflow.orient with the resolved definition_id.";
  // Built from the inside out: the text block becomes the content of one user message, and that
  // message is the only element of the messages array.
  json::Value content = json::Value::object().set("type", "text").set("text", text);
  json::Value message = json::Value::object().set("role", "user").set("content", content);
  return json::Value::object()
      .set("description", "Kestrova platform orientation")
      .set("messages", json::Value::array({message}));
}

}  // namespace ks::mcp
