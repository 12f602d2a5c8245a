// The software token: files of an application.
#include "kSoftToken.h"

#include <algorithm>
#include <cstring>

#include "kSoftToken_p.h"
#include "kTokenCrypto.h"

using namespace kSoftTokenDetail;

namespace {

constexpr char kLockFile[] = "/lock";
constexpr char kIndexFile[] = "/index";

std::vector<kTokenFile>::iterator findFile(kTokenIndex& index, const std::string& name)
{
    return std::find_if(index.files.begin(), index.files.end(), [&](const kTokenFile& f) { return f.name == name; });
}

ULONG fileName(const char* p, std::string& out)
{
    if (!p)
        return SAR_INVALIDPARAMERR;
    return text(p, kTokenRecord::kFileNameMax, out) && !out.empty() ? SAR_OK : SAR_NAMELENERR;
}

} // namespace

ULONG kSoftToken::createFile(HAPPLICATION happ, const char* name, ULONG size, ULONG readRights, ULONG writeRights)
{
    Application* app = nullptr;
    std::string n;
    if (const ULONG rv = find(happ, app))
        return rv;
    if (const ULONG rv = fileName(name, n))
        return rv;
    if (size > kTokenRecord::kMaxFileSize)
        return SAR_INDATALENERR;
    const Device* device = nullptr;
    (void)deviceOf(*app, device);
    kTokenStore::Lock lock(device->dir + kLockFile);
    if (!lock.locked())
        return SAR_DEVICE_REMOVED;
    kTokenIndex index;
    if (const ULONG rv = loadIndex(*app, index))
        return rv;
    if (findFile(index, n) != index.files.end())
        return SAR_FILE_ALREADY_EXIST;
    if (const ULONG rv = loginState(*app, index.createFileRights))
        return rv;
    if (index.files.size() >= kTokenRecord::kMaxFiles)
        return SAR_NO_ROOM;
    const std::string id = kTokenCrypto::randomId();
    if (id.empty())
        return SAR_GENRANDERR;
    // The content first, zero-filled to its size; the file exists once the index names it.
    const std::string dir = appDir(*app);
    const std::string content = dir + "/f-" + id;
    if (!kTokenStore::writeFile(content, std::string(size, '\0')))
        return present(*device) == SAR_DEVICE_REMOVED ? SAR_DEVICE_REMOVED : SAR_WRITEFILEERR;
    index.files.push_back({n, id, size, readRights, writeRights});
    if (const ULONG rv = saveRecord(*device, dir + kIndexFile, index)) {
        kTokenStore::removeFile(content);
        return rv;
    }
    return SAR_OK;
}

ULONG kSoftToken::replaceFile(HAPPLICATION happ, const char* name, const BYTE* data, ULONG size, ULONG readRights,
                              ULONG writeRights)
{
    Application* app = nullptr;
    std::string n;
    if (const ULONG rv = find(happ, app))
        return rv;
    if (const ULONG rv = fileName(name, n))
        return rv;
    if (size > kTokenRecord::kMaxFileSize)
        return SAR_INDATALENERR;
    if (!data && size)
        return SAR_INVALIDPARAMERR;
    const Device* device = nullptr;
    (void)deviceOf(*app, device);
    kTokenStore::Lock lock(device->dir + kLockFile);
    if (!lock.locked())
        return SAR_DEVICE_REMOVED;
    kTokenIndex index;
    if (const ULONG rv = loadIndex(*app, index))
        return rv;
    const auto it = findFile(index, n);
    if (const ULONG rv = loginState(*app, it == index.files.end() ? index.createFileRights : it->writeRights))
        return rv;
    if (it == index.files.end() && index.files.size() >= kTokenRecord::kMaxFiles)
        return SAR_NO_ROOM;

    // New bytes under a new id, then the index points at them: a crash leaves the old file
    // or the new one, never a mix; an unreferenced content file is only dead weight.
    const std::string id = kTokenCrypto::randomId();
    if (id.empty())
        return SAR_GENRANDERR;
    const std::string dir = appDir(*app);
    const std::string content = dir + "/f-" + id;
    if (!kTokenStore::writeFile(content, std::string(reinterpret_cast<const char*>(data), data ? size : 0)))
        return present(*device) == SAR_DEVICE_REMOVED ? SAR_DEVICE_REMOVED : SAR_WRITEFILEERR;
    std::string old;
    if (it == index.files.end()) {
        index.files.push_back({n, id, size, readRights, writeRights});
    } else {
        old = dir + "/f-" + it->id;
        it->id = id;
        it->size = size;
    }
    if (const ULONG rv = saveRecord(*device, dir + kIndexFile, index)) {
        kTokenStore::removeFile(content);
        return rv;
    }
    if (!old.empty())
        kTokenStore::removeFile(old);
    return SAR_OK;
}

