// qs_codegen: turns the application configuration, its permission grants, the shell's manifests, the window icon and
// the page directory into C++ sources.
//   qs_codegen --config FILE --out-dir DIR [--namespace NS]
// writes DIR/<NS>.h and DIR/<NS>.cpp.
#include <cstdio>
#include <fstream>
#include <string>

#include "context_build.h"

namespace fs = std::filesystem;

namespace {

bool write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

}  // namespace

int main(int argc, char** argv) {
  fs::path config, out_dir;
  std::string ns = "app_context";
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string opt = argv[i];
    if (opt == "--config")
      config = argv[i + 1];
    else if (opt == "--out-dir")
      out_dir = argv[i + 1];
    else if (opt == "--namespace")
      ns = argv[i + 1];
    else {
      std::fprintf(stderr, "qs_codegen: unknown option %s\n", opt.c_str());
      return 2;
    }
  }
  if (config.empty() || out_dir.empty()) {
    std::fprintf(stderr, "usage: qs_codegen --config FILE --out-dir DIR [--namespace NS]\n");
    return 2;
  }
  auto sources = contextgen::load(config);
  if (!sources) {
    std::fprintf(stderr, "qs_codegen: %s\n", sources.error().c_str());
    return 1;
  }
  std::error_code ec;
  fs::create_directories(out_dir, ec);
  const std::string header = ns + ".h";
  fs::path h = out_dir / header, cpp = out_dir / (ns + ".cpp");
  if (!write(h, contextgen::emit_header(ns)) || !write(cpp, contextgen::emit_source(*sources, ns, header))) {
    std::fprintf(stderr, "qs_codegen: cannot write to %s\n", out_dir.string().c_str());
    return 1;
  }
  return 0;
}
