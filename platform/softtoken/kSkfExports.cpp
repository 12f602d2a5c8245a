// The exported SKF functions of the software token (GM/T 0016) and its KST_ extensions.
#include <mutex>
#include <new>

#include "kSoftToken.h"
#include "skf.h"

namespace {

// One call at a time into the token, whatever threads the caller uses; nothing throws out.
template <typename F>
ULONG guarded(F&& body) noexcept
{
    static std::mutex mutex;
    try {
        std::lock_guard<std::mutex> lock(mutex);
        return body(kSoftToken::instance());
    } catch (const std::bad_alloc&) {
        return SAR_MEMORYERR;
    } catch (...) {
        return SAR_UNKNOWNERR;
    }
}

} // namespace

// The export list of the library is exactly these functions (kSoftToken.map).
#pragma GCC visibility push(default)
extern "C" {

ULONG DEVAPI SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize)
{
    (void)bPresent;
    return guarded([&](kSoftToken& t) { return t.enumDev(szNameList, pulSize); });
}

ULONG DEVAPI SKF_ConnectDev(LPSTR szName, DEVHANDLE* phDev)
{
    return guarded([&](kSoftToken& t) { return t.connectDev(szName, phDev); });
}

ULONG DEVAPI SKF_DisConnectDev(DEVHANDLE hDev)
{
    return guarded([&](kSoftToken& t) { return t.disconnectDev(hDev); });
}

ULONG DEVAPI SKF_GetDevState(LPSTR szDevName, ULONG* pulDevState)
{
    return guarded([&](kSoftToken& t) { return t.getDevState(szDevName, pulDevState); });
}

ULONG DEVAPI SKF_SetLabel(DEVHANDLE hDev, LPSTR szLabel)
{
    return guarded([&](kSoftToken& t) { return t.setLabel(hDev, szLabel); });
}

ULONG DEVAPI SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo)
{
    return guarded([&](kSoftToken& t) { return t.getDevInfo(hDev, pDevInfo); });
}

ULONG DEVAPI SKF_GenRandom(DEVHANDLE hDev, BYTE* pbRandom, ULONG ulRandomLen)
{
    return guarded([&](kSoftToken& t) { return t.genRandom(hDev, pbRandom, ulRandomLen); });
}

ULONG DEVAPI SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin, ULONG* pulRetryCount)
{
    return guarded([&](kSoftToken& t) { return t.changePin(hApplication, ulPINType, szOldPin, szNewPin, pulRetryCount); });
}

ULONG DEVAPI SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount, ULONG* pulRemainRetryCount, BOOL* pbDefaultPin)
{
    return guarded([&](kSoftToken& t) { return t.getPinInfo(hApplication, ulPINType, pulMaxRetryCount, pulRemainRetryCount, pbDefaultPin); });
}

ULONG DEVAPI SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG* pulRetryCount)
{
    return guarded([&](kSoftToken& t) { return t.verifyPin(hApplication, ulPINType, szPIN, pulRetryCount); });
}

ULONG DEVAPI SKF_UnblockPIN(HAPPLICATION hApplication, LPSTR szAdminPIN, LPSTR szNewUserPIN, ULONG* pulRetryCount)
{
    return guarded([&](kSoftToken& t) { return t.unblockPin(hApplication, szAdminPIN, szNewUserPIN, pulRetryCount); });
}

ULONG DEVAPI SKF_ClearSecureState(HAPPLICATION hApplication)
{
    return guarded([&](kSoftToken& t) { return t.clearSecureState(hApplication); });
}

ULONG DEVAPI SKF_CreateApplication(DEVHANDLE hDev, LPSTR szAppName, LPSTR szAdminPin, DWORD dwAdminPinRetryCount, LPSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights, HAPPLICATION* phApplication)
{
    return guarded([&](kSoftToken& t) { return t.createApplication(hDev, szAppName, szAdminPin, dwAdminPinRetryCount, szUserPin, dwUserPinRetryCount, dwCreateFileRights, phApplication); });
}

ULONG DEVAPI SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize)
{
    return guarded([&](kSoftToken& t) { return t.enumApplication(hDev, szAppName, pulSize); });
}

ULONG DEVAPI SKF_OpenApplication(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication)
{
    return guarded([&](kSoftToken& t) { return t.openApplication(hDev, szAppName, phApplication); });
}

