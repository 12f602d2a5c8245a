// The software token: handles, devices, records and the token extensions.
#include "kSoftToken.h"

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <utility>

#include "kSoftToken_p.h"
#include "kTokenCrypto.h"

using namespace kSoftTokenDetail;

namespace {

constexpr ULONG kMaxRandom = 1u << 20;

} // namespace

ULONG kSoftTokenDetail::putNames(const std::vector<std::string>& names, LPSTR list, ULONG* size)
{
    if (!size)
        return SAR_INVALIDPARAMERR;
    std::string all;
    for (const std::string& n : names) {
        all += n;
        all.push_back('\0');
    }
    all.push_back('\0');
    if (names.empty())
        all.push_back('\0');
    const ULONG needed = static_cast<ULONG>(all.size());
    if (!list) {
        *size = needed;
        return SAR_OK;
    }
    if (*size < needed) {
        *size = needed;
        return SAR_BUFFER_TOO_SMALL;
    }
    std::memcpy(list, all.data(), all.size());
    *size = needed;
    return SAR_OK;
}

ULONG kSoftTokenDetail::putBytes(const std::string& bytes, BYTE* out, ULONG* len)
{
    if (!len)
        return SAR_INVALIDPARAMERR;
    const ULONG needed = static_cast<ULONG>(bytes.size());
    if (!out) {
        *len = needed;
        return SAR_OK;
    }
    if (*len < needed) {
        *len = needed;
        return SAR_BUFFER_TOO_SMALL;
    }
    if (needed)
        std::memcpy(out, bytes.data(), needed);
    *len = needed;
    return SAR_OK;
}

bool kSoftTokenDetail::text(const char* p, std::size_t max, std::string& out)
{
    if (!p)
        return false;
    const std::size_t n = strnlen(p, max + 1);
    if (n > max)
        return false;
    out.assign(p, n);
    return true;
}

std::string kSoftTokenDetail::pinAad(ULONG type)
{
    return std::string("kseal token pin ") + (type == ADMIN_TYPE ? "admin" : "user");
}

std::string kSoftTokenDetail::keyAad(const std::string& containerId, bool sign)
{
    return "kseal token key " + containerId + (sign ? " sign" : " enc");
}

kSoftToken& kSoftToken::instance()
{
    static kSoftToken token;
    return token;
}

kSoftToken::kSoftToken() = default;
kSoftToken::~kSoftToken() = default;

kSoftToken::Id kSoftToken::add(std::unique_ptr<Object> object)
{
    const Id id = m_next++;
    m_objects[id] = std::move(object);
    return id;
}

void kSoftToken::remove(Id id)
{
    std::vector<Id> children;
    for (const auto& [child, object] : m_objects)
        if (object->parent == id)
            children.push_back(child);
    for (Id child : children)
        remove(child);
    m_objects.erase(id);
}

template <typename T>
ULONG kSoftToken::find(HANDLE handle, T*& out)
{
    out = nullptr;
    const auto it = m_objects.find(reinterpret_cast<Id>(handle));
    if (it == m_objects.end() || it->second->kind != T::kKind)
        return SAR_INVALIDHANDLEERR;
    const Device* device = nullptr;
    if (const ULONG rv = deviceOf(*it->second, device))
        return rv;
    out = static_cast<T*>(it->second.get());
    return SAR_OK;
}

template ULONG kSoftToken::find(HANDLE, Device*&);
template ULONG kSoftToken::find(HANDLE, Application*&);
template ULONG kSoftToken::find(HANDLE, Container*&);
template ULONG kSoftToken::find(HANDLE, SessionKey*&);
template ULONG kSoftToken::find(HANDLE, Hash*&);

const kSoftToken::Device* kSoftToken::owner(const Object& object) const
{
    const Object* o = &object;
    while (o->kind != Kind::Device) {
        const auto it = m_objects.find(o->parent);
        if (it == m_objects.end())
            return nullptr;
        o = it->second.get();
    }
    return static_cast<const Device*>(o);
}

ULONG kSoftToken::deviceOf(const Object& object, const Device*& device)
{
    device = owner(object);
    return device ? present(*device) : SAR_INVALIDHANDLEERR;
}

