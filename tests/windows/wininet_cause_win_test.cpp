// WinINet's errors read as the Linux fetch words the same causes: the words
// the HTTPS cases expect of curl are expected here too.
#include <windows.h>
#include <gtest/gtest.h>
#include <wininet.h>

#include <string>

#include "wininet_cause_win32.h"

namespace {

struct CauseCase {
  DWORD error;
  const char* words;
};

const CauseCase kCauses[] = {
    {ERROR_INTERNET_INVALID_CA, "unable to get local issuer certificate"},
    {ERROR_INTERNET_SEC_CERT_CN_INVALID, "no alternative certificate subject name matches target host name"},
    {ERROR_INTERNET_SEC_CERT_DATE_INVALID, "certificate has expired"},
    {ERROR_INTERNET_SEC_CERT_REVOKED, "certificate revoked"},
    {ERROR_INTERNET_SEC_INVALID_CERT, "certificate is not valid"},
    {ERROR_INTERNET_SECURITY_CHANNEL_ERROR, "TLS handshake failed"},
    {ERROR_INTERNET_TIMEOUT, "nothing received for the silence bound"},
    {ERROR_INTERNET_CANNOT_CONNECT, "Couldn't connect to server"},
    {ERROR_INTERNET_NAME_NOT_RESOLVED, "Could not resolve host name"},
    {ERROR_INTERNET_CONNECTION_RESET, "closed by the server"},
    // No words of its own: the call and the number, for a support case.
    {ERROR_HTTP_INVALID_SERVER_RESPONSE, "HttpSendRequest (error 12152)"},
};

TEST(WinInetCause, SameWordsAsTheLinuxFetch) {
  for (const CauseCase& c : kCauses) {
    const std::string cause = platform::WinInetCause("HttpSendRequest", c.error);
    EXPECT_NE(cause.find(c.words), std::string::npos) << c.error << ": " << cause;
  }
}

}  // namespace
