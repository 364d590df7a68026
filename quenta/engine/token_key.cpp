/*
 * Reaches RSA and ECDSA keys held in PKCS #11 tokens: opens header blocks, looks keys up, makes or
 * imports them, and signs digests. Each call that needs a token opens a Session of its own, which
 * gets the module from SharedModule, picks the token by label, logs in where the URI names a PIN
 * file, and closes when the call returns. FindPrivateKey then turns the URI's label and id into an
 * object handle, good for that session's work. Loaded modules are the one state calls share, kept
 * in g_modules under a lock. The functions returning std::string give "" for success and a
 * sentence for the operator otherwise.
 */
#include "token_key.h"

#include <mbedtls/platform_util.h>

#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "key_hex.h"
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

// Words for the return codes an operator can act on; other codes keep their number so they can be
// looked up, as CKR_GENERAL_ERROR (5) becomes "CKR 0x5". The result is meant to stand in brackets
// at the end of a longer message.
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

// The codes that speak of the token or its session and not of the key or the data. HolderDecrypt
// depends on this split: a code listed here makes the key unusable for now, while another failure
// of C_Decrypt is blamed on the block.
bool TokenGone(CK_RV rv) {
  return rv == CKR_TOKEN_NOT_PRESENT || rv == CKR_DEVICE_REMOVED || rv == CKR_SESSION_HANDLE_INVALID ||
         rv == CKR_SESSION_CLOSED || rv == CKR_DEVICE_ERROR || rv == CKR_TOKEN_NOT_RECOGNIZED;
}

