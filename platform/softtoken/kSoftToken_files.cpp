// The software token: files of an application.
#include "kSoftToken.h"

#include <algorithm>
#include <cstring>

#include "kSoftToken_p.h"
#include "kTokenCrypto.h"

using namespace kSoftTokenDetail;

namespace {

// Linear search by exact, case-sensitive name; createFile and replaceFile add a name only when
// this finds none, so names stay unique.
std::vector<kTokenFile>::iterator findFile(kTokenIndex& index, const std::string& name)
{
    return std::find_if(index.files.begin(), index.files.end(), [&](const kTokenFile& f) { return f.name == name; });
}

// A file name is 1 to kFileNameMax bytes: null is a parameter error, empty or longer a length
// error.
ULONG fileName(const char* p, std::string& out)
{
    if (!p)
        return SAR_INVALIDPARAMERR;
    return text(p, kTokenRecord::kFileNameMax, out) && !out.empty() ? SAR_OK : SAR_NAMELENERR;
}

} // namespace

// Creates a file of fixed size filled with zero bytes, under a random content id; writeFile never
// changes the size later, only replaceFile does.
ULONG kSoftToken::createFile(HAPPLICATION happ, const char* name, ULONG size, ULONG readRights, ULONG writeRights)
{
    AppScope scope;
    std::string n;
    if (const ULONG rv = fileName(name, n))
        return rv;
    if (size > kTokenRecord::kMaxFileSize)
        return SAR_INDATALENERR;
    // kLocked is asked for by every call here that changes the token; the read-only calls pass
    // kIndex alone.
    if (const ULONG rv = enterApp(happ, kLocked | kIndex, scope))
        return rv;
    // The duplicate check precedes the rights check, so an existing name is reported with no
    // login.
    if (findFile(scope.index, n) != scope.index.files.end())
        return SAR_FILE_ALREADY_EXIST;
    if (const ULONG rv = loginState(*scope.app, scope.index.createFileRights))
        return rv;
    if (scope.index.files.size() >= kTokenRecord::kMaxFiles)
        return SAR_NO_ROOM;
    const std::string id = kTokenCrypto::randomId();
    if (id.empty())
        return SAR_GENRANDERR;
    // The content first, zero-filled to its size; the file exists once the index names it.
    const std::string content = scope.dir + "/f-" + id;
    if (!kTokenStore::writeFile(content, std::string(size, '\0')))
        return writeFailure(*scope.device);
    scope.index.files.push_back({n, id, size, readRights, writeRights});
    // The index on disk is unchanged on this failure, so the content file is removed to leave no
    // orphan.
    if (const ULONG rv = saveIndex(scope)) {
        kTokenStore::removeFile(content);
        return rv;
    }
    return SAR_OK;
}

// Writes a whole file: a new name needs createFileRights and takes the given rights; an existing
// file needs its writeRights, keeps its rights and takes the new size.
ULONG kSoftToken::replaceFile(HAPPLICATION happ, const char* name, const BYTE* data, ULONG size, ULONG readRights,
                              ULONG writeRights)
{
    AppScope scope;
    std::string n;
    if (const ULONG rv = fileName(name, n))
        return rv;
    if (size > kTokenRecord::kMaxFileSize)
        return SAR_INDATALENERR;
    if (!data && size)
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = enterApp(happ, kLocked | kIndex, scope))
        return rv;
    const auto it = findFile(scope.index, n);
    const bool fresh = it == scope.index.files.end();
    if (const ULONG rv = loginState(*scope.app, fresh ? scope.index.createFileRights : it->writeRights))
        return rv;
    if (fresh && scope.index.files.size() >= kTokenRecord::kMaxFiles)
        return SAR_NO_ROOM;

    // New bytes under a new id, then the index points at them: a crash leaves the old file
    // or the new one, never a mix; an unreferenced content file is only dead weight.
    const std::string id = kTokenCrypto::randomId();
    if (id.empty())
        return SAR_GENRANDERR;
    const std::string content = scope.dir + "/f-" + id;
    if (!kTokenStore::writeFile(content, std::string(reinterpret_cast<const char*>(data), data ? size : 0)))
        return writeFailure(*scope.device);
    std::string old;
    if (fresh) {
        scope.index.files.push_back({n, id, size, readRights, writeRights});
    } else {
        old = scope.dir + "/f-" + it->id;
        // The entry is edited in scope.index only; nothing changes on disk until saveIndex
        // succeeds.
        it->id = id;
        it->size = size;
    }
    if (const ULONG rv = saveIndex(scope)) {
        kTokenStore::removeFile(content);
        return rv;
    }
    // The old content goes only after the index stops naming it; a failed removal just leaves dead
    // weight.
    if (!old.empty())
        kTokenStore::removeFile(old);
    return SAR_OK;
}

