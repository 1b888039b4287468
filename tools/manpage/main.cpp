// zel-manpage: writes zel's manual page, zel.1, at build time. It builds the
// command tree exactly as a run of zel does and renders its records; the
// sections that no record holds (environment, files, exit status,
// examples) come from a roff file kept beside this program.
//
// Usage: zel-manpage SECTIONS.roff OUTPUT.1
#include <fstream>
#include <iostream>
#include <sstream>

#include "cli/man_page.hpp"
#include "cli/run.hpp"
#include "cmd/root.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: zel-manpage SECTIONS.roff OUTPUT.1\n";
    return 2;
  }
  std::ifstream sections(argv[1], std::ios::binary);
  std::stringstream extra;
  if (sections.is_open()) extra << sections.rdbuf();
  if (!sections.is_open() || sections.bad()) {
    std::cerr << "zel-manpage: cannot read " << argv[1] << "\n";
    return 1;
  }

  using namespace zel;
  cmd::Tree tree;
  // The built-in commands print through this Io only when run; nothing runs here.
  cli::AddBuiltinCommands(tree.rootCmd, tree.io);
  tree.rootCmd.AttachHelpFlags();
  std::string page = cli::RenderManPage(tree.rootCmd, {.extraSections = extra.str()});

  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << page;
  out.close();
  if (!out) {
    std::cerr << "zel-manpage: cannot write " << argv[2] << "\n";
    return 1;
  }
  return 0;
}
