// The facade behind every API method: subject registry, JSON answers, custom fields.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "kSubjectEntry.h"

class kSubjectObject;

// Every char* result points into the manager's result buffer (GetCustomField: into the
// custom field table) and stays valid until the next manager call; the caller never frees it.
// No operation throws on bad input: failures are JSON answers with a non-zero "code".
class kSubjectManager
{
public:
    using KeyList = std::list<std::string>;

    kSubjectManager();
    virtual ~kSubjectManager();
    kSubjectManager(const kSubjectManager&) = delete;
    kSubjectManager& operator=(const kSubjectManager&) = delete;

    virtual char* GetSubjectList(int nType);
    virtual char* IsHardUKey(char* strSubjectID);
    virtual char* GetCertList(char* strSubjectID, int nAlgorithmType);
    virtual char* GetSealList(char* strSubjectID, int nSealType);
    virtual char* GetSeal(char* strSubjectID, char* esID);
    virtual char* SignData(char* strSubjectID, char* esID, char* certSN, char* originalB64,
                           int signType, char* hashOid, char* propertyInfo);
    virtual char* VerifySignData(char* signCertB64, int signType, char* originalB64,
                                 char* signValueB64, char* hashOid);
    virtual char* CheckCertStatus(char* strSubjectID, char* signCertB64, char* strDate);
    virtual char* CheckCertStatusV2(char* signCertB64, char* strDate, int nOfflineWork);
    virtual char* CheckSealStatus(char* strSubjectID, char* esID, char* strDate);
    virtual char* CancelSign(char* strSubjectID, char* strEsID, char* strPIN, char* strParam);
    virtual char* GetTimeStamp(char* strSubjectID);
    virtual char* VerifyPin(char* strSubjectID, char* strPIN);
    virtual char* UpdatePin(char* strSubjectID, char* strOldPin, char* strNewPIN, int nUkey);
    virtual char* SaveStampLog(char* strSubjectID, char* strEsID, char* strDocId,
                               char* strDocName, char* strDocType);
    // Defined in kSubjectManager_parse.cpp.
    virtual char* ParseSignature(char* pszSign, bool blVertify);
    // Always 0. "AppKey" and "SoftType" also become the process-wide values of that name.
    virtual int SetCustomField(char* strName, char* strValue);
    // The value set last under exactly this name, or "" when none was set.
    virtual char* GetCustomField(char* strName);
    virtual char* EncryptData(char* strInDataB64, char* strAlgOid, char* encCertB64, char* strExt);
    virtual char* DecryptData(char* digitalEnvelopeB64, char* strPin);
    virtual int EncryptFile(char* strSrcFilePath, char* strDestFilePath, char* strAlgOid,
                            char* encCertB64, char* strExt);
    virtual int DecryptFile(char* strSrcFilePath, char* strDestFilePath, char* strPin);
    // Defined in kSubjectManager_parse.cpp.
    virtual char* ParseSeal(char* pSealData, char* strFieldName);
    virtual char* ParseCert(char* pCertData, char* strFieldName);
    virtual char* GetSealValidateRemainDays(char* strSubjectID, char* strEsID);
    virtual char* GetSubjectListV2(int nType, char* strAccount, int blnocache);
    virtual char* BuildSeal(char* strSubjectID, char* strPIN, int nSealType, char* strImageB64,
                            char* strImageExt, int nWidth, int nHeight, char* strSealName,
                            int nValidateDay);
    virtual char* CheckSealStatusV2(char* SealDataB64, char* strDate, int nOfflineWork);
    // Removes every entry whose key is not in keep, keeping the order of the rest.
    virtual void ClearSubject(const KeyList& keep);
    // Removes every entry.
    virtual void ClearSubject();
    // Removes the entries of list type nType whose key is not in keep.
    virtual void ClearSubjectV2(const KeyList& keep, int nType);
    // True when key equals one of keep, byte for byte.
    virtual bool FindOrgSubjectID(std::string key, const KeyList& keep);

    // The first subject whose identifier equals subjectId, or null. The registry keeps
    // ownership.
    kSubjectObject* Find(std::string subjectId);
    // The first entry whose key equals key, or null. The registry keeps ownership.
    kSubjectEntry* FindByOrgID(std::string key);

    // The registry in insertion order, the order of the listing answers.
    const std::vector<std::unique_ptr<kSubjectEntry>>& Entries() const { return m_subjects; }

protected:
    // Appends an entry; subject must not be null.
    void AppendEntry(std::string key, std::shared_ptr<kSubjectObject> subject, int listType);

    // Replaces the result buffer and returns its characters.
    char* SetResult(std::string text);
    // Takes bytes (malloc'ed, may be null) and answers their Base64 as RETTEXT, or FAILED with
    // the Host's last error code (the subject's code without a Host) and failedPiece when there
    // are none.
    char* AnswerBytes(unsigned char* bytes, int len, const char* failedPiece);

private:
    // The listing both forms share (kSubjectManager.cpp).
    struct ListRequest;
    char* ListSubjects(ListRequest& request);
    // Registers the key opened as handle unless its serial number is registered already.
    void CollectKey(ListRequest& request, int handle, bool traced);
    void CollectAllKeys(ListRequest& request);
    void CollectAccount(ListRequest& request);
    // Removes the entries for which drop is true, keeping the order of the rest; closeKeys
    // gives their USB key handles back to the peer.
    template <typename Drop>
    void RemoveEntries(Drop drop, bool closeKeys);

    std::vector<std::unique_ptr<kSubjectEntry>> m_subjects;
    std::string m_result;
    // Pairs (name, value); heap nodes keep handed-out value pointers stable while the table grows.
    std::vector<std::unique_ptr<std::pair<std::string, std::string>>> m_customFields;
};
