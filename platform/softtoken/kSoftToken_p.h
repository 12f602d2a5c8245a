// Folder-private: the open objects behind the software token's handles, and shared helpers.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "kOsslHandles.h"
#include "kSoftToken.h"
#include "kTokenKey.h"

struct kSoftToken::Object
{
    Object(Kind k, Id p) : kind(k), parent(p) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;
    const Kind kind;
    const Id parent;
};

struct kSoftToken::Device : Object
{
    static constexpr Kind kKind = Kind::Device;
    Device() : Object(kKind, 0) {}
    std::string serial;
    std::string instance;
    std::string dir;
    kTokenStore::Identity identity;
    // The device record whose instance was last found to be this one, held open: while its
    // path names it unchanged, the token is still the one connected.
    mutable kTokenStore::Held record;
};

struct kSoftToken::Application : Object
{
    static constexpr Kind kKind = Kind::Application;
    explicit Application(Id device) : Object(kKind, device) {}
    std::string name;
    std::string id;
    bool user = false;
    bool admin = false;
    // The unwrapped data key while a PIN is verified; wiped at logout.
    kSecureBytes dataKey;
    // Private keys opened while the PIN holds, each with the container, usage and sealed bytes
    // it came from: a signature need not unseal and decode its key again, and a record changed
    // on disk does not match. Gone at logout with the data key that opens them.
    struct OpenedKey
    {
        std::string container;
        bool sign = false;
        std::string sealed;
        std::shared_ptr<const kTokenKey> key;
    };
    std::vector<OpenedKey> openedKeys;
    void logout()
    {
        user = admin = false;
        dataKey.wipe();
        openedKeys.clear();
    }
};

struct kSoftToken::Container : Object
{
    static constexpr Kind kKind = Kind::Container;
    explicit Container(Id app) : Object(kKind, app) {}
    std::string name;
    std::string id;
};

struct kSoftToken::SessionKey : Object
{
    static constexpr Kind kKind = Kind::SessionKey;
    explicit SessionKey(Id device) : Object(kKind, device) {}
    ULONG algId = 0;
    kSecureBytes key;
    bool ready = false;
    BLOCKCIPHERPARAM param{};
};

struct kSoftToken::Hash : Object
{
    static constexpr Kind kKind = Kind::Hash;
    explicit Hash(Id device) : Object(kKind, device) {}
    kOssl<EVP_MD_CTX> ctx;
    ULONG algId = 0;
    bool finished = false;
};

struct kSoftToken::AppScope
{
    Application* app = nullptr;
    const Device* device = nullptr;
    std::string dir;
    std::optional<kTokenStore::Lock> lock;
    kTokenIndex index;
};

struct kSoftToken::ContainerScope : AppScope
{
    Container* container = nullptr;
    std::string path;
    kTokenContainer record;
};

namespace kSoftTokenDetail {

// The files of a token folder (layout in kTokenRecord.h), relative to its folder.
constexpr char kDeviceFile[] = "/device";
constexpr char kLockFile[] = "/lock";
constexpr char kIndexFile[] = "/index";
constexpr char kPinsFile[] = "/pins";

// A SKF multi-string: each name NUL-terminated, then one more NUL ("\0\0" when empty). A null
// list asks for the size; a short buffer answers SAR_BUFFER_TOO_SMALL with the size needed.
ULONG putNames(const std::vector<std::string>& names, LPSTR list, ULONG* size);
// Copies bytes out under the same size rules.
ULONG putBytes(const std::string& bytes, BYTE* out, ULONG* len);
// A C text of at most max bytes, NUL excluded; false for null or longer texts.
bool text(const char* p, std::size_t max, std::string& out);

// Additional data that binds a sealed secret to its place.
std::string pinAad(ULONG type);
std::string keyAad(const std::string& containerId, bool sign);

} // namespace kSoftTokenDetail
