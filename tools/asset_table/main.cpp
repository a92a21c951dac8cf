// zf_asset_table <input dir> <output .cpp> <output .hpp> <namespace> <function> <gperf>
// Writes the embedded asset table of a directory as C++.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "generator.hpp"

namespace {

bool write_file(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out);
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
  if (!write_file(header, asset_table::emit_header(argv[4], argv[5])) ||
      !write_file(source, asset_table::emit_source(*table, lookup, argv[4], argv[5],
                                                   header.filename().string()))) {
    std::fprintf(stderr, "asset table: cannot write the output\n");
    return 1;
  }
  return 0;
}