// A label as the token gives it: 32 bytes, blank-padded.
std::string Label(const CK_UTF8CHAR* text, size_t size) {
  // Built from the size because these fields carry no terminating NUL. "STATION" followed by 25
  // blanks comes back as "STATION"; blanks inside the text stay, so "MY KEY" is kept whole.
  std::string s(reinterpret_cast<const char*>(text), size);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

// One loaded module and its function table. The table belongs to the library, so `f` is good only
// while `library` stays loaded.
struct TokenHeaderKey::Module {
  platform::LibraryHandle library = nullptr;
  CK_FUNCTION_LIST_PTR f = nullptr;
};

namespace {

// A module is the process's, as PKCS #11 has it: loaded and initialized once
// and kept while the station runs, so that one job's end never finalizes it
// under another's decryption (the module locks for itself: CKF_OS_LOCKING_OK).
std::mutex g_modulesLock;  // guards g_modules
// Keyed by the path as written. Entries are not erased, and each Module sits on the heap, so the
// raw pointers SharedModule hands out stay valid while the map grows.
std::map<std::string, std::unique_ptr<TokenHeaderKey::Module>> g_modules;

// Gives the module for `path`, loading and starting it on first use; null with `why` on failure. A
// failure leaves the map's slot empty, so the next call tries again from the start, as when the
// module gets installed later.
TokenHeaderKey::Module* SharedModule(const std::string& path, std::string& why) {
  // Held through loading and C_Initialize, not just the lookup: two threads asking for the same
  // new path would otherwise both start it.
  std::lock_guard<std::mutex> guard(g_modulesLock);
  auto& slot = g_modules[path];
  if (slot) return slot.get();
  auto m = std::make_unique<TokenHeaderKey::Module>();
  m->library = platform::LoadLibraryPath(path);
  if (!m->library) return why = "the token's module " + path + " cannot be loaded (" + platform::LastLibraryError() + ")", nullptr;
  auto get = reinterpret_cast<CK_RV (*)(CK_FUNCTION_LIST_PTR_PTR)>(
      platform::GetLibrarySymbol(m->library, "C_GetFunctionList"));
  // A library that loads but lacks the symbol, or gives no table, is some other kind of library;
  // it is unloaded before returning since no slot will own it.
  if (!get || get(&m->f) != CKR_OK || !m->f) {
    platform::FreeLibrary(m->library);
    return why = "the token's module " + path + " is not a PKCS #11 module", nullptr;
  }
  CK_C_INITIALIZE_ARGS args{};
  // Asks the module to use the system's own locks, which lets several threads hold sessions in it
  // at once without a lock here.
  args.flags = CKF_OS_LOCKING_OK;
  const CK_RV rv = m->f->C_Initialize(&args);
  // Already initialized counts as started: the same library may be reached by two different paths,
  // giving two map entries, or something else in the process may have started it.
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    platform::FreeLibrary(m->library);
    return why = "the token's module " + path + " does not start (" + Rv(rv) + ")", nullptr;
  }
  // Stored only once the module has started, so a filled slot always means a usable one.
  slot = std::move(m);
  return slot.get();
}


// A session with the URI's token, logged in with its PIN file where it
// names one; closed when it goes.
class Session {
 public:
  ~Session() {
    // Closing the last session a process has with a token also ends its login there. When Open
    // fails before C_OpenSession succeeds there is nothing to close, which m_open tells.
    if (m_open) m_f->C_CloseSession(m_session);
  }
  // "" when open; else why not, and in `gone` whether the token went away.
  std::string Open(const TokenUri& uri, bool readWrite, bool& gone) {
    gone = false;
    // Set before anything can fail, since the messages below and those of the callers are built on
    // it.
    m_tokenName = "the token \"" + uri.token + "\"";
    // Without a module named, p11-kit's proxy: every module the system registers.
    const std::string path = uri.modulePath.empty() ? std::string("p11-kit-proxy.so") : uri.modulePath;
    std::string why;
    TokenHeaderKey::Module* module = SharedModule(path, why);
    if (!module) return why;
    m_f = module->f;
    // The token by its label, among those present now.
    CK_ULONG count = 0;
    // Asked twice, as PKCS #11 has it: first for the number of slots, then for their ids. CK_TRUE
    // limits both to slots with a token in them.
    if (m_f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) count = 0;
    std::vector<CK_SLOT_ID> slots(count);
    if (count && m_f->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) count = 0;
    // The second call may report fewer slots than the first if a token was pulled out in between;
    // cutting the list keeps the loop off ids that were not filled in. A failure of either call
    // leaves an empty list and ends as "is not there".
    slots.resize(count);
    bool found = false;
    for (CK_SLOT_ID s : slots) {
      CK_TOKEN_INFO info{};
      // The whole trimmed label must match, case included. A slot whose token cannot be read is
      // passed over, and the first match wins when two tokens share a label.
      if (m_f->C_GetTokenInfo(s, &info) == CKR_OK && Label(info.label, sizeof info.label) == uri.token) {
        m_slot = s;
        found = true;
        break;
      }
    }
    if (!found) return m_tokenName + " is not there (plugged in? its module?)";
    // PKCS #11 demands CKF_SERIAL_SESSION on every session. Read-write is needed just for creating
    // or destroying objects kept on the token; finding, decrypting and signing do without it.
    const CK_FLAGS flags = CKF_SERIAL_SESSION | (readWrite ? CKF_RW_SESSION : 0);
    CK_RV rv = m_f->C_OpenSession(m_slot, flags, nullptr, nullptr, &m_session);
    if (rv != CKR_OK) return m_tokenName + " opens no session (" + Rv(rv) + ")";
    // Set before the login, so a refused PIN still gets its session closed.
    m_open = true;
    // Without a PIN file the session stays a public one: objects marked CKA_PRIVATE are not
    // visible in it unless the process is logged in to this token already.
    if (uri.pinFile.empty()) return {};
    // Line ends at the file's end are not part of the PIN: "1234\n", as an editor saves it, is
    // sent as "1234". Blanks are kept.
    std::string pin;
    if (const uint32_t error = platform::ReadFileAt(uri.pinFile, 0, 256, pin))
      return "the PIN file " + uri.pinFile + " cannot be read (" + platform::ErrorText(error) + ")";
    while (!pin.empty() && (pin.back() == '\n' || pin.back() == '\r')) pin.pop_back();
    rv = m_f->C_Login(m_session, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(pin.data()), pin.size());
    // Wiped before the result is looked at, so each way out below leaves no PIN in this buffer.
    mbedtls_platform_zeroize(pin.data(), pin.size());
    if (rv == CKR_PIN_INCORRECT || rv == CKR_PIN_LEN_RANGE || rv == CKR_PIN_LOCKED)
      return m_tokenName + " refused the PIN of " + uri.pinFile + " (" + Rv(rv) + ")";
    // A login holds for the whole process and token, not for one session. When another job's
    // Session is logged in already, this one shares that state and can go on.
    if (rv != CKR_OK && rv != CKR_USER_ALREADY_LOGGED_IN) {
      gone = TokenGone(rv);
      return (gone ? m_tokenName + " went away (" : m_tokenName + " refused the login (") + Rv(rv) + ")";
    }
    return {};
  }
  // The private key of the URI's label (and id): found false when there is
  // none; "" or why the search failed.
  std::string FindPrivateKey(const TokenUri& uri, CK_OBJECT_HANDLE& key, bool& found,
                             CK_OBJECT_CLASS keyClass = CKO_PRIVATE_KEY) {
    // The template holds the class and whichever of label and id the URI gives, and an object must
    // match all of them. With neither given, any object of the class matches. `keyClass` lets
    // TokenSigningKeyPoint search for the public half with the same rules.
    found = false;
    std::vector<CK_ATTRIBUTE> match = {{CKA_CLASS, &keyClass, sizeof keyClass}};
    if (!uri.object.empty()) match.push_back({CKA_LABEL, const_cast<char*>(uri.object.data()), uri.object.size()});
    if (!uri.id.empty()) match.push_back({CKA_ID, const_cast<char*>(uri.id.data()), uri.id.size()});
    CK_ULONG got = 0;
    CK_RV rv = m_f->C_FindObjectsInit(m_session, match.data(), match.size());
    if (rv == CKR_OK) {
      // Asks for one handle, so when several objects match, the token's first is taken.
      rv = m_f->C_FindObjects(m_session, &key, 1, &got);
      // Ends the search even when C_FindObjects failed: a session allows one search at a time, and
      // one left open would make the next C_FindObjectsInit fail.
      m_f->C_FindObjectsFinal(m_session);
    }
    if (rv != CKR_OK) return m_tokenName + " went away (" + Rv(rv) + ")";
    found = got > 0;
    return {};
  }
  CK_FUNCTION_LIST_PTR f() const { return m_f; }
  CK_SESSION_HANDLE handle() const { return m_session; }
  CK_SLOT_ID slot() const { return m_slot; }
  const std::string& TokenName() const { return m_tokenName; }

 private:
  CK_FUNCTION_LIST_PTR m_f = nullptr;
  CK_SESSION_HANDLE m_session = 0;
  CK_SLOT_ID m_slot = 0;
  bool m_open = false;
  std::string m_tokenName;
};

// Starts with "the " so that it can open a sentence; callers that need "no private key ..." cut
// those four letters off with substr(4).
std::string KeyName(const TokenUri& uri) {
  return "the key " + (uri.object.empty() ? std::string("(by id)") : "\"" + uri.object + "\"");
}

}  // namespace

