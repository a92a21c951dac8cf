// zf_asset_table <input dir> <output .cpp> <output .hpp> <namespace> <function> <gperf>
// Writes the embedded asset table of a directory as C++.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "generator.hpp"

namespace {

// Leaves a file whose content is already `text` alone: its unchanged time
// stamp lets the build (Ninja's restat) skip recompiling and relinking.
bool write_if_changed(const std::filesystem::path& path, const std::string& text) {
  if (std::ifstream in(path, std::ios::binary); in) {
    std::string old((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (old == text) return true;
  }
  // Through a temporary file, so that a failed run leaves no half-written output.
  auto temp = path;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) return false;
  }
  std::error_code error;
  std::filesystem::rename(temp, path, error);
  if (!error) return true;
  std::filesystem::remove(temp, error);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s <dir> <out.cpp> <out.hpp> <namespace> <function> <gperf>\n",
                 argv[0]);
    return 2;
  }
  std::filesystem::path source = argv[2];
  std::filesystem::path header = argv[3];
  auto table = asset_table::build_table(argv[1]);
  if (!table) {
    std::fprintf(stderr, "asset table: %s\n", table.error().c_str());
    return 1;
  }
  std::string lookup;
  if (!table->entries.empty()) {
    auto generated =
        asset_table::run_gperf(argv[6], source.parent_path(), asset_table::gperf_input(*table));
    if (!generated) {
      std::fprintf(stderr, "asset table: %s\n", generated.error().c_str());
      return 1;
    }
    lookup = std::move(*generated);
  }
  if (!write_if_changed(header, asset_table::emit_header(argv[4], argv[5])) ||
      !write_if_changed(source, asset_table::emit_source(*table, lookup, argv[4], argv[5],
                                                         header.filename().string()))) {
    std::fprintf(stderr, "asset table: cannot write the output\n");
    return 1;
  }
  return 0;
}