ULONG kSoftToken::present(const Device& device) const
{
    kTokenStore::Identity now;
    if (!kTokenStore::identity(device.dir, now) || !(now == device.identity))
        return SAR_DEVICE_REMOVED;
    // Every operation asks; reading and decoding the record each time would cost more than a
    // signature, and the held record stands for its bytes until the path names another file.
    const std::string path = device.dir + kDeviceFile;
    if (device.record.unchanged(path))
        return SAR_OK;
    device.record.release();
    kTokenStore::Held held;
    std::string bytes;
    kTokenDevice record;
    if (held.open(path, kTokenRecord::kMaxRecordSize, bytes) != kTokenStore::Read::Ok
        || !kTokenRecord::decode(bytes, record))
        return kTokenStore::identity(device.dir, now) ? SAR_READFILEERR : SAR_DEVICE_REMOVED;
    if (record.instance != device.instance)
        return SAR_DEVICE_REMOVED;
    device.record = std::move(held);
    return SAR_OK;
}

ULONG kSoftToken::load(const Device& device, const std::string& path, std::string& bytes, std::size_t max)
{
    return answer(device, kTokenStore::readFile(path, max, bytes));
}

ULONG kSoftToken::answer(const Device& device, kTokenStore::Read read) const
{
    switch (read) {
    case kTokenStore::Read::Ok:
        return SAR_OK;
    case kTokenStore::Read::Missing:
        // A record that vanished with its folder means the key was pulled.
        return present(device) == SAR_DEVICE_REMOVED ? SAR_DEVICE_REMOVED : SAR_READFILEERR;
    default:
        return SAR_READFILEERR;
    }
}

ULONG kSoftToken::loadKept(const Device& device, const std::string& path, std::string& bytes)
{
    // A few records are in use at a time; each kept one holds a file open.
    constexpr std::size_t kMaxKept = 8;
    auto it = std::find_if(m_keptRecords.begin(), m_keptRecords.end(),
                           [&](const KeptRecord& k) { return k.path == path; });
    if (it != m_keptRecords.end() && it->file.unchanged(path)) {
        bytes = it->bytes;
        return SAR_OK;
    }
    if (it != m_keptRecords.end())
        m_keptRecords.erase(it);
    kTokenStore::Held file;
    if (const ULONG rv = answer(device, file.open(path, kTokenRecord::kMaxRecordSize, bytes)))
        return rv;
    if (m_keptRecords.size() >= kMaxKept)
        m_keptRecords.erase(m_keptRecords.begin());
    m_keptRecords.push_back({path, std::move(file), bytes});
    return SAR_OK;
}

template <typename Record>
ULONG kSoftToken::loadRecord(const Device& device, const std::string& path, Record& out)
{
    std::string bytes;
    constexpr bool kept = std::is_same_v<Record, kTokenContainer> || std::is_same_v<Record, kTokenIndex>;
    if (const ULONG rv = kept ? loadKept(device, path, bytes) : load(device, path, bytes, kTokenRecord::kMaxRecordSize))
        return rv;
    return kTokenRecord::decode(bytes, out) ? SAR_OK : SAR_READFILEERR;
}

template <typename Record>
ULONG kSoftToken::saveRecord(const Device& device, const std::string& path, const Record& record)
{
    const std::string bytes = kTokenRecord::encode(record);
    if (bytes.empty())
        return SAR_INDATAERR;
    if (kTokenStore::writeFile(path, bytes))
        return SAR_OK;
    return present(device) == SAR_DEVICE_REMOVED ? SAR_DEVICE_REMOVED : SAR_WRITEFILEERR;
}

template ULONG kSoftToken::loadRecord(const Device&, const std::string&, kTokenDevice&);
template ULONG kSoftToken::loadRecord(const Device&, const std::string&, kTokenIndex&);
template ULONG kSoftToken::loadRecord(const Device&, const std::string&, kTokenPins&);
template ULONG kSoftToken::loadRecord(const Device&, const std::string&, kTokenContainer&);
template ULONG kSoftToken::saveRecord(const Device&, const std::string&, const kTokenDevice&);
template ULONG kSoftToken::saveRecord(const Device&, const std::string&, const kTokenIndex&);
template ULONG kSoftToken::saveRecord(const Device&, const std::string&, const kTokenPins&);
template ULONG kSoftToken::saveRecord(const Device&, const std::string&, const kTokenContainer&);

std::string kSoftToken::appDir(const Device& device, const std::string& appId)
{
    return device.dir + "/a-" + appId;
}

ULONG kSoftToken::writeFailure(const Device& device) const
{
    return present(device) == SAR_DEVICE_REMOVED ? SAR_DEVICE_REMOVED : SAR_WRITEFILEERR;
}