TokenHeaderKey::TokenHeaderKey(TokenUri uri) : m_uri(std::move(uri)) {}
TokenHeaderKey::~TokenHeaderKey() = default;

// Has the token undo the RSA padding and decryption of one header block of kHeaderBlockSize bytes;
// the private key stays in the token. `out` needs room for kHeaderBlockSize bytes, and `length` is
// set on kOpened alone. kKeyUnusable comes with `why` and concerns the token or key; kDoesNotOpen
// concerns the block and leaves `why` empty.
HeaderKey::Opened TokenHeaderKey::HolderDecrypt(const uint8_t* block, uint8_t* out, size_t& length, std::string& why) {
  Session session;
  bool gone = false;
  if (why = session.Open(m_uri, false, gone); !why.empty()) return Opened::kKeyUnusable;
  CK_FUNCTION_LIST_PTR f = session.f();
  const std::string& tokenName = session.TokenName();
  CK_OBJECT_HANDLE key = 0;
  bool found = false;
  if (why = session.FindPrivateKey(m_uri, key, found); !why.empty()) return Opened::kKeyUnusable;
  const std::string keyName = KeyName(m_uri);
  if (!found) return why = "no private " + keyName.substr(4) + " on " + tokenName, Opened::kKeyUnusable;

  CK_KEY_TYPE type = 0;
  // Room for a 4096-bit modulus, so such a key is read and then turned down by its length. A
  // larger one fails the read itself and gets the same message.
  std::vector<CK_BYTE> modulus(512);
  CK_ATTRIBUTE attrs[] = {{CKA_KEY_TYPE, &type, sizeof type}, {CKA_MODULUS, modulus.data(), modulus.size()}};
  CK_RV rv = f->C_GetAttributeValue(session.handle(), key, attrs, 2);
  if (rv != CKR_OK || type != CKK_RSA || attrs[1].ulValueLen != kHeaderBlockSize)
    return why = keyName + " on " + tokenName + " is not an RSA-2048 key", Opened::kKeyUnusable;

  CK_MECHANISM mechanism{CKM_RSA_PKCS, nullptr, 0};
  rv = f->C_DecryptInit(session.handle(), &mechanism, key);
  if (rv != CKR_OK)
    return why = (TokenGone(rv) ? tokenName + " went away (" : keyName + " does not decrypt (") + Rv(rv) + ")",
           Opened::kKeyUnusable;
  // In: the room in `out`. Out: the bytes left once the padding is gone, at most 245 for a
  // 256-byte block.
  CK_ULONG outLength = kHeaderBlockSize;
  rv = f->C_Decrypt(session.handle(), const_cast<CK_BYTE_PTR>(block), kHeaderBlockSize, out, &outLength);
  if (rv == CKR_OK) {
    length = outLength;
    return Opened::kOpened;
  }
  if (TokenGone(rv)) return why = tokenName + " went away (" + Rv(rv) + ")", Opened::kKeyUnusable;
  return Opened::kDoesNotOpen;
}