ULONG DEVAPI SKF_CloseApplication(HAPPLICATION hApplication)
{
    return guarded([&](kSoftToken& t) { return t.closeApplication(hApplication); });
}

ULONG DEVAPI SKF_CreateFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize, ULONG ulReadRights, ULONG ulWriteRights)
{
    return guarded([&](kSoftToken& t) { return t.createFile(hApplication, szFileName, ulFileSize, ulReadRights, ulWriteRights); });
}

ULONG DEVAPI SKF_DeleteFile(HAPPLICATION hApplication, LPSTR szFileName)
{
    return guarded([&](kSoftToken& t) { return t.deleteFile(hApplication, szFileName); });
}

ULONG DEVAPI SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize)
{
    return guarded([&](kSoftToken& t) { return t.enumFiles(hApplication, szFileList, pulSize); });
}

ULONG DEVAPI SKF_GetFileInfo(HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo)
{
    return guarded([&](kSoftToken& t) { return t.getFileInfo(hApplication, szFileName, pFileInfo); });
}

ULONG DEVAPI SKF_ReadFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize, BYTE* pbOutData, ULONG* pulOutLen)
{
    return guarded([&](kSoftToken& t) { return t.readFile(hApplication, szFileName, ulOffset, ulSize, pbOutData, pulOutLen); });
}

ULONG DEVAPI SKF_WriteFile(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE* pbData, ULONG ulSize)
{
    return guarded([&](kSoftToken& t) { return t.writeFile(hApplication, szFileName, ulOffset, pbData, ulSize); });
}

ULONG DEVAPI SKF_CreateContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer)
{
    return guarded([&](kSoftToken& t) { return t.createContainer(hApplication, szContainerName, phContainer); });
}

ULONG DEVAPI SKF_DeleteContainer(HAPPLICATION hApplication, LPSTR szContainerName)
{
    return guarded([&](kSoftToken& t) { return t.deleteContainer(hApplication, szContainerName); });
}

ULONG DEVAPI SKF_OpenContainer(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer)
{
    return guarded([&](kSoftToken& t) { return t.openContainer(hApplication, szContainerName, phContainer); });
}

ULONG DEVAPI SKF_CloseContainer(HCONTAINER hContainer)
{
    return guarded([&](kSoftToken& t) { return t.closeContainer(hContainer); });
}

ULONG DEVAPI SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize)
{
    return guarded([&](kSoftToken& t) { return t.enumContainer(hApplication, szContainerName, pulSize); });
}

ULONG DEVAPI SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType)
{
    return guarded([&](kSoftToken& t) { return t.getContainerType(hContainer, pulContainerType); });
}

ULONG DEVAPI SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen)
{
    return guarded([&](kSoftToken& t) { return t.importCertificate(hContainer, bSignFlag, pbCert, ulCertLen); });
}

ULONG DEVAPI SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen)
{
    return guarded([&](kSoftToken& t) { return t.exportCertificate(hContainer, bSignFlag, pbCert, pulCertLen); });
}

ULONG DEVAPI SKF_GenRSAKeyPair(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob)
{
    return guarded([&](kSoftToken& t) { return t.genRsaKeyPair(hContainer, ulBitsLen, pBlob); });
}

ULONG DEVAPI SKF_ImportRSAKeyPair(HCONTAINER hContainer, ULONG ulSymAlgId, BYTE* pbWrappedKey, ULONG ulWrappedKeyLen, BYTE* pbEncryptedData, ULONG ulEncryptedDataLen)
{
    return guarded([&](kSoftToken& t) { return t.importRsaKeyPair(hContainer, ulSymAlgId, pbWrappedKey, ulWrappedKeyLen, pbEncryptedData, ulEncryptedDataLen); });
}

ULONG DEVAPI SKF_RSASignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature, ULONG* pulSignLen)
{
    return guarded([&](kSoftToken& t) { return t.rsaSignData(hContainer, pbData, ulDataLen, pbSignature, pulSignLen); });
}

ULONG DEVAPI SKF_GenECCKeyPair(HCONTAINER hContainer, ULONG ulAlgId, ECCPUBLICKEYBLOB* pBlob)
{
    return guarded([&](kSoftToken& t) { return t.genEccKeyPair(hContainer, ulAlgId, pBlob); });
}

