// A GM/T 0016 (SKF) library loaded at run time: the handle and every function the peer calls.
#pragma once

#include <memory>
#include <string>

#include "skf.h"

// Owns the dlopen() handle; dlclose() when destroyed. Each function pointer is null when the
// library does not export it: callers test before calling.
class kSkfLibrary
{
public:
    // Opens path (RTLD_NOW | RTLD_LOCAL) and resolves every function below. Null, with the
    // loader's message in error, when the library does not open. The caller owns the result.
    static std::unique_ptr<kSkfLibrary> open(const std::string& path, std::string& error);
    ~kSkfLibrary();
    kSkfLibrary(const kSkfLibrary&) = delete;
    kSkfLibrary& operator=(const kSkfLibrary&) = delete;

    const std::string& path() const { return m_path; }

    decltype(&SKF_EnumDev) EnumDev = nullptr;
    decltype(&SKF_ConnectDev) ConnectDev = nullptr;
    decltype(&SKF_DisConnectDev) DisConnectDev = nullptr;
    decltype(&SKF_GetDevInfo) GetDevInfo = nullptr;
    decltype(&SKF_EnumApplication) EnumApplication = nullptr;
    decltype(&SKF_OpenApplication) OpenApplication = nullptr;
    decltype(&SKF_CloseApplication) CloseApplication = nullptr;
    decltype(&SKF_VerifyPIN) VerifyPIN = nullptr;
    decltype(&SKF_ChangePIN) ChangePIN = nullptr;
    decltype(&SKF_ClearSecureState) ClearSecureState = nullptr;
    decltype(&SKF_EnumFiles) EnumFiles = nullptr;
    decltype(&SKF_GetFileInfo) GetFileInfo = nullptr;
    decltype(&SKF_ReadFile) ReadFile = nullptr;
    decltype(&SKF_EnumContainer) EnumContainer = nullptr;
    decltype(&SKF_OpenContainer) OpenContainer = nullptr;
    decltype(&SKF_CloseContainer) CloseContainer = nullptr;
    decltype(&SKF_GetContainerType) GetContainerType = nullptr;
    decltype(&SKF_ExportCertificate) ExportCertificate = nullptr;
    decltype(&SKF_ExportPublicKey) ExportPublicKey = nullptr;
    decltype(&SKF_RSASignData) RSASignData = nullptr;
    decltype(&SKF_ECCSignData) ECCSignData = nullptr;
    decltype(&SKF_ImportSessionKey) ImportSessionKey = nullptr;
    decltype(&SKF_DecryptInit) DecryptInit = nullptr;
    decltype(&SKF_Decrypt) Decrypt = nullptr;
    decltype(&SKF_DigestInit) DigestInit = nullptr;
    decltype(&SKF_Digest) Digest = nullptr;
    decltype(&SKF_CloseHandle) CloseHandle = nullptr;
    // The software token's own option call; vendor libraries do not have it.
    decltype(&KST_SetOption) SetOption = nullptr;

private:
    kSkfLibrary() = default;
    void* m_handle = nullptr;
    std::string m_path;
};