bool TokenKeysBuilt() { return true; }

// Judges from the texts the module and token give about themselves, so `kind` is what they claim
// and not a proof. It stays kUnknown when neither a known word nor the hardware flag is found.
std::string TokenKindOf(const TokenUri& uri, HolderKind& kind, std::string& maker) {
  kind = HolderKind::kUnknown;
  Session session;
  bool gone = false;
  // No login: what a token is made of is not its secret.
  TokenUri asked = uri;
  asked.pinFile.clear();
  if (std::string why = session.Open(asked, false, gone); !why.empty()) return why;
  CK_INFO module{};
  CK_SLOT_INFO slot{};
  CK_TOKEN_INFO token{};
  const bool moduleTold = session.f()->C_GetInfo(&module) == CKR_OK;
  const bool slotTold = session.f()->C_GetSlotInfo(session.slot(), &slot) == CKR_OK;
  const bool tokenTold = session.f()->C_GetTokenInfo(session.slot(), &token) == CKR_OK;
  const std::string moduleWords =
      moduleTold ? Label(module.manufacturerID, sizeof module.manufacturerID) + " " +
                       Label(module.libraryDescription, sizeof module.libraryDescription)
                 : std::string();
  const std::string tokenWords =
      tokenTold ? Label(token.manufacturerID, sizeof token.manufacturerID) + ", " + Label(token.model, sizeof token.model)
                : std::string();
  // tokenWords holds at least ", " once C_GetTokenInfo has answered, so the module's words are
  // used just when that call failed.
  maker = tokenWords.empty() ? moduleWords : tokenWords;
  // Compares in lower case, so `word` must be given in lower case: "SoftHSM" is found by
  // "softhsm".
  auto says = [&](const char* word) {
    std::string all = moduleWords + " " + tokenWords;
    for (char& c : all) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return all.find(word) != std::string::npos;
  };
  // The names go before the slot's flag: a software token or a TPM is reported as such even if its
  // slot claims to be hardware.
  if (says("softhsm")) kind = HolderKind::kSoftware;
  else if (says("tpm")) kind = HolderKind::kTpm;
  else if (slotTold && (slot.flags & CKF_HW_SLOT)) kind = HolderKind::kHardware;
  return {};
}

