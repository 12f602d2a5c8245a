// A GM/T 0016 (SKF) library loaded at run time.
#include "kSkfLibrary.h"

#include <dlfcn.h>

namespace {

// dlsym answers void*; the SKF prototypes in skf.h say what each symbol is.
template <typename F>
void resolve(void* handle, const char* name, F& out)
{
    out = reinterpret_cast<F>(dlsym(handle, name));
}

} // namespace

std::unique_ptr<kSkfLibrary> kSkfLibrary::open(const std::string& path, std::string& error)
{
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* message = dlerror();
        error = message ? message : "cannot open " + path;
        return nullptr;
    }
    std::unique_ptr<kSkfLibrary> lib(new kSkfLibrary);
    lib->m_handle = handle;
    lib->m_path = path;
    resolve(handle, "SKF_EnumDev", lib->EnumDev);
    resolve(handle, "SKF_ConnectDev", lib->ConnectDev);
    resolve(handle, "SKF_DisConnectDev", lib->DisConnectDev);
    resolve(handle, "SKF_GetDevInfo", lib->GetDevInfo);
    resolve(handle, "SKF_EnumApplication", lib->EnumApplication);
    resolve(handle, "SKF_OpenApplication", lib->OpenApplication);
    resolve(handle, "SKF_CloseApplication", lib->CloseApplication);
    resolve(handle, "SKF_VerifyPIN", lib->VerifyPIN);
    resolve(handle, "SKF_ChangePIN", lib->ChangePIN);
    resolve(handle, "SKF_ClearSecureState", lib->ClearSecureState);
    resolve(handle, "SKF_EnumFiles", lib->EnumFiles);
    resolve(handle, "SKF_GetFileInfo", lib->GetFileInfo);
    resolve(handle, "SKF_ReadFile", lib->ReadFile);
    resolve(handle, "SKF_EnumContainer", lib->EnumContainer);
    resolve(handle, "SKF_OpenContainer", lib->OpenContainer);
    resolve(handle, "SKF_CloseContainer", lib->CloseContainer);
    resolve(handle, "SKF_GetContainerType", lib->GetContainerType);
    resolve(handle, "SKF_ExportCertificate", lib->ExportCertificate);
    resolve(handle, "SKF_ExportPublicKey", lib->ExportPublicKey);
    resolve(handle, "SKF_RSASignData", lib->RSASignData);
    resolve(handle, "SKF_ECCSignData", lib->ECCSignData);
    resolve(handle, "SKF_ImportSessionKey", lib->ImportSessionKey);
    resolve(handle, "SKF_DecryptInit", lib->DecryptInit);
    resolve(handle, "SKF_Decrypt", lib->Decrypt);
    resolve(handle, "SKF_DigestInit", lib->DigestInit);
    resolve(handle, "SKF_Digest", lib->Digest);
    resolve(handle, "SKF_CloseHandle", lib->CloseHandle);
    resolve(handle, "KST_SetOption", lib->SetOption);
    return lib;
}

kSkfLibrary::~kSkfLibrary()
{
    if (m_handle)
        dlclose(m_handle);
}
