// Putting the station key into CNG's key storage, as Microsoft documents it,
// for quenta-pkg alone (the station only uses the key): the key made by
// NCryptCreatePersistedKey, or taken in by NCryptImportKey with
// NCRYPT_DO_NOT_FINALIZE_FLAG, as a machine key and never over another;
// before NCryptFinalizeKey its export policy is 0 (it can never leave, not
// even once), its usage decryption alone, and its access list SYSTEM and
// the administrators all rights, the station's group GENERIC_READ (use
// only). Only its public half is ever exported. ncrypt.dll comes from the
// system folder, as for the station.
#include <windows.h>
#include <ncrypt.h>

#include <string>
#include <vector>

#include "file_access_win32.h"
#include "key_store.h"
#include "ncrypt_win32.h"

namespace platform {
namespace {

using win32::NCryptApi;
using Handle = win32::NCryptHandle;

KeyStoreResult Failed(SECURITY_STATUS s) { return {win32::KindOf(s), static_cast<uint32_t>(s)}; }

// The key's access list as a self-relative security descriptor.
KeyStoreResult KeySecurity(const std::string& group, std::vector<BYTE>& descriptor) {
  std::vector<BYTE> groupSid;
  if (!win32::LookUpGroup(group, groupSid).empty()) return {KeyStoreResult::Kind::kNoGroup, 0};
  BYTE systemSid[SECURITY_MAX_SID_SIZE], adminsSid[SECURITY_MAX_SID_SIZE];
  DWORD systemSize = sizeof systemSid, adminsSize = sizeof adminsSid;
  if (!::CreateWellKnownSid(WinLocalSystemSid, nullptr, systemSid, &systemSize) ||
      !::CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminsSid, &adminsSize))
    return {KeyStoreResult::Kind::kFailed, ::GetLastError()};
  const DWORD aclSize = sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) + systemSize + adminsSize +
                        ::GetLengthSid(groupSid.data());
  std::vector<BYTE> acl(aclSize);
  auto* list = reinterpret_cast<PACL>(acl.data());
  SECURITY_DESCRIPTOR absolute;
  DWORD size = 0;
  if (!::InitializeAcl(list, aclSize, ACL_REVISION) ||
      !::AddAccessAllowedAce(list, ACL_REVISION, GENERIC_ALL, systemSid) ||
      !::AddAccessAllowedAce(list, ACL_REVISION, GENERIC_ALL, adminsSid) ||
      !::AddAccessAllowedAce(list, ACL_REVISION, GENERIC_READ, groupSid.data()) ||
      !::InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) ||
      !::SetSecurityDescriptorDacl(&absolute, TRUE, list, FALSE) ||
      !::SetSecurityDescriptorControl(&absolute, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
    return {KeyStoreResult::Kind::kFailed, ::GetLastError()};
  ::MakeSelfRelativeSD(&absolute, nullptr, &size);
  descriptor.assign(size, 0);
  if (size == 0 || !::MakeSelfRelativeSD(&absolute, descriptor.data(), &size))
    return {KeyStoreResult::Kind::kFailed, ::GetLastError()};
  return {};
}

KeyStoreResult ExportPublicHalf(NCRYPT_KEY_HANDLE key, RsaPublicHalf& out) {
  const win32::NCrypt& api = NCryptApi();
  DWORD size = 0;
  SECURITY_STATUS s = api.NCryptExportKey(key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, nullptr, 0, &size, 0);
  if (s != ERROR_SUCCESS) return Failed(s);
  std::vector<BYTE> blob(size);
  s = api.NCryptExportKey(key, 0, BCRYPT_RSAPUBLIC_BLOB, nullptr, blob.data(), size, &size, 0);
  if (s != ERROR_SUCCESS || size < sizeof(BCRYPT_RSAKEY_BLOB)) return Failed(s);
  const auto* header = reinterpret_cast<const BCRYPT_RSAKEY_BLOB*>(blob.data());
  if (header->BitLength != 2048 || sizeof *header + header->cbPublicExp + header->cbModulus > size)
    return {KeyStoreResult::Kind::kNotRsa2048, 0};
  const BYTE* at = blob.data() + sizeof *header;
  out.e.assign(at, at + header->cbPublicExp);
  out.n.assign(at + header->cbPublicExp, at + header->cbPublicExp + header->cbModulus);
  return {};
}

// Who may use the key, from the list the key itself keeps.
KeyStoreResult AccessOf(NCRYPT_KEY_HANDLE key, KeyAccessList& out) {
  const win32::NCrypt& api = NCryptApi();
  out = {};
  DWORD size = 0;
  SECURITY_STATUS s = api.NCryptGetProperty(key, NCRYPT_SECURITY_DESCR_PROPERTY, nullptr, 0, &size,
                                            DACL_SECURITY_INFORMATION | NCRYPT_SILENT_FLAG);
  if (s != ERROR_SUCCESS) return Failed(s);
  std::vector<BYTE> descriptor(size);
  s = api.NCryptGetProperty(key, NCRYPT_SECURITY_DESCR_PROPERTY, descriptor.data(), size, &size,
                            DACL_SECURITY_INFORMATION | NCRYPT_SILENT_FLAG);
  if (s != ERROR_SUCCESS) return Failed(s);
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  if (!::GetSecurityDescriptorDacl(descriptor.data(), &present, &dacl, &defaulted) ||
      !::GetSecurityDescriptorControl(descriptor.data(), &control, &revision))
    return {KeyStoreResult::Kind::kFailed, ::GetLastError()};
  out.inherits = !(control & SE_DACL_PROTECTED);
  // No list at all lets everyone use the key.
  if (!present || !dacl) {
    out.everyUser = true;
    return {};
  }
  for (DWORD k = 0; k < dacl->AceCount; ++k) {
    void* entry = nullptr;
    if (!::GetAce(dacl, k, &entry)) continue;
    const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if (ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE || (ace->Header.AceFlags & INHERIT_ONLY_ACE) || ace->Mask == 0)
      continue;
    PSID sid = const_cast<DWORD*>(&ace->SidStart);
    if (::IsWellKnownSid(sid, WinLocalSystemSid) || ::IsWellKnownSid(sid, WinBuiltinAdministratorsSid)) continue;
    if (win32::IsEveryUser(sid)) out.everyUser = true;
    const std::string name = win32::AccountName(sid);
    out.users.push_back(name.empty() ? std::string("an account the computer cannot name") : name);
  }
  return {};
}

// What a key made or taken in here is, set before it is finalized.
KeyStoreResult Finish(NCRYPT_KEY_HANDLE key, const std::vector<BYTE>& descriptor, bool made, RsaPublicHalf& out) {
  const win32::NCrypt& api = NCryptApi();
  DWORD length = 2048, policy = 0, usage = NCRYPT_ALLOW_DECRYPT_FLAG;
  SECURITY_STATUS s = ERROR_SUCCESS;
  // The length is the key's own (not a property kept beside it); the
  // policies are kept with the key.
  if (made)
    s = api.NCryptSetProperty(key, NCRYPT_LENGTH_PROPERTY, reinterpret_cast<PBYTE>(&length), sizeof length, 0);
  if (s == ERROR_SUCCESS)
    s = api.NCryptSetProperty(key, NCRYPT_EXPORT_POLICY_PROPERTY, reinterpret_cast<PBYTE>(&policy), sizeof policy,
                              NCRYPT_PERSIST_FLAG);
  if (s == ERROR_SUCCESS)
    s = api.NCryptSetProperty(key, NCRYPT_KEY_USAGE_PROPERTY, reinterpret_cast<PBYTE>(&usage), sizeof usage,
                              NCRYPT_PERSIST_FLAG);
  if (s == ERROR_SUCCESS)
    s = api.NCryptSetProperty(key, NCRYPT_SECURITY_DESCR_PROPERTY, const_cast<PBYTE>(descriptor.data()),
                              static_cast<DWORD>(descriptor.size()), DACL_SECURITY_INFORMATION);
  if (s == ERROR_SUCCESS) s = api.NCryptFinalizeKey(key, NCRYPT_SILENT_FLAG);
  if (s != ERROR_SUCCESS) return Failed(s);
  // The list as the provider keeps it, not as it was given: a provider that
  // kept another (or none) is said so, with the key left for the engineer
  // to see (certutil -key), never used as if it were guarded.
  KeyAccessList kept;
  if (const KeyStoreResult r = AccessOf(key, kept); r.kind != KeyStoreResult::Kind::kOk) return r;
  if (kept.everyUser || kept.inherits || kept.users.size() != 1)
    return {KeyStoreResult::Kind::kAccessNotKept, 0};
  return ExportPublicHalf(key, out);
}

class CngKeyMaker : public KeyMaker {
 public:
  bool Available() const override { return true; }

