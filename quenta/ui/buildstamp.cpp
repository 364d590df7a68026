// The one translation unit that carries the build date and time.
const char* BuildStamp() { return __DATE__ " " __TIME__; }
