// Builds the application context from its sources: the configuration file, the permission grants beside it (in
// capabilities/), the shell's permission manifests, the window icon and the page directory. The build-time generator
// turns the result into C++ (emit.h); tests use it directly to run the real shell with a page of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "context.h"
#include "result.h"

namespace contextgen {

struct PageFile {
  std::string key;  // "/index.html"
  std::string mime;
  std::vector<uint8_t> plain;
  std::vector<uint8_t> brotli;
};

// A permission grant: which windows and origins get which permissions.
struct Grant {
  std::string identifier;
  std::vector<std::string> windows;   // glob patterns of window labels
  std::vector<std::string> webviews;  // glob patterns of web-view labels
  bool local = true;                  // pages served from the asset table
  std::vector<std::string> remote;    // glob patterns of remote page addresses
  std::vector<std::string> permissions;
};

struct Sources {
  shell::Config config;
  shell::PackageInfo package_info;
  std::string version_text;  // the package version as written, parsed again when the context is built
  std::optional<shell::Icon> window_icon;
  std::vector<shell::Manifest> manifests;
  std::vector<Grant> grants;
  shell::PermissionTable table;
  std::vector<PageFile> pages;
  std::vector<std::string> page_scripts;
  std::vector<std::filesystem::path> inputs;  // every file read
};

// Reads everything the configuration names. `page_dir` replaces the configuration's page directory (for tests that
// serve a page of their own with the program's configuration).
qs::Result<Sources> load(const std::filesystem::path& config_file,
                         const std::optional<std::filesystem::path>& page_dir = std::nullopt);

// Resolves grants against manifests into the permission table: every permission reached is expanded into the
// operations it names, each operation key getting one entry per grant and origin.
qs::Result<shell::PermissionTable> resolve(const std::vector<shell::Manifest>& manifests,
                                           const std::vector<Grant>& grants);

// The context the shell is given, with the page files held in memory.
shell::Context to_context(const Sources& sources);

// load + to_context: a context for the real shell from a configuration and, optionally, another page directory.
qs::Result<shell::Context> load_context(const std::filesystem::path& config_file,
                                        const std::optional<std::filesystem::path>& page_dir = std::nullopt);

// Compresses one file as a single Brotli stream at the highest quality.
std::vector<uint8_t> brotli_compress(const std::vector<uint8_t>& plain);

// The generated C++: a header declaring the context's parts and the source defining them.
std::string emit_header(const std::string& ns);
std::string emit_source(const Sources& sources, const std::string& ns, const std::string& header_name);

}  // namespace contextgen