  KeyStoreResult PublicHalf(const std::string& provider, const std::string& keyName, RsaPublicHalf& out) override {
    Handle store, key;
    if (const KeyStoreResult r = win32::OpenProvider(provider, store); r.kind != KeyStoreResult::Kind::kOk) return r;
    NCRYPT_KEY_HANDLE k = 0;
    const SECURITY_STATUS s = NCryptApi().NCryptOpenKey(store.h, &k, win32::Wide(keyName).c_str(), 0,
                                                  NCRYPT_MACHINE_KEY_FLAG | NCRYPT_SILENT_FLAG);
    if (s != ERROR_SUCCESS) return Failed(s);
    key.h = k;
    return ExportPublicHalf(k, out);
  }

  KeyStoreResult Make(const std::string& provider, const std::string& keyName, const std::string& group,
                      RsaPublicHalf& out) override {
    std::vector<BYTE> descriptor;
    if (const KeyStoreResult r = KeySecurity(group, descriptor); r.kind != KeyStoreResult::Kind::kOk) return r;
    Handle store, key;
    if (const KeyStoreResult r = win32::OpenProvider(provider, store); r.kind != KeyStoreResult::Kind::kOk) return r;
    NCRYPT_KEY_HANDLE k = 0;
    const SECURITY_STATUS s = NCryptApi().NCryptCreatePersistedKey(store.h, &k, BCRYPT_RSA_ALGORITHM,
                                                             win32::Wide(keyName).c_str(), 0, NCRYPT_MACHINE_KEY_FLAG);
    if (s != ERROR_SUCCESS) return Failed(s);
    key.h = k;
    return Finish(k, descriptor, true, out);
  }