ULONG kSoftToken::enterApp(HAPPLICATION handle, int need, AppScope& scope)
{
    // find() has checked that the token is still there.
    if (const ULONG rv = find(handle, scope.app))
        return rv;
    scope.device = owner(*scope.app);
    scope.dir = appDir(*scope.device, scope.app->id);
    if (need & kLocked) {
        scope.lock.emplace(scope.device->dir + kLockFile);
        if (!scope.lock->locked())
            return SAR_DEVICE_REMOVED;
    }
    return need & kIndex ? loadRecord(*scope.device, scope.dir + kIndexFile, scope.index) : SAR_OK;
}

ULONG kSoftToken::enterContainer(HCONTAINER handle, int need, ContainerScope& scope)
{
    if (const ULONG rv = find(handle, scope.container))
        return rv;
    const Id app = scope.container->parent;
    if (const ULONG rv = enterApp(reinterpret_cast<HAPPLICATION>(app), need, scope))
        return rv;
    scope.path = scope.dir + "/c-" + scope.container->id;
    return loadRecord(*scope.device, scope.path, scope.record);
}

ULONG kSoftToken::saveIndex(const AppScope& scope)
{
    return saveRecord(*scope.device, scope.dir + kIndexFile, scope.index);
}

ULONG kSoftToken::enumDev(LPSTR list, ULONG* size)
{
    std::vector<std::string> names;
    for (const std::string& name : kTokenStore::listDirs(m_options.root()))
        if (kTokenRecord::validSerial(name))
            names.push_back(name);
    return putNames(names, list, size);
}

ULONG kSoftToken::connectDev(const char* name, DEVHANDLE* dev)
{
    std::string serial;
    if (!dev || !text(name, kTokenRecord::kSerialMax, serial))
        return SAR_INVALIDPARAMERR;
    *dev = nullptr;
    if (!kTokenRecord::validSerial(serial))
        return SAR_INVALIDPARAMERR;
    auto device = std::make_unique<Device>();
    device->serial = serial;
    device->dir = m_options.root() + "/" + serial;
    if (!kTokenStore::identity(device->dir, device->identity))
        return SAR_DEVICE_REMOVED;
    std::string bytes;
    kTokenDevice record;
    if (kTokenStore::readFile(device->dir + kDeviceFile, kTokenRecord::kMaxRecordSize, bytes) != kTokenStore::Read::Ok
        || !kTokenRecord::decode(bytes, record) || record.serial != serial)
        return SAR_READFILEERR;
    device->instance = record.instance;
    *dev = reinterpret_cast<DEVHANDLE>(add(std::move(device)));
    return SAR_OK;
}

ULONG kSoftToken::close(HANDLE handle, Kind kind, Kind other)
{
    const auto it = m_objects.find(reinterpret_cast<Id>(handle));
    if (it == m_objects.end() || (it->second->kind != kind && it->second->kind != other))
        return SAR_INVALIDHANDLEERR;
    remove(it->first);
    return SAR_OK;
}

ULONG kSoftToken::disconnectDev(DEVHANDLE dev) { return close(dev, Kind::Device, Kind::Device); }

ULONG kSoftToken::getDevState(const char* name, ULONG* state)
{
    std::string serial;
    if (!state || !text(name, kTokenRecord::kSerialMax, serial))
        return SAR_INVALIDPARAMERR;
    kTokenStore::Identity id;
    *state = kTokenRecord::validSerial(serial) && kTokenStore::identity(m_options.root() + "/" + serial, id)
        ? DEV_PRESENT_STATE : DEV_ABSENT_STATE;
    return SAR_OK;
}

ULONG kSoftToken::setLabel(DEVHANDLE dev, const char* label)
{
    Device* device = nullptr;
    std::string text_;
    if (const ULONG rv = find(dev, device))
        return rv;
    if (!text(label, kTokenRecord::kLabelMax, text_))
        return SAR_INVALIDPARAMERR;
    if (!loggedIn(dev))
        return SAR_USER_NOT_LOGGED_IN;
    kTokenStore::Lock lock(device->dir + kLockFile);
    if (!lock.locked())
        return SAR_DEVICE_REMOVED;
    kTokenDevice record;
    if (const ULONG rv = loadRecord(*device, device->dir + kDeviceFile, record))
        return rv;
    record.label = text_;
    return saveRecord(*device, device->dir + kDeviceFile, record);
}

