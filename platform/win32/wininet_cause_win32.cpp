/*
 * Turns a WinINet error code into a phrase for a log. Codes with the same practical cause share
 * one wording, and a code without its own wording is reported by the failed call and its number.
 */
#include "wininet_cause_win32.h"

#include <wininet.h>

namespace platform {

std::string WinInetCause(const char* call, DWORD error) {
  switch (error) {
    case ERROR_INTERNET_TIMEOUT:
      return "nothing received for the silence bound";
    case ERROR_INTERNET_INVALID_CA:
      return "SSL certificate problem: unable to get local issuer certificate";
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
      return "SSL: no alternative certificate subject name matches target host name";
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
      return "SSL certificate problem: certificate has expired or is not yet valid";
    case ERROR_INTERNET_SEC_CERT_REVOKED:
      return "SSL certificate problem: certificate revoked";
    // Kept apart from a revoked certificate: here the check itself could not be completed, which
    // says nothing about the certificate's state.
    case ERROR_INTERNET_SEC_CERT_NO_REV:
    case ERROR_INTERNET_SEC_CERT_REV_FAILED:
      return "SSL certificate problem: the certificate's revocation could not be checked";
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_INVALID_CERT:
      return "SSL certificate problem: the server's certificate is not valid";
    case ERROR_INTERNET_SECURITY_CHANNEL_ERROR:
      return "SSL connect error: the TLS handshake failed";
    case ERROR_INTERNET_NAME_NOT_RESOLVED:
      return "Could not resolve host name";
    case ERROR_INTERNET_CANNOT_CONNECT:
      return "Couldn't connect to server";
    case ERROR_INTERNET_CONNECTION_ABORTED:
    case ERROR_INTERNET_CONNECTION_RESET:
      return "the connection was closed by the server";
    // "InternetOpenUrl" with 12003 gives "InternetOpenUrl (error 12003)". This is the only path
    // that reads call, and it must not be null here.
    default:
      return std::string(call) + " (error " + std::to_string(error) + ")";
  }
}

}  // namespace platform
