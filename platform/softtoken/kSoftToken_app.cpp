// The software token: applications, PINs and the login state.
#include "kSoftToken.h"

#include <algorithm>

#include "kSoftToken_p.h"
#include "kTokenCrypto.h"
#include "kTokenStore.h"

using namespace kSoftTokenDetail;

namespace {

// A PIN being set: create, change and unlock refuse a shorter one. A PIN being checked may
// be as short as the token ever allowed, so PINs set before the rule still open.
constexpr std::size_t kNewPinMin = 6;
constexpr std::size_t kPinMin = 4;
constexpr std::size_t kPinMax = 64;

enum class PinUse { Check, Set };

// A PIN text within the length range of its use; SAR_PIN_LEN_RANGE otherwise.
ULONG pinText(const char* p, PinUse use, std::string& out)
{
    if (!p)
        return SAR_INVALIDPARAMERR;
    if (!text(p, kPinMax, out) || out.size() < (use == PinUse::Set ? kNewPinMin : kPinMin)) {
        out.clear();
        return SAR_PIN_LEN_RANGE;
    }
    return SAR_OK;
}

// Wraps the data key under a key derived from pin by scrypt with a fresh salt.
ULONG wrap(kTokenPin& entry, ULONG type, const std::string& pin, const kSecureBytes& dataKey, std::uint32_t cost)
{
    return kTokenCrypto::wrapDataKey(pin, pinAad(type), cost, dataKey, entry) ? SAR_OK : SAR_FAIL;
}

struct Wipe
{
    std::string& s;
    ~Wipe() { OPENSSL_cleanse(&s[0], s.size()); }
};

} // namespace

ULONG kSoftToken::loginState(const Application& app, ULONG rights) const
{
    if (rights == SECURE_ANYONE_ACCOUNT || ((rights & SECURE_USER_ACCOUNT) && app.user)
        || ((rights & SECURE_ADM_ACCOUNT) && app.admin))
        return SAR_OK;
    return SAR_USER_NOT_LOGGED_IN;
}

bool kSoftToken::loggedIn(DEVHANDLE dev) const
{
    const Id device = reinterpret_cast<Id>(dev);
    return std::any_of(m_objects.begin(), m_objects.end(), [&](const auto& entry) {
        const Object& o = *entry.second;
        return o.kind == Kind::Application && o.parent == device
            && (static_cast<const Application&>(o).user || static_cast<const Application&>(o).admin);
    });
}

ULONG kSoftToken::createApplication(DEVHANDLE dev, const char* name, const char* adminPin, ULONG adminRetries,
                                    const char* userPin, ULONG userRetries, ULONG createFileRights,
                                    HAPPLICATION* app)
{
    Device* device = nullptr;
    std::string appName;
    std::string admin;
    std::string user;
    Wipe wipeAdmin{admin};
    Wipe wipeUser{user};
    if (!app)
        return SAR_INVALIDPARAMERR;
    *app = nullptr;
    if (const ULONG rv = find(dev, device))
        return rv;
    if (!text(name, kTokenRecord::kAppNameMax, appName) || appName.empty())
        return SAR_APPLICATION_NAME_INVALID;
    if (const ULONG rv = pinText(adminPin, PinUse::Set, admin))
        return rv;
    if (const ULONG rv = pinText(userPin, PinUse::Set, user))
        return rv;
    if (adminRetries < 1 || adminRetries > kTokenRecord::kMaxRetries || userRetries < 1
        || userRetries > kTokenRecord::kMaxRetries)
        return SAR_INVALIDPARAMERR;

    kTokenStore::Lock lock(device->dir + kLockFile);
    if (!lock.locked())
        return SAR_DEVICE_REMOVED;
    kTokenDevice record;
    if (const ULONG rv = loadRecord(*device, device->dir + kDeviceFile, record))
        return rv;
    // The first application sets the token's PINs; any further one changes a token that has
    // them, so it needs one verified through this device handle.
    if (!record.apps.empty() && !loggedIn(dev))
        return SAR_USER_NOT_LOGGED_IN;
    if (std::any_of(record.apps.begin(), record.apps.end(), [&](const kTokenNamedId& a) { return a.name == appName; }))
        return SAR_APPLICATION_EXISTS;
    if (record.apps.size() >= kTokenRecord::kMaxApps)
        return SAR_NO_ROOM;

    kSecureBytes dataKey(kTokenCrypto::kKeyLen);
    const std::string appId = kTokenCrypto::randomId();
    if (appId.empty() || !kTokenCrypto::random(dataKey.data(), dataKey.size()))
        return SAR_GENRANDERR;
    kTokenPins pins;
    pins.admin.maxRetries = pins.admin.remaining = adminRetries;
    pins.user.maxRetries = pins.user.remaining = userRetries;
    if (const ULONG rv = wrap(pins.admin, ADMIN_TYPE, admin, dataKey, m_options.pinCost()))
        return rv;
    if (const ULONG rv = wrap(pins.user, USER_TYPE, user, dataKey, m_options.pinCost()))
        return rv;
    kTokenIndex index;
    index.createFileRights = createFileRights;

    // The application's records first, the device record last: until then it does not exist.
    const std::string dir = appDir(*device, appId);
    if (!kTokenStore::makeDirs(dir))
        return writeFailure(*device);
    record.apps.push_back({appName, appId});
    ULONG rv = saveRecord(*device, dir + kIndexFile, index);
    if (!rv)
        rv = saveRecord(*device, dir + kPinsFile, pins);
    if (!rv)
        rv = saveRecord(*device, device->dir + kDeviceFile, record);
    if (rv) {
        kTokenStore::removeTree(dir);
        return rv;
    }
    auto opened = std::make_unique<Application>(reinterpret_cast<Id>(dev));
    opened->name = appName;
    opened->id = appId;
    *app = reinterpret_cast<HAPPLICATION>(add(std::move(opened)));
    return SAR_OK;
}

