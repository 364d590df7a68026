#include "compare.h"

namespace collector {

bool CompareBuiltIn() { return false; }

bool Compare(const std::string&, const std::vector<std::string>&, bool, Comparison& out, std::string& error) {
  out = {};
  error = "this build reads no database";
  return false;
}

std::string ComparisonText(const Comparison&, bool) { return {}; }

}  // namespace collector