// Looks up the RSA key and gives its modulus as hex in `n`. A key that is not there is no error:
// the result is "" with `found` false, so callers must check both.
std::string TokenFindKey(const TokenUri& uri, bool& found, std::string& n) {
  found = false;
  Session session;
  bool gone = false;
  if (std::string why = session.Open(uri, false, gone); !why.empty()) return why;
  CK_OBJECT_HANDLE key = 0;
  if (std::string why = session.FindPrivateKey(uri, key, found); !why.empty() || !found) return why;
  std::vector<CK_BYTE> modulus(1024);
  CK_ATTRIBUTE attr{CKA_MODULUS, modulus.data(), modulus.size()};
  if (const CK_RV rv = session.f()->C_GetAttributeValue(session.handle(), key, &attr, 1); rv != CKR_OK)
    return KeyName(uri) + " on " + session.TokenName() + " shows no modulus (" + Rv(rv) + ")";
  // ulValueLen now holds the modulus's real size, 256 bytes for RSA-2048, and not the buffer's
  // 1024.
  n = HexOf(modulus.data(), attr.ulValueLen);
  return {};
}

namespace {

// The attributes every station key in a token has: kept on the token,
// private, able to decrypt, never shown or taken out. Other uses are left to
// the token: a TPM makes its keys for signing and decrypting alike and
// refuses a template that says otherwise.
struct KeyTemplate {
  // The templates point at these members, and at the URI's label and id, instead of holding
  // copies. The KeyTemplate and the TokenUri must both outlive the call that takes the vectors.
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY, publicClass = CKO_PUBLIC_KEY;
  CK_KEY_TYPE rsa = CKK_RSA;
  std::vector<CK_ATTRIBUTE> Private(const TokenUri& uri) {
    std::vector<CK_ATTRIBUTE> a = {
        {CKA_CLASS, &privateClass, sizeof privateClass}, {CKA_KEY_TYPE, &rsa, sizeof rsa},
        {CKA_TOKEN, &yes, sizeof yes},                   {CKA_PRIVATE, &yes, sizeof yes},
        {CKA_SENSITIVE, &yes, sizeof yes},               {CKA_EXTRACTABLE, &no, sizeof no},
        {CKA_DECRYPT, &yes, sizeof yes},
    };
    Name(uri, a);
    return a;
  }
  std::vector<CK_ATTRIBUTE> Public(const TokenUri& uri) {
    std::vector<CK_ATTRIBUTE> a = {
        {CKA_CLASS, &publicClass, sizeof publicClass}, {CKA_KEY_TYPE, &rsa, sizeof rsa},
        {CKA_TOKEN, &yes, sizeof yes},                 {CKA_PRIVATE, &no, sizeof no},
        {CKA_ENCRYPT, &yes, sizeof yes},
    };
    Name(uri, a);
    return a;
  }
  // Both halves of a pair get the same label and id, so one URI finds either, told apart by class
  // alone. It is static so that TokenMakeSigningKey can use it with templates of its own.
  static void Name(const TokenUri& uri, std::vector<CK_ATTRIBUTE>& a) {
    if (!uri.object.empty()) a.push_back({CKA_LABEL, const_cast<char*>(uri.object.data()), uri.object.size()});
    if (!uri.id.empty()) a.push_back({CKA_ID, const_cast<char*>(uri.id.data()), uri.id.size()});
  }
};

// A session for making a key of the URI's label, which the token must not
// hold yet: never two keys under one name.
std::string OpenForNewKey(const TokenUri& uri, Session& session) {
  // A label is required here though a search can do with an id alone.
  if (uri.object.empty()) return "the URI names no object: give the key a label (object=...)";
  bool gone = false;
  // Read-write, since the caller is about to store objects on the token. The session must also be
  // logged in to see private keys, or the search below could miss one.
  if (std::string why = session.Open(uri, true, gone); !why.empty()) return why;
  CK_OBJECT_HANDLE existing = 0;
  bool found = false;
  if (std::string why = session.FindPrivateKey(uri, existing, found); !why.empty()) return why;
  if (found) return session.TokenName() + " holds " + KeyName(uri) + " already; name another (object=...)";
  return {};
}

}  // namespace

