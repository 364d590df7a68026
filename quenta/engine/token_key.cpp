#include "token_key.h"

#include <mbedtls/platform_util.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "library.h"
#include "system.h"

// PKCS #11's platform macros, as its header asks them of the includer.
#define CK_PTR *
#define CK_DECLARE_FUNCTION(returnType, name) returnType name
#define CK_DECLARE_FUNCTION_POINTER(returnType, name) returnType(*name)
#define CK_CALLBACK_FUNCTION(returnType, name) returnType(*name)
#ifndef NULL_PTR
#define NULL_PTR nullptr
#endif
#include <p11-kit/pkcs11.h>

namespace package {
namespace {

std::string Rv(CK_RV rv) {
  switch (rv) {
    case CKR_PIN_INCORRECT: return "PIN incorrect";
    case CKR_PIN_LOCKED: return "PIN locked";
    case CKR_TOKEN_NOT_PRESENT: return "token not present";
    case CKR_DEVICE_REMOVED: return "device removed";
    case CKR_DEVICE_ERROR: return "device error";
    case CKR_SESSION_HANDLE_INVALID: return "session gone";
    default: {
      char text[32];
      std::snprintf(text, sizeof text, "CKR 0x%lx", static_cast<unsigned long>(rv));
      return text;
    }
  }
}

bool TokenGone(CK_RV rv) {
  return rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_DEVICE_REMOVED || rv == CKR_SESSION_HANDLE_INVALID ||
         rv == CKR_SESSION_CLOSED || rv == CKR_DEVICE_ERROR || rv == CKR_TOKEN_NOT_RECOGNIZED;
}

// A label as the token gives it: 32 bytes, blank-padded.
std::string Label(const CK_UTF8CHAR* text, size_t size) {
  std::string s(reinterpret_cast<const char*>(text), size);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

struct TokenHeaderKey::Module {
  platform::LibraryHandle library = nullptr;
  CK_FUNCTION_LIST_PTR f = nullptr;
};

namespace {

// A module is the process's, as PKCS #11 has it: loaded and initialized once
// and kept while the station runs, so that one job's end never finalizes it
// under another's decryption (the module locks for itself: CKF_OS_LOCKING_OK).
std::mutex g_modulesLock;  // guards g_modules
std::map<std::string, std::unique_ptr<TokenHeaderKey::Module>> g_modules;

TokenHeaderKey::Module* SharedModule(const std::string& path, std::string& why) {
  std::lock_guard<std::mutex> guard(g_modulesLock);
  auto& slot = g_modules[path];
  if (slot) return slot.get();
  auto m = std::make_unique<TokenHeaderKey::Module>();
  m->library = platform::LoadLibraryPath(path);
  if (!m->library) return why = "the token's module " + path + " cannot be loaded (" + platform::LastLibraryError() + ")", nullptr;
  auto get = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(
      platform::GetLibrarySymbol(m->library, "C_GetFunctionList"));
  if (!get || get(&m->f) != CKR_OK || !m->f) {
    platform::FreeLibrary(m->library);
    return why = "the token's module " + path + " is not a PKCS #11 module", nullptr;
  }
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  const CK_RV rv = m->f->C_Initialize(&args);
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    platform::FreeLibrary(m->library);
    return why = "the token's module " + path + " does not start (" + Rv(rv) + ")", nullptr;
  }
  slot = std::move(m);
  return slot.get();
}

}  // namespace

TokenHeaderKey::TokenHeaderKey(TokenUri uri) : m_uri(std::move(uri)) {}
TokenHeaderKey::~TokenHeaderKey() = default;

HeaderKey::Opened TokenHeaderKey::Decrypt(const uint8_t* block, uint8_t* out, size_t& length, std::string& why) {
  const std::string tokenName = "the token \"" + m_uri.token + "\"";
  // Without a module named, p11-kit's proxy: every module the system registers.
  const std::string path = m_uri.modulePath.empty() ? std::string("p11-kit-proxy.so") : m_uri.modulePath;
  Module* module = SharedModule(path, why);
  if (!module) return Opened::kKeyUnusable;
  CK_FUNCTION_LIST_PTR f = module->f;

  // The token by its label, among those present now.
  CK_ULONG count = 0;
  if (f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) count = 0;
  std::vector<CK_SLOT_ID> slots(count);
  if (count && f->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) count = 0;
  slots.resize(count);
  CK_SLOT_ID slot = 0;
  bool found = false;
  for (CK_SLOT_ID s : slots) {
    CK_TOKEN_INFO info{};
    if (f->C_GetTokenInfo(s, &info) == CKR_OK && Label(info.label, sizeof info.label) == m_uri.token) {
      slot = s;
      found = true;
      break;
    }
  }
  if (!found) return why = tokenName + " is not there (plugged in? its module?)", Opened::kKeyUnusable;

  CK_SESSION_HANDLE session = 0;
  CK_RV rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session);
  if (rv != CKR_OK) return why = tokenName + " opens no session (" + Rv(rv) + ")", Opened::kKeyUnusable;
  struct Closer {
    CK_FUNCTION_LIST_PTR f;
    CK_SESSION_HANDLE s;
    ~Closer() { f->C_CloseSession(s); }
  } closer{f, session};

