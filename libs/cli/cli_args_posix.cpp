// POSIX programs get their arguments as the locale's bytes, UTF-8 on the
// systems the line runs.
#include "cli.h"

namespace cli {

Utf8Args::Utf8Args(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) m_args.emplace_back(argv[i] ? argv[i] : "");
  for (std::string& a : m_args) m_pointers.push_back(a.data());
  m_pointers.push_back(nullptr);
}

Utf8Args::~Utf8Args() = default;

}  // namespace cli