// Makes an RSA-2048 pair inside the token and gives back its public half in hex. The private half
// is created sensitive and not extractable, so no copy of it exists outside to back up.
std::string TokenMakeKey(const TokenUri& uri, std::string& n, std::string& e) {
  Session session;
  if (std::string why = OpenForNewKey(uri, session); !why.empty()) return why;
  KeyTemplate t;
  CK_ULONG bits = 2048;
  // 65537, big-endian as PKCS #11 wants its big integers.
  CK_BYTE exponent[] = {0x01, 0x00, 0x01};
  std::vector<CK_ATTRIBUTE> pub = t.Public(uri);
  pub.push_back({CKA_MODULUS_BITS, &bits, sizeof bits});
  pub.push_back({CKA_PUBLIC_EXPONENT, exponent, sizeof exponent});
  std::vector<CK_ATTRIBUTE> priv = t.Private(uri);
  CK_MECHANISM mechanism{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
  const CK_RV rv = session.f()->C_GenerateKeyPair(session.handle(), &mechanism, pub.data(), pub.size(), priv.data(),
                                                  priv.size(), &publicKey, &privateKey);
  if (rv != CKR_OK) return session.TokenName() + " made no key (" + Rv(rv) + ")";
  std::vector<CK_BYTE> modulus(1024), exp(16);
  CK_ATTRIBUTE attrs[] = {{CKA_MODULUS, modulus.data(), modulus.size()},
                          {CKA_PUBLIC_EXPONENT, exp.data(), exp.size()}};
  // Read from the public object. If this fails the pair is nonetheless on the token, and another
  // try under the same label is refused by OpenForNewKey.
  if (const CK_RV got = session.f()->C_GetAttributeValue(session.handle(), publicKey, attrs, 2); got != CKR_OK)
    return session.TokenName() + " made the key but shows not its public half (" + Rv(got) + ")";
  n = HexOf(modulus.data(), attrs[0].ulValueLen);
  // Leading zeros go, the last digit stays: the bytes 01 00 01 give "010001", which becomes
  // "10001".
  e = HexOf(exp.data(), attrs[1].ulValueLen);
  while (e.size() > 1 && e[0] == '0') e.erase(0, 1);
  return {};
}

// Stores an existing RSA key on the token as two objects, private and public. Unlike TokenMakeKey
// the parts pass through this process's memory, in vectors that the templates point into.
std::string TokenPutKey(const TokenUri& uri, const KeyInHex& key) {
  Session session;
  if (std::string why = OpenForNewKey(uri, session); !why.empty()) return why;
  KeyTemplate t;
  std::vector<CK_BYTE> n = BytesOfHex(key.n), e = BytesOfHex(key.e), d = BytesOfHex(key.d), p = BytesOfHex(key.p),
                       q = BytesOfHex(key.q), dp = BytesOfHex(key.dp), dq = BytesOfHex(key.dq), qp = BytesOfHex(key.qp);
  std::vector<CK_ATTRIBUTE> priv = t.Private(uri);
  priv.insert(priv.end(), {{CKA_MODULUS, n.data(), n.size()},
                           {CKA_PUBLIC_EXPONENT, e.data(), e.size()},
                           {CKA_PRIVATE_EXPONENT, d.data(), d.size()},
                           {CKA_PRIME_1, p.data(), p.size()},
                           {CKA_PRIME_2, q.data(), q.size()},
                           {CKA_EXPONENT_1, dp.data(), dp.size()},
                           {CKA_EXPONENT_2, dq.data(), dq.size()},
                           {CKA_COEFFICIENT, qp.data(), qp.size()}});
  std::vector<CK_ATTRIBUTE> pub = t.Public(uri);
  pub.insert(pub.end(), {{CKA_MODULUS, n.data(), n.size()}, {CKA_PUBLIC_EXPONENT, e.data(), e.size()}});
  CK_OBJECT_HANDLE privateKey = 0, publicKey = 0;
  // The private half goes first: it is the one a token may refuse on principle, and a refusal here
  // leaves nothing to undo.
  CK_RV rv = session.f()->C_CreateObject(session.handle(), priv.data(), priv.size(), &privateKey);
  // Must come after C_CreateObject, which reads these buffers, and before the checks, so that
  // success and failure alike wipe them. `n` and `e` are public and still needed below. The hex
  // text in `key` remains the caller's to clear.
  for (std::vector<CK_BYTE>* part : {&d, &p, &q, &dp, &dq, &qp}) mbedtls_platform_zeroize(part->data(), part->size());
  // These codes are read as a token that does not import private keys at all, where trying again
  // is no help; hence the advice to make the key inside it.
  if (rv == CKR_ATTRIBUTE_VALUE_INVALID || rv == CKR_TEMPLATE_INCONSISTENT || rv == CKR_FUNCTION_NOT_SUPPORTED)
    return session.TokenName() + " takes no private key from outside (a TPM makes its own; " + Rv(rv) +
           "): make a new key in it with quenta-pkg keygen --into";
  if (rv != CKR_OK) return session.TokenName() + " did not take the key (" + Rv(rv) + ")";
  rv = session.f()->C_CreateObject(session.handle(), pub.data(), pub.size(), &publicKey);
  if (rv != CKR_OK) {
    // Takes the private half back out, so the token is not left with half a pair and a second try
    // is not stopped by OpenForNewKey's check for an existing key.
    session.f()->C_DestroyObject(session.handle(), privateKey);
    return session.TokenName() + " did not take the key's public half (" + Rv(rv) + ")";
  }
  return {};
}

namespace {

// The curve of every release key: P-256, as its DER object identifier.
constexpr CK_BYTE kP256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

// A public point as the token gives it: DER (an OCTET STRING around 04 X
// Y), as PKCS #11 says, or bare, as some modules hand it over.
bool PointOf(const std::vector<CK_BYTE>& value, std::vector<uint8_t>& point) {
  // Both forms begin with 04, the point's own mark here and the OCTET STRING tag below, so the
  // size tells them apart. Bare is 1 + 32 + 32 = 65 bytes; DER adds a tag and a length byte (65),
  // making 67, and those two are skipped.
  if (value.size() == 65 && value[0] == 0x04) return point.assign(value.begin(), value.end()), true;
  if (value.size() == 67 && value[0] == 0x04 && value[1] == 65 && value[2] == 0x04)
    return point.assign(value.begin() + 2, value.end()), true;
  return false;
}

// Reads the point from `key`, which should be the public object, as CKA_EC_POINT belongs to that
// half. `point` comes out as 65 bytes, 04 X Y, the form release::PublicKeyFromPoint takes.
std::string PublicPoint(Session& session, const TokenUri& uri, CK_OBJECT_HANDLE key, std::vector<uint8_t>& point) {
  // Large enough for a P-384 point (97 bytes, 99 in DER), so such a key is read and then named as
  // not P-256.
  std::vector<CK_BYTE> value(128);
  CK_ATTRIBUTE attr{CKA_EC_POINT, value.data(), value.size()};
  if (const CK_RV rv = session.f()->C_GetAttributeValue(session.handle(), key, &attr, 1); rv != CKR_OK)
    return KeyName(uri) + " on " + session.TokenName() + " shows no public point (" + Rv(rv) + ")";
  value.resize(attr.ulValueLen);
  if (!PointOf(value, point)) return KeyName(uri) + " on " + session.TokenName() + " is not an ECDSA P-256 key";
  return {};
}

}  // namespace

// Makes a P-256 pair inside the token and gives its public point. The curve is chosen by
// CKA_EC_PARAMS in the public template; the private half takes it from there.
std::string TokenMakeSigningKey(const TokenUri& uri, std::vector<uint8_t>& point) {
  Session session;
  if (std::string why = OpenForNewKey(uri, session); !why.empty()) return why;
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_OBJECT_CLASS privateClass = CKO_PRIVATE_KEY, publicClass = CKO_PUBLIC_KEY;
  CK_KEY_TYPE ec = CKK_EC;
  std::vector<CK_ATTRIBUTE> pub = {
      {CKA_CLASS, &publicClass, sizeof publicClass}, {CKA_KEY_TYPE, &ec, sizeof ec},
      {CKA_TOKEN, &yes, sizeof yes},                 {CKA_PRIVATE, &no, sizeof no},
      {CKA_VERIFY, &yes, sizeof yes},                {CKA_EC_PARAMS, const_cast<CK_BYTE*>(kP256), sizeof kP256},
  };
  // Signing only: a release key decrypts nothing and is never taken out.
  std::vector<CK_ATTRIBUTE> priv = {
      {CKA_CLASS, &privateClass, sizeof privateClass}, {CKA_KEY_TYPE, &ec, sizeof ec},
      {CKA_TOKEN, &yes, sizeof yes},                   {CKA_PRIVATE, &yes, sizeof yes},
      {CKA_SENSITIVE, &yes, sizeof yes},               {CKA_EXTRACTABLE, &no, sizeof no},
      {CKA_SIGN, &yes, sizeof yes},
  };
  for (auto* a : {&pub, &priv}) KeyTemplate::Name(uri, *a);
  CK_MECHANISM mechanism{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
  CK_OBJECT_HANDLE publicKey = 0, privateKey = 0;
  const CK_RV rv = session.f()->C_GenerateKeyPair(session.handle(), &mechanism, pub.data(), pub.size(), priv.data(),
                                                  priv.size(), &publicKey, &privateKey);
  if (rv != CKR_OK) return session.TokenName() + " made no ECDSA P-256 key (" + Rv(rv) + ")";
  return PublicPoint(session, uri, publicKey, point);
}

// Searches for the public object, not the private one. A token holding just the private half
// therefore gives `found` false with "", which is not an error.
std::string TokenSigningKeyPoint(const TokenUri& uri, bool& found, std::vector<uint8_t>& point) {
  found = false;
  Session session;
  bool gone = false;
  if (std::string why = session.Open(uri, false, gone); !why.empty()) return why;
  CK_OBJECT_HANDLE key = 0;
  if (std::string why = session.FindPrivateKey(uri, key, found, CKO_PUBLIC_KEY); !why.empty() || !found) return why;
  return PublicPoint(session, uri, key, point);
}

// Signs a finished 32-byte digest and writes r and s, 32 bytes each, to `raw64`, which is
// untouched on failure. This is the raw form release::MakeTrailer and release::Verifies take.
std::string TokenSignDigest(const TokenUri& uri, const uint8_t* digest, uint8_t* raw64) {
  Session session;
  bool gone = false;
  if (std::string why = session.Open(uri, false, gone); !why.empty()) return why;
  CK_OBJECT_HANDLE key = 0;
  bool found = false;
  if (std::string why = session.FindPrivateKey(uri, key, found); !why.empty()) return why;
  if (!found) return "no private " + KeyName(uri).substr(4) + " on " + session.TokenName();
  // CKM_ECDSA signs the bytes as given and does no hashing, so the caller must pass the SHA-256
  // and not the image.
  CK_MECHANISM mechanism{CKM_ECDSA, nullptr, 0};
  CK_RV rv = session.f()->C_SignInit(session.handle(), &mechanism, key);
  if (rv != CKR_OK) return KeyName(uri) + " on " + session.TokenName() + " does not sign (" + Rv(rv) + ")";
  // Wider than the 64 bytes expected, so that a P-384 key's 96-byte signature arrives whole and is
  // turned down by its length below.
  CK_BYTE signature[128];
  CK_ULONG length = sizeof signature;
  rv = session.f()->C_Sign(session.handle(), const_cast<CK_BYTE*>(digest), 32, signature, &length);
  if (rv != CKR_OK) return session.TokenName() + " made no signature (" + Rv(rv) + ")";
  if (length != 64) return KeyName(uri) + " on " + session.TokenName() + " is not an ECDSA P-256 key";
  std::memcpy(raw64, signature, 64);
  return {};
}

}  // namespace package