ULONG kSoftToken::deleteFile(HAPPLICATION happ, const char* name)
{
    Application* app = nullptr;
    std::string n;
    if (const ULONG rv = find(happ, app))
        return rv;
    if (const ULONG rv = fileName(name, n))
        return rv;
    const Device* device = nullptr;
    (void)deviceOf(*app, device);
    kTokenStore::Lock lock(device->dir + kLockFile);
    if (!lock.locked())
        return SAR_DEVICE_REMOVED;
    kTokenIndex index;
    if (const ULONG rv = loadIndex(*app, index))
        return rv;
    const auto it = findFile(index, n);
    if (it == index.files.end())
        return SAR_FILE_NOT_EXIST;
    if (const ULONG rv = loginState(*app, it->writeRights))
        return rv;
    const std::string content = appDir(*app) + "/f-" + it->id;
    index.files.erase(it);
    if (const ULONG rv = saveRecord(*device, appDir(*app) + kIndexFile, index))
        return rv;
    kTokenStore::removeFile(content);
    return SAR_OK;
}

ULONG kSoftToken::enumFiles(HAPPLICATION happ, LPSTR list, ULONG* size)
{
    Application* app = nullptr;
    if (const ULONG rv = find(happ, app))
        return rv;
    kTokenIndex index;
    if (const ULONG rv = loadIndex(*app, index))
        return rv;
    std::vector<std::string> names;
    for (const kTokenFile& f : index.files)
        names.push_back(f.name);
    return putNames(names, list, size);
}

ULONG kSoftToken::getFileInfo(HAPPLICATION happ, const char* name, FILEATTRIBUTE* info)
{
    Application* app = nullptr;
    std::string n;
    if (!info)
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = find(happ, app))
        return rv;
    if (const ULONG rv = fileName(name, n))
        return rv;
    kTokenIndex index;
    if (const ULONG rv = loadIndex(*app, index))
        return rv;
    const auto it = findFile(index, n);
    if (it == index.files.end())
        return SAR_FILE_NOT_EXIST;
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->FileName, it->name.data(), it->name.size());
    info->FileSize = it->size;
    info->ReadRights = it->readRights;
    info->WriteRights = it->writeRights;
    return SAR_OK;
}

ULONG kSoftToken::readFile(HAPPLICATION happ, const char* name, ULONG offset, ULONG size, BYTE* out, ULONG* outLen)
{
    Application* app = nullptr;
    std::string n;
    if (!outLen)
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = find(happ, app))
        return rv;
    if (const ULONG rv = fileName(name, n))
        return rv;
    kTokenIndex index;
    if (const ULONG rv = loadIndex(*app, index))
        return rv;
    const auto it = findFile(index, n);
    if (it == index.files.end())
        return SAR_FILE_NOT_EXIST;
    if (const ULONG rv = loginState(*app, it->readRights))
        return rv;
    if (offset > it->size)
        return SAR_INDATALENERR;
    const Device* device = nullptr;
    (void)deviceOf(*app, device);
    std::string content;
    if (const ULONG rv = load(*device, appDir(*app) + "/f-" + it->id, content, kTokenRecord::kMaxFileSize))
        return rv;
    // The index's size is the file's size: a content file of another length was damaged.
    if (content.size() != it->size)
        return SAR_READFILEERR;
    const std::size_t count = std::min<std::size_t>(size, it->size - offset);
    return putBytes(content.substr(offset, count), out, outLen);
}

ULONG kSoftToken::writeFile(HAPPLICATION happ, const char* name, ULONG offset, const BYTE* data, ULONG size)
{
    Application* app = nullptr;
    std::string n;
    if (const ULONG rv = find(happ, app))
        return rv;
    if (const ULONG rv = fileName(name, n))
        return rv;
    if (!data && size)
        return SAR_INVALIDPARAMERR;
    const Device* device = nullptr;
    (void)deviceOf(*app, device);
    kTokenStore::Lock lock(device->dir + kLockFile);
    if (!lock.locked())
        return SAR_DEVICE_REMOVED;
    kTokenIndex index;
    if (const ULONG rv = loadIndex(*app, index))
        return rv;
    const auto it = findFile(index, n);
    if (it == index.files.end())
        return SAR_FILE_NOT_EXIST;
    if (const ULONG rv = loginState(*app, it->writeRights))
        return rv;
    if (std::uint64_t(offset) + size > it->size)
        return SAR_INDATALENERR;
    const std::string path = appDir(*app) + "/f-" + it->id;
    std::string content;
    if (const ULONG rv = load(*device, path, content, kTokenRecord::kMaxFileSize))
        return rv;
    if (content.size() != it->size)
        return SAR_READFILEERR;
    if (size)
        std::memcpy(&content[offset], data, size);
    if (!kTokenStore::writeFile(path, content))
        return present(*device) == SAR_DEVICE_REMOVED ? SAR_DEVICE_REMOVED : SAR_WRITEFILEERR;
    return SAR_OK;
}