// The entry goes first, then the content: a failed save leaves the file whole, a failed removal
// only an unreferenced content file.
ULONG kSoftToken::deleteFile(HAPPLICATION happ, const char* name)
{
    AppScope scope;
    std::string n;
    if (const ULONG rv = fileName(name, n))
        return rv;
    if (const ULONG rv = enterApp(happ, kLocked | kIndex, scope))
        return rv;
    const auto it = findFile(scope.index, n);
    if (it == scope.index.files.end())
        return SAR_FILE_NOT_EXIST;
    if (const ULONG rv = loginState(*scope.app, it->writeRights))
        return rv;
    // Built before erase, which invalidates it.
    const std::string content = scope.dir + "/f-" + it->id;
    scope.index.files.erase(it);
    if (const ULONG rv = saveIndex(scope))
        return rv;
    kTokenStore::removeFile(content);
    return SAR_OK;
}

// Names in index order as an SKF multi-string; a null list asks for the size.
ULONG kSoftToken::enumFiles(HAPPLICATION happ, LPSTR list, ULONG* size)
{
    AppScope scope;
    if (const ULONG rv = enterApp(happ, kIndex, scope))
        return rv;
    std::vector<std::string> names;
    for (const kTokenFile& f : scope.index.files)
        names.push_back(f.name);
    return putNames(names, list, size);
}

ULONG kSoftToken::getFileInfo(HAPPLICATION happ, const char* name, FILEATTRIBUTE* info)
{
    AppScope scope;
    std::string n;
    if (!info)
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = fileName(name, n))
        return rv;
    if (const ULONG rv = enterApp(happ, kIndex, scope))
        return rv;
    const auto it = findFile(scope.index, n);
    if (it == scope.index.files.end())
        return SAR_FILE_NOT_EXIST;
    // Zeroing the whole struct leaves NULs after the name, which is at most kFileNameMax bytes.
    std::memset(info, 0, sizeof *info);
    std::memcpy(info->FileName, it->name.data(), it->name.size());
    info->FileSize = it->size;
    info->ReadRights = it->readRights;
    info->WriteRights = it->writeRights;
    return SAR_OK;
}

// Reads up to size bytes from offset under the file's readRights, clipped at its end: a 100-byte
// file read at offset 90 for 50 bytes gives 10, at offset 100 gives none, at 101 fails.
ULONG kSoftToken::readFile(HAPPLICATION happ, const char* name, ULONG offset, ULONG size, BYTE* out, ULONG* outLen)
{
    AppScope scope;
    std::string n;
    if (!outLen)
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = fileName(name, n))
        return rv;
    if (const ULONG rv = enterApp(happ, kIndex, scope))
        return rv;
    const auto it = findFile(scope.index, n);
    if (it == scope.index.files.end())
        return SAR_FILE_NOT_EXIST;
    if (const ULONG rv = loginState(*scope.app, it->readRights))
        return rv;
    if (offset > it->size)
        return SAR_INDATALENERR;
    std::string content;
    if (const ULONG rv = load(*scope.device, scope.dir + "/f-" + it->id, content, kTokenRecord::kMaxFileSize))
        return rv;
    // The index's size is the file's size: a content file of another length was damaged.
    if (content.size() != it->size)
        return SAR_READFILEERR;
    const std::size_t count = std::min<std::size_t>(size, it->size - offset);
    return putBytes(content.substr(offset, count), out, outLen);
}

// Overwrites bytes inside an existing file, which never grows: the whole content is read, patched
// and written back under the same id, unlike replaceFile.
ULONG kSoftToken::writeFile(HAPPLICATION happ, const char* name, ULONG offset, const BYTE* data, ULONG size)
{
    AppScope scope;
    std::string n;
    if (const ULONG rv = fileName(name, n))
        return rv;
    if (!data && size)
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = enterApp(happ, kLocked | kIndex, scope))
        return rv;
    const auto it = findFile(scope.index, n);
    if (it == scope.index.files.end())
        return SAR_FILE_NOT_EXIST;
    if (const ULONG rv = loginState(*scope.app, it->writeRights))
        return rv;
    // Summed in 64 bits: in 32, offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 and pass.
    if (std::uint64_t(offset) + size > it->size)
        return SAR_INDATALENERR;
    const std::string path = scope.dir + "/f-" + it->id;
    std::string content;
    if (const ULONG rv = load(*scope.device, path, content, kTokenRecord::kMaxFileSize))
        return rv;
    if (content.size() != it->size)
        return SAR_READFILEERR;
    if (size)
        std::memcpy(&content[offset], data, size);
    return kTokenStore::writeFile(path, content) ? SAR_OK : writeFailure(*scope.device);
}
