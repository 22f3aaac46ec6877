// Routines of tool and resource families that this build does not carry yet.
// Each answers a NotImplemented classified error until its family lands; the
// family then declares the routine in its own header (with the same
// signature), deletes the line here and its stub in tools_pending.cpp, and
// includes its header where the routine is called.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/env.h"
#include "base/error.h"
#include "config/profile.h"
#include "json/json.h"

namespace ks::mcp {

// The verified rulebook, held read-only by the server for its life.
struct rulebookCorpus;


// ---- step changes ---------------------------------------------------------------
Result<json::Value> applyStepChange(const config::Store& store, const json::Value& args);
Result<json::Value> applyLegacyStepChange(const config::Store& store, const json::Value& args);

}  // namespace ks::mcp