ULONG kSoftToken::enumApplication(DEVHANDLE dev, LPSTR list, ULONG* size)
{
    Device* device = nullptr;
    if (const ULONG rv = find(dev, device))
        return rv;
    kTokenDevice record;
    if (const ULONG rv = loadRecord(*device, device->dir + kDeviceFile, record))
        return rv;
    std::vector<std::string> names;
    for (const kTokenNamedId& a : record.apps)
        names.push_back(a.name);
    return putNames(names, list, size);
}

ULONG kSoftToken::openApplication(DEVHANDLE dev, const char* name, HAPPLICATION* app)
{
    Device* device = nullptr;
    std::string appName;
    if (!app)
        return SAR_INVALIDPARAMERR;
    *app = nullptr;
    if (const ULONG rv = find(dev, device))
        return rv;
    if (!text(name, kTokenRecord::kAppNameMax, appName))
        return SAR_APPLICATION_NAME_INVALID;
    kTokenDevice record;
    if (const ULONG rv = loadRecord(*device, device->dir + kDeviceFile, record))
        return rv;
    const auto it = std::find_if(record.apps.begin(), record.apps.end(),
                                 [&](const kTokenNamedId& a) { return a.name == appName; });
    if (it == record.apps.end())
        return SAR_APPLICATION_NOT_EXISTS;
    auto opened = std::make_unique<Application>(reinterpret_cast<Id>(dev));
    opened->name = it->name;
    opened->id = it->id;
    *app = reinterpret_cast<HAPPLICATION>(add(std::move(opened)));
    return SAR_OK;
}

ULONG kSoftToken::closeApplication(HAPPLICATION app) { return close(app, Kind::Application, Kind::Application); }

ULONG kSoftToken::checkPin(AppScope& scope, ULONG type, const std::string& pin, kTokenPins& pins,
                           kSecureBytes& dataKey, ULONG* retries, bool upgrade)
{
    const std::string path = scope.dir + kPinsFile;
    if (const ULONG rv = loadRecord(*scope.device, path, pins))
        return rv;
    kTokenPin& entry = type == ADMIN_TYPE ? pins.admin : pins.user;
    if (retries)
        *retries = entry.remaining;
    if (entry.remaining == 0)
        return SAR_PIN_LOCKED;
    // The try is counted on disk before the PIN is looked at, so neither a crash nor a full
    // disk gives a free guess.
    --entry.remaining;
    if (const ULONG rv = saveRecord(*scope.device, path, pins))
        return rv;
    // A wrong PIN, a damaged entry and a key that is not the application's all fail here
    // alike and cost the try: the answer tells a guesser nothing but "not this PIN".
    if (kTokenCrypto::unwrapDataKey(pin, pinAad(type), entry, dataKey)) {
        entry.remaining = entry.maxRetries;
        if (retries)
            *retries = entry.remaining;
        // A PIN set before scrypt moves to it now that the PIN is at hand, so a copy of the
        // folder taken from here on costs a guesser scrypt's price. Should that fail, the PIN
        // stays as it was.
        if (upgrade && entry.kdf != kTokenPin::Kdf::Scrypt) {
            kTokenPin moved = entry;
            if (wrap(moved, type, pin, dataKey, m_options.pinCost()) == SAR_OK)
                entry = std::move(moved);
        }
        // A failed reset leaves one try fewer, never one more.
        (void)saveRecord(*scope.device, path, pins);
        return SAR_OK;
    }
    dataKey.wipe();
    if (retries)
        *retries = entry.remaining;
    return entry.remaining == 0 ? SAR_PIN_LOCKED : SAR_PIN_INCORRECT;
}