  if (!m_uri.pinFile.empty()) {
    std::string pin;
    if (const uint32_t error = platform::ReadFileAt(m_uri.pinFile, 0, 256, pin))
      return why = "the PIN file " + m_uri.pinFile + " cannot be read (" + platform::ErrorText(error) + ")",
             Opened::kKeyUnusable;
    while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r')) pin.pop_back();
    rv = f->C_Login(session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
    mbedtls_platform_zeroize(pin.data(), pin.size());
    if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LEN_RANGE || rv == CKR_PIN_LOCKED)
      return why = tokenName + " refused the PIN of " + m_uri.pinFile + " (" + Rv(rv) + ")", Opened::kKeyUnusable;
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN)
      return why = (TokenGone(rv) ? tokenName + " went away (" : tokenName + " refused the login (") + Rv(rv) + ")",
             Opened::kKeyUnusable;
  }

  // The private key by its label (and id).
  CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY;
  std::vector<CK_ATTRIBUTE> match = {{CKA_CLASS, &keyClass, sizeof keyClass}};
  if (!m_uri.object.empty())
    match.push_back({CKA_LABEL, const_cast<char*>(m_uri.object.data()), m_uri.object.size()});
  if (!m_uri.id.empty()) match.push_back({CKA_ID, const_cast<char*>(m_uri.id.data()), m_uri.id.size()});
  CK_OBJECT_HANDLE key = 0;
  CK_ULONG got = 0;
  rv = f->C_FindObjectsInit(session, match.data(), match.size());
  if (rv == CKR_OK) {
    rv = f->C_FindObjects(session, &key, 1, &got);
    f->C_FindObjectsFinal(session);
  }
  if (rv != CKR_OK) return why = tokenName + " went away (" + Rv(rv) + ")", Opened::kKeyUnusable;
  const std::string label = m_uri.object.empty() ? std::string("(by id)") : "\"" + m_uri.object + "\"";
  const std::string keyName = "the key " + label;
  if (got == 0) return why = "no private key " + label + " on " + tokenName, Opened::kKeyUnusable;

  CK_KEY_TYPE type = 0;
  std::vector<CK_BYTE> modulus(512);
  CK_ATTRIBUTE attrs[] = {{CKA_KEY_TYPE, &type, sizeof type}, {CKA_MODULUS, modulus.data(), modulus.size()}};
  rv = f->C_GetAttributeValue(session, key, attrs, 2);
  if (rv != CKR_OK || type != CKK_RSA || attrs[1].ulValueLen != kHeaderBlockSize)
    return why = keyName + " on " + tokenName + " is not an RSA-2048 key", Opened::kKeyUnusable;

  CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
  rv = f->C_DecryptInit(session, &mechanism, key);
  if (rv != CKR_OK)
    return why = (TokenGone(rv) ? tokenName + " went away (" : keyName + " does not decrypt (") + Rv(rv) + ")",
           Opened::kKeyUnusable;
  CK_ULONG outLength = kHeaderBlockSize;
  rv = f->C_Decrypt(session, const_cast<CK_BYTE_PTR>(block), kHeaderBlockSize, out, &outLength);
  if (rv == CKR_OK) {
    length = outLength;
    return Opened::kOpened;
  }
  if (TokenGone(rv)) return why = tokenName + " went away (" + Rv(rv) + ")", Opened::kKeyUnusable;
  return Opened::kDoesNotOpen;
}

}  // namespace package
