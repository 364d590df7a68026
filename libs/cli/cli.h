// The command line of every console program, in one shape: a list of
// options, each a flag or an option with a value that it checks itself, and
// the same words for the same mistakes.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace cli {

struct Option {
  std::string name;  // "--root"
  // A flag: called when given.
  std::function<void()> set;
  // An option with a value: called with it; "" when taken, else what is
  // wrong with it ("--com takes a port number of 1 to 9999").
  std::function<std::string(const std::string&)> take;
  std::string needs = "a value";  // "--root needs a folder"
};

Option Flag(std::string name, bool& target, bool value = true);
Option Flag(std::string name, std::function<void()> set);
// Takes any value that is not empty.
Option Value(std::string name, std::string& target, std::string needs = "a value");
Option Value(std::string name, std::function<std::string(const std::string&)> take, std::string needs = "a value");

// The command line in UTF-8, the programs' own text, on every build. On
// Windows it is read as wide text (GetCommandLineW): main's argv holds the
// ANSI code page's best fit, in which "站点 2" arrives as "?? 2". Where the
// program writes to a console, the console shows UTF-8 while it runs.
class Utf8Args {
 public:
  Utf8Args(int argc, char** argv);
  ~Utf8Args();
  Utf8Args(const Utf8Args&) = delete;
  Utf8Args& operator=(const Utf8Args&) = delete;
  int argc() const { return static_cast<int>(m_args.size()); }
  char** argv() { return m_pointers.data(); }

 private:
  std::vector<std::string> m_args;
  std::vector<char*> m_pointers;  // into m_args, ended by a null
  unsigned m_consoleOutput = 0;   // the console's code page before, restored at the end; 0 none
};

struct Program {
  const char* name;              // as the messages name it
  const char* usage;             // printed by --help, and after a mistake
  const char* version = nullptr;  // --version prints it where given
};

// Reads argv[first..argc). Returns -1 to go on; otherwise the exit code: 0
// after --help (-h) or --version, 2 after a mistake, said on standard error
// as "<name>: <what is wrong>" with the usage. Arguments that are no option
// go to `operands` where given, else they are a mistake; "-" is an operand.
// `context` follows an unknown option's word (" for build").
int Parse(int argc, char** argv, int first, const Program& program, const std::vector<Option>& options,
          std::vector<std::string>* operands = nullptr, const std::string& context = {});

// Says a mistake found after parsing as Parse says its own; returns 2.
int Mistake(const Program& program, const std::string& why);

}  // namespace cli