ULONG kSoftToken::getDevInfo(DEVHANDLE dev, DEVINFO* info)
{
    Device* device = nullptr;
    if (!info)
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = find(dev, device))
        return rv;
    kTokenDevice record;
    if (const ULONG rv = loadRecord(*device, device->dir + kDeviceFile, record))
        return rv;
    std::memset(info, 0, sizeof *info);
    info->Version = {1, 0};
    std::strncpy(info->Manufacturer, "kSealSign", sizeof info->Manufacturer - 1);
    std::strncpy(info->Issuer, "kSealSign software token", sizeof info->Issuer - 1);
    std::memcpy(info->Label, record.label.data(), record.label.size());
    std::memcpy(info->SerialNumber, record.serial.data(), record.serial.size());
    info->HWVersion = {1, 0};
    info->FirmwareVersion = {1, 0};
    info->AlgSymCap = SGD_SM4_ECB | SGD_SM4_CBC;
    info->AlgAsymCap = SGD_RSA | SGD_SM2_1 | SGD_SM2_3;
    info->AlgHashCap = SGD_SM3 | SGD_SHA1 | SGD_SHA256;
    info->TotalSpace = info->FreeSpace = 0xFFFFFFFFu;
    info->MaxECCBufferSize = 1024;
    info->MaxBufferSize = kTokenRecord::kMaxFileSize;
    return SAR_OK;
}

ULONG kSoftToken::genRandom(DEVHANDLE dev, BYTE* out, ULONG len)
{
    Device* device = nullptr;
    if (const ULONG rv = find(dev, device))
        return rv;
    if ((!out && len) || len > kMaxRandom)
        return SAR_INVALIDPARAMERR;
    return kTokenCrypto::random(out, len) ? SAR_OK : SAR_GENRANDERR;
}

ULONG kSoftToken::createToken(const char* serial, const char* label)
{
    std::string s;
    std::string l;
    if (!text(serial, kTokenRecord::kSerialMax, s) || !kTokenRecord::validSerial(s)
        || !text(label ? label : "", kTokenRecord::kLabelMax, l))
        return SAR_INVALIDPARAMERR;
    const std::string root = m_options.root();
    kTokenStore::Identity id;
    if (kTokenStore::identity(root + "/" + s, id))
        return SAR_FILE_ALREADY_EXIST;
    kTokenDevice record;
    record.serial = s;
    record.label = l;
    record.instance = kTokenCrypto::randomId();
    const std::string bytes = kTokenRecord::encode(record);
    if (record.instance.empty() || bytes.empty())
        return SAR_GENRANDERR;
    // Made complete under a hidden name, then renamed: a half-made token is never listed.
    const std::string temp = root + "/.new-" + record.instance;
    if (!kTokenStore::makeDirs(temp))
        return SAR_WRITEFILEERR;
    const bool written = kTokenStore::writeFile(temp + kDeviceFile, bytes)
        && kTokenStore::writeFile(temp + kLockFile, std::string());
    if (!written || !kTokenStore::renameNoReplace(temp, root + "/" + s)) {
        kTokenStore::removeTree(temp);
        return written && kTokenStore::identity(root + "/" + s, id) ? SAR_FILE_ALREADY_EXIST : SAR_WRITEFILEERR;
    }
    return SAR_OK;
}

ULONG kSoftToken::removeToken(const char* serial)
{
    std::string s;
    if (!text(serial, kTokenRecord::kSerialMax, s) || !kTokenRecord::validSerial(s))
        return SAR_INVALIDPARAMERR;
    const std::string dir = m_options.root() + "/" + s;
    kTokenStore::Identity id;
    if (!kTokenStore::identity(dir, id))
        return SAR_DEVICE_REMOVED;
    // Renamed away first, so no reader sees a half-removed token.
    const std::string gone = m_options.root() + "/.gone-" + kTokenCrypto::randomId();
    const std::string victim = kTokenStore::renameNoReplace(dir, gone) ? gone : dir;
    return kTokenStore::removeTree(victim) ? SAR_OK : SAR_WRITEFILEERR;
}

ULONG kSoftToken::tokenRoot(LPSTR path, ULONG* size)
{
    if (!size)
        return SAR_INVALIDPARAMERR;
    const std::string root = m_options.root() + std::string(1, '\0');
    return putBytes(root, reinterpret_cast<BYTE*>(path), size);
}

ULONG kSoftToken::closeHandle(HANDLE handle) { return close(handle, Kind::SessionKey, Kind::Hash); }
