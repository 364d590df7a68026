/*
 * Builds options as closures and runs them while walking argv once, left to right. The builders
 * fill either set or take, and Parse treats an option as one with a value when take is filled.
 * Effects land as each argument is read, so those before a mistake or --help stay applied.
 */
#include "cli.h"

#include <cstdio>

namespace cli {

// The closure keeps a reference, so target must outlive the Option.
Option Flag(std::string name, bool& target, bool value) {
  Option o;
  o.name = std::move(name);
  o.set = [&target, value] { target = value; };
  return o;
}

Option Flag(std::string name, std::function<void()> set) {
  Option o;
  o.name = std::move(name);
  o.set = std::move(set);
  return o;
}

Option Value(std::string name, std::string& target, std::string needs) {
  return Value(
      std::move(name),
      [&target](const std::string& v) {
        // An empty value needs no check here: Parse refuses it before calling take.
        target = v;
        return std::string();
      },
      std::move(needs));
}

Option Value(std::string name, std::function<std::string(const std::string&)> take, std::string needs) {
  Option o;
  o.name = std::move(name);
  o.take = std::move(take);
  o.needs = std::move(needs);
  return o;
}

int Mistake(const Program& program, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n%s", program.name, why.c_str(), program.usage);
  return 2;
}

int Parse(int argc, char** argv, int first, const Program& program, const std::vector<Option>& options,
          std::vector<std::string>* operands, const std::string& context) {
  for (int i = first; i < argc; ++i) {
    const std::string arg = argv[i];
    const Option* option = nullptr;
    // The search runs to the end, so the last of two options with the same name wins.
    for (const Option& o : options)
      if (o.name == arg) option = &o;
    if (option && option->take) {
      // The next word is the value even with a leading dash: "--root --help" hands "--help" to
      // take.
      if (i + 1 >= argc || argv[i + 1][0] == '\0') return Mistake(program, arg + " needs " + option->needs);
      if (std::string why = option->take(argv[++i]); !why.empty()) return Mistake(program, why);
    } else if (option) {
      option->set();
    } else if (arg == "--help" || arg == "-h") {
      std::fputs(program.usage, stdout);
      return 0;
    } else if (arg == "--version" && program.version) {
      std::printf("%s %s\n", program.name, program.version);
      return 0;
    } else if (operands && (arg == "-" || arg.empty() || arg[0] != '-')) {
      operands->push_back(arg);
    } else {
      return Mistake(program, "unknown argument '" + arg + "'" + context);
    }
  }
  return -1;
}

}  // namespace cli
