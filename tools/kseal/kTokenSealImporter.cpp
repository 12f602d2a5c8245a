// "kseal token import-seal": the three on-key seal layouts.
#include "kTokenSealImporter.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

#include <QString>
#include <cjson/cJSON.h>

#include "kBase64.h"
#include "kSettings.h"
#include "kSymCipher.h"
#include "kTokenSession.h"

namespace {

constexpr char kIndexFile[] = "kds-seseal-info";
constexpr char kGdcaMarker[] = "gdca";
constexpr char kSzcaMarker[] = "szca_rsa";
constexpr std::size_t kKeyLen = 16;
constexpr int kMaxNumber = 200;

struct FreeDelete
{
    void operator()(void* p) const { std::free(p); }
};
struct JsonDelete
{
    void operator()(cJSON* j) const { cJSON_Delete(j); }
};
using Json = std::unique_ptr<cJSON, JsonDelete>;

ULONG fail(std::string& error, ULONG code, const std::string& message)
{
    error = message;
    return code;
}

bool has(const std::vector<std::string>& names, const std::string& name)
{
    return std::find(names.begin(), names.end(), name) != names.end();
}

std::string base64(const std::string& bytes)
{
    std::unique_ptr<char, FreeDelete> text(Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    return text ? std::string(text.get()) : std::string();
}

// A 16-byte key setting (its built-in default while it is empty).
bool settingKey(const kSettings& settings, const char* name, std::string& key)
{
    QByteArray bytes;
    if (!settings.key(name, bytes) || bytes.size() != static_cast<int>(kKeyLen))
        return false;
    key = bytes.toStdString();
    return true;
}

ULONG write(kTokenSession& session, const std::string& name, const std::string& bytes)
{
    std::string n = name;
    std::string b = bytes;
    return KST_ReplaceFile(session.app(), &n[0], reinterpret_cast<BYTE*>(b.empty() ? nullptr : &b[0]),
                           static_cast<ULONG>(b.size()), SECURE_ANYONE_ACCOUNT, SECURE_ANYONE_ACCOUNT);
}

ULONG read(kTokenSession& session, const std::string& name, std::string& out)
{
    std::string n = name;
    FILEATTRIBUTE info{};
    if (const ULONG rv = SKF_GetFileInfo(session.app(), &n[0], &info))
        return rv;
    out.assign(info.FileSize, '\0');
    ULONG got = info.FileSize;
    if (info.FileSize == 0)
        return SAR_OK;
    const ULONG rv = SKF_ReadFile(session.app(), &n[0], 0, info.FileSize, reinterpret_cast<BYTE*>(&out[0]), &got);
    out.resize(got);
    return rv;
}

// plain sealed under key (encrypt), or opened (otherwise); empty on failure.
std::string sealed(kSymCipher& cipher, const std::string& key, const std::string& in, bool encrypt)
{
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* p = reinterpret_cast<const unsigned char*>(in.data());
    if (encrypt) {
        std::string out(in.size() + kSymCipher::kSealOverhead, '\0');
        return cipher.seal(k, p, in.size(), reinterpret_cast<unsigned char*>(&out[0])) ? out : std::string();
    }
    if (in.size() <= kSymCipher::kSealOverhead)
        return std::string();
    std::string out(in.size() - kSymCipher::kSealOverhead, '\0');
    return cipher.open(k, p, in.size(), reinterpret_cast<unsigned char*>(&out[0])) ? out : std::string();
}

ULONG importDef(kTokenSession& session, const kTokenSealImporter::Request& request,
                const std::vector<std::string>& files, std::string& fileOnKey, std::string& error)
{
    kSymCipher cipher;
    std::string indexKey;
    std::string sealKey;
    const kSettings settings = kSettings::current();
    if (!settingKey(settings, "UKeyIndexKey", indexKey) || !settingKey(settings, "UKeySealKey", sealKey))
        return fail(error, SAR_FAIL, "UKeyIndexKey and UKeySealKey must be Base64 of 16 bytes");

    Json index(cJSON_CreateArray());
    if (has(files, kIndexFile)) {
        std::string bytes;
        if (const ULONG rv = read(session, kIndexFile, bytes))
            return fail(error, rv, "cannot read the seal index");
        const std::string plain = sealed(cipher, indexKey, bytes, false);
        index.reset(plain.empty() ? nullptr : cJSON_ParseWithLength(plain.data(), plain.size()));
        // Another key's index is left as it is rather than replaced by one that lists less.
        if (!index || !cJSON_IsArray(index.get()))
            return fail(error, SAR_INDATAERR, "the key's seal index does not open with UKeyIndexKey");
    }
    for (int n = 1; fileOnKey.empty() && n <= kMaxNumber; ++n)
        if (!has(files, "seal" + std::to_string(n)))
            fileOnKey = "seal" + std::to_string(n);
    if (fileOnKey.empty())
        return fail(error, SAR_NO_ROOM, "the key holds too many seals");

    cJSON* entry = cJSON_CreateObject();
    if (!index || !entry || !cJSON_AddItemToArray(index.get(), entry)
        || !cJSON_AddStringToObject(entry, "fileName", fileOnKey.c_str())
        || !cJSON_AddStringToObject(entry, "esid", (request.esid.empty() ? fileOnKey : request.esid).c_str())
        || !cJSON_AddStringToObject(entry, "sealName",
                                    (request.name.empty() ? request.defaultName : request.name).c_str()))
        return fail(error, SAR_MEMORYERR, "cannot build the seal index");
    std::unique_ptr<char, FreeDelete> printed(cJSON_PrintUnformatted(index.get()));
    const std::string sealFile = sealed(cipher, sealKey, request.sealBytes, true);
    const std::string indexFile = printed ? sealed(cipher, indexKey, printed.get(), true) : std::string();
    if (sealFile.empty() || indexFile.empty())
        return fail(error, SAR_FAIL, "cannot encrypt the seal or its index");
    // The seal file first: an index entry never names a file that is not there.
    if (const ULONG rv = write(session, fileOnKey, sealFile))
        return fail(error, rv, "cannot write " + fileOnKey);
    if (const ULONG rv = write(session, kIndexFile, indexFile))
        return fail(error, rv, "cannot write the seal index");
    return SAR_OK;
}

ULONG importNumbered(kTokenSession& session, const kTokenSealImporter::Request& request,
                     const std::vector<std::string>& files, std::string& fileOnKey, std::string& error)
{
    const bool szca = request.layout == kTokenSealImporter::Layout::Szca;
    const char* marker = szca ? kSzcaMarker : kGdcaMarker;
    const char* other = szca ? kGdcaMarker : kSzcaMarker;
    if (has(files, other))
        return fail(error, SAR_FILE_ALREADY_EXIST,
                    std::string("the key holds the ") + (szca ? "numbered" : "szca") + " layout, whose files share these names");
    if (szca && (request.sealBytes.empty() || request.sealBytes[0] != 0x30))
        return fail(error, SAR_INDATAERR, "the szca layout holds DER seals only");
    // The loader reads 1, 2, 3, ... up to the first gap, so the first gap is filled.
    for (int n = 1; fileOnKey.empty() && n <= kMaxNumber; ++n)
        if (!has(files, std::to_string(n)))
            fileOnKey = std::to_string(n);
    if (fileOnKey.empty())
        return fail(error, SAR_NO_ROOM, "the key holds too many seals");
    const std::string content = szca ? request.sealBytes : base64(request.sealBytes);
    if (content.empty())
        return fail(error, SAR_MEMORYERR, "cannot encode the seal");
    if (const ULONG rv = write(session, fileOnKey, content))
        return fail(error, rv, "cannot write " + fileOnKey);
    if (!has(files, marker))
        if (const ULONG rv = write(session, marker, std::string()))
            return fail(error, rv, std::string("cannot write the marker ") + marker);
    return SAR_OK;
}

} // namespace

ULONG kTokenSealImporter::import(kTokenSession& session, const Request& request, std::string& fileOnKey,
                                 std::string& error)
{
    fileOnKey.clear();
    if (request.sealBytes.empty())
        return fail(error, SAR_INDATAERR, "the seal file is empty");
    std::vector<std::string> files;
    if (const ULONG rv = kTokenSession::names(
            [&](LPSTR buf, ULONG* size) { return SKF_EnumFiles(session.app(), buf, size); }, files))
        return fail(error, rv, "cannot list the key's files");
    if (request.layout == Layout::Def)
        return importDef(session, request, files, fileOnKey, error);
    return importNumbered(session, request, files, fileOnKey, error);
}