ULONG DEVAPI SKF_ImportECCKeyPair(HCONTAINER hContainer, PENVELOPEDKEYBLOB pEnvelopedKeyBlob)
{
    return guarded([&](kSoftToken& t) { return t.importEccKeyPair(hContainer, pEnvelopedKeyBlob); });
}

ULONG DEVAPI SKF_ECCSignData(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, PECCSIGNATUREBLOB pSignature)
{
    return guarded([&](kSoftToken& t) { return t.eccSignData(hContainer, pbData, ulDataLen, pSignature); });
}

ULONG DEVAPI SKF_ExportPublicKey(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen)
{
    return guarded([&](kSoftToken& t) { return t.exportPublicKey(hContainer, bSignFlag, pbBlob, pulBlobLen); });
}

ULONG DEVAPI SKF_ImportSessionKey(HCONTAINER hContainer, ULONG ulAlgId, BYTE* pbWrapedData, ULONG ulWrapedLen, HANDLE* phKey)
{
    return guarded([&](kSoftToken& t) { return t.importSessionKey(hContainer, ulAlgId, pbWrapedData, ulWrapedLen, phKey); });
}

ULONG DEVAPI SKF_DecryptInit(HANDLE hKey, BLOCKCIPHERPARAM DecryptParam)
{
    return guarded([&](kSoftToken& t) { return t.decryptInit(hKey, DecryptParam); });
}

ULONG DEVAPI SKF_Decrypt(HANDLE hKey, BYTE* pbEncryptedData, ULONG ulEncryptedLen, BYTE* pbData, ULONG* pulDataLen)
{
    return guarded([&](kSoftToken& t) { return t.decrypt(hKey, pbEncryptedData, ulEncryptedLen, pbData, pulDataLen); });
}

ULONG DEVAPI SKF_DigestInit(DEVHANDLE hDev, ULONG ulAlgID, ECCPUBLICKEYBLOB* pPubKey, unsigned char* pucID, ULONG ulIDLen, HANDLE* phHash)
{
    return guarded([&](kSoftToken& t) { return t.digestInit(hDev, ulAlgID, pPubKey, pucID, ulIDLen, phHash); });
}

ULONG DEVAPI SKF_Digest(HANDLE hHash, BYTE* pbData, ULONG ulDataLen, BYTE* pbHashData, ULONG* pulHashLen)
{
    return guarded([&](kSoftToken& t) { return t.digest(hHash, pbData, ulDataLen, pbHashData, pulHashLen); });
}

ULONG DEVAPI SKF_DigestUpdate(HANDLE hHash, BYTE* pbData, ULONG ulDataLen)
{
    return guarded([&](kSoftToken& t) { return t.digestUpdate(hHash, pbData, ulDataLen); });
}

ULONG DEVAPI SKF_DigestFinal(HANDLE hHash, BYTE* pHashData, ULONG* pulHashLen)
{
    return guarded([&](kSoftToken& t) { return t.digestFinal(hHash, pHashData, pulHashLen); });
}

ULONG DEVAPI SKF_CloseHandle(HANDLE hHandle)
{
    return guarded([&](kSoftToken& t) { return t.closeHandle(hHandle); });
}

ULONG DEVAPI KST_CreateToken(LPSTR szSerial, LPSTR szLabel)
{
    return guarded([&](kSoftToken& t) { return t.createToken(szSerial, szLabel); });
}

ULONG DEVAPI KST_RemoveToken(LPSTR szSerial)
{
    return guarded([&](kSoftToken& t) { return t.removeToken(szSerial); });
}

ULONG DEVAPI KST_ReplaceFile(HAPPLICATION hApplication, LPSTR szFileName, BYTE* pbData, ULONG ulSize, ULONG ulReadRights, ULONG ulWriteRights)
{
    return guarded([&](kSoftToken& t) { return t.replaceFile(hApplication, szFileName, pbData, ulSize, ulReadRights, ulWriteRights); });
}

ULONG DEVAPI KST_GetTokenRoot(LPSTR szPath, ULONG* pulSize)
{
    return guarded([&](kSoftToken& t) { return t.tokenRoot(szPath, pulSize); });
}

ULONG DEVAPI KST_SetOption(LPSTR szName, LPSTR szValue)
{
    return guarded([&](kSoftToken& t) { return t.setOption(szName, szValue); });
}

} // extern "C"
#pragma GCC visibility pop