ULONG kSoftToken::verifyPin(HAPPLICATION happ, ULONG type, const char* pin, ULONG* retries)
{
    AppScope scope;
    std::string p;
    Wipe wipe{p};
    if (const ULONG rv = enterApp(happ, kPlain, scope))
        return rv;
    if (type != ADMIN_TYPE && type != USER_TYPE)
        return SAR_USER_TYPE_INVALID;
    if (const ULONG rv = pinText(pin, PinUse::Check, p))
        return rv;
    if (const ULONG rv = enterApp(happ, kLocked, scope))
        return rv;
    kTokenPins pins;
    kSecureBytes dataKey;
    const ULONG rv = checkPin(scope, type, p, pins, dataKey, retries, true);
    if (rv) {
        scope.app->logout();
        return rv;
    }
    (type == ADMIN_TYPE ? scope.app->admin : scope.app->user) = true;
    scope.app->dataKey = std::move(dataKey);
    return SAR_OK;
}

ULONG kSoftToken::changePin(HAPPLICATION happ, ULONG type, const char* oldPin, const char* newPin, ULONG* retries)
{
    AppScope scope;
    std::string oldText;
    std::string newText;
    Wipe wipeOld{oldText};
    Wipe wipeNew{newText};
    if (const ULONG rv = enterApp(happ, kPlain, scope))
        return rv;
    if (type != ADMIN_TYPE && type != USER_TYPE)
        return SAR_USER_TYPE_INVALID;
    if (const ULONG rv = pinText(oldPin, PinUse::Check, oldText))
        return rv;
    if (const ULONG rv = pinText(newPin, PinUse::Set, newText))
        return rv;
    if (const ULONG rv = enterApp(happ, kLocked, scope))
        return rv;
    kTokenPins pins;
    kSecureBytes dataKey;
    if (const ULONG rv = checkPin(scope, type, oldText, pins, dataKey, retries, false))
        return rv;
    // Only the wrapping changes: the data key, and so every sealed private key, stays.
    kTokenPin& entry = type == ADMIN_TYPE ? pins.admin : pins.user;
    if (const ULONG rv = wrap(entry, type, newText, dataKey, m_options.pinCost()))
        return rv;
    entry.remaining = entry.maxRetries;
    return saveRecord(*scope.device, scope.dir + kPinsFile, pins);
}

ULONG kSoftToken::unblockPin(HAPPLICATION happ, const char* adminPin, const char* newUserPin, ULONG* retries)
{
    AppScope scope;
    std::string admin;
    std::string user;
    Wipe wipeAdmin{admin};
    Wipe wipeUser{user};
    if (const ULONG rv = enterApp(happ, kPlain, scope))
        return rv;
    if (const ULONG rv = pinText(adminPin, PinUse::Check, admin))
        return rv;
    if (const ULONG rv = pinText(newUserPin, PinUse::Set, user))
        return rv;
    if (const ULONG rv = enterApp(happ, kLocked, scope))
        return rv;
    kTokenPins pins;
    kSecureBytes dataKey;
    if (const ULONG rv = checkPin(scope, ADMIN_TYPE, admin, pins, dataKey, retries, false))
        return rv;
    if (const ULONG rv = wrap(pins.user, USER_TYPE, user, dataKey, m_options.pinCost()))
        return rv;
    pins.user.remaining = pins.user.maxRetries;
    return saveRecord(*scope.device, scope.dir + kPinsFile, pins);
}

ULONG kSoftToken::getPinInfo(HAPPLICATION happ, ULONG type, ULONG* maxRetries, ULONG* remaining, BOOL* defaultPin)
{
    AppScope scope;
    if (!maxRetries || !remaining || !defaultPin)
        return SAR_INVALIDPARAMERR;
    if (const ULONG rv = enterApp(happ, kPlain, scope))
        return rv;
    if (type != ADMIN_TYPE && type != USER_TYPE)
        return SAR_USER_TYPE_INVALID;
    kTokenPins pins;
    if (const ULONG rv = loadRecord(*scope.device, scope.dir + kPinsFile, pins))
        return rv;
    const kTokenPin& entry = type == ADMIN_TYPE ? pins.admin : pins.user;
    *maxRetries = entry.maxRetries;
    *remaining = entry.remaining;
    *defaultPin = FALSE;
    return SAR_OK;
}

ULONG kSoftToken::clearSecureState(HAPPLICATION happ)
{
    Application* app = nullptr;
    if (const ULONG rv = find(happ, app))
        return rv;
    app->logout();
    return SAR_OK;
}
