// The one translation unit that carries the build date and time.
namespace platform::qt {
const char* BuildStamp() { return __DATE__ " " __TIME__; }
}  // namespace platform::qt