  KeyStoreResult Put(const std::string& provider, const std::string& keyName, const std::string& group,
                     const RsaKeyParts& parts) override {
    std::vector<BYTE> descriptor;
    if (const KeyStoreResult r = KeySecurity(group, descriptor); r.kind != KeyStoreResult::Kind::kOk) return r;
    Handle store, key;
    if (const KeyStoreResult r = win32::OpenProvider(provider, store); r.kind != KeyStoreResult::Kind::kOk) return r;
    // BCRYPT_RSAPRIVATE_BLOB: the header, then E, N, P and Q.
    const BCRYPT_RSAKEY_BLOB header{BCRYPT_RSAPRIVATE_MAGIC, static_cast<ULONG>(parts.n.size() * 8),
                                    static_cast<ULONG>(parts.e.size()), static_cast<ULONG>(parts.n.size()),
                                    static_cast<ULONG>(parts.p.size()), static_cast<ULONG>(parts.q.size())};
    std::vector<BYTE> blob(reinterpret_cast<const BYTE*>(&header), reinterpret_cast<const BYTE*>(&header) + sizeof header);
    for (const std::vector<BYTE>* part : {&parts.e, &parts.n, &parts.p, &parts.q})
      blob.insert(blob.end(), part->begin(), part->end());
    std::wstring name = win32::Wide(keyName);
    NCryptBuffer nameBuffer{static_cast<ULONG>((name.size() + 1) * sizeof(wchar_t)), NCRYPTBUFFER_PKCS_KEY_NAME,
                            name.data()};
    NCryptBufferDesc parameters{NCRYPTBUFFER_VERSION, 1, &nameBuffer};
    NCRYPT_KEY_HANDLE k = 0;
    const SECURITY_STATUS s =
        NCryptApi().NCryptImportKey(store.h, 0, BCRYPT_RSAPRIVATE_BLOB, &parameters, &k, blob.data(),
                              static_cast<DWORD>(blob.size()),
                              NCRYPT_MACHINE_KEY_FLAG | NCRYPT_DO_NOT_FINALIZE_FLAG | NCRYPT_SILENT_FLAG);
    ::SecureZeroMemory(blob.data(), blob.size());
    if (s != ERROR_SUCCESS) return Failed(s);
    key.h = k;
    RsaPublicHalf half;
    return Finish(k, descriptor, false, half);
  }

  KeyStoreResult Access(const std::string& provider, const std::string& keyName, KeyAccessList& out) override {
    Handle store, key;
    if (const KeyStoreResult r = win32::OpenProvider(provider, store); r.kind != KeyStoreResult::Kind::kOk) return r;
    NCRYPT_KEY_HANDLE k = 0;
    const SECURITY_STATUS s = NCryptApi().NCryptOpenKey(store.h, &k, win32::Wide(keyName).c_str(), 0,
                                                        NCRYPT_MACHINE_KEY_FLAG | NCRYPT_SILENT_FLAG);
    if (s != ERROR_SUCCESS) return Failed(s);
    key.h = k;
    return AccessOf(k, out);
  }
};

}  // namespace

KeyMaker& SystemKeyMaker() {
  static CngKeyMaker maker;
  return maker;
}

}  // namespace platform
