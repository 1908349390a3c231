// The shell's built-in page operations, by group, and the permission manifests that describe them. A page calls an
// operation through the bridge as "<group>:<operation>"; every other name is one of the program's own commands.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context.h"

namespace shell {

struct OperationInfo {
  std::string_view name;
  bool in_default_set;  // granted by the group's default permission set
};

struct OperationGroup {
  std::string_view name;
  std::span<const OperationInfo> operations;
  bool in_core_default;  // the group's default set is part of the shell's default set
};

std::span<const OperationGroup> operation_groups();

// Whether "<group>:<operation>" names a built-in operation.
bool is_builtin_operation(std::string_view key);

// One manifest per group, plus "core", whose default set is the union of the core groups' default sets.
std::vector<Manifest> builtin_manifests();

// The page scripts of the shell, in injection order: the bridge, then the shortcut namespace.
std::vector<std::string> page_scripts();
// The bridge's relay, which the shell injects into the top frame in a script world of its own (scripts/relay.js).
std::string relay_script();

}  // namespace shell
