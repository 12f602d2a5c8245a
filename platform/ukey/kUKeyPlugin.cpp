// The USB key peer over an SKF library: loading, keys, PINs, files and containers.
#include "kUKeyPlugin.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cstring>

#include "CJsonObject.h"
#include "Host.h"
#include "kBase64.h"
#include "kSettings.h"
#include "kSkfLibrary.h"
#include "kUKeyPlugin_p.h"

using namespace kUKeyDetail;

namespace {

char kName[] = "IUKeyPlugin";
char kDesc[] = "IUKeyPlugin reaches USB keys through a GM/T 0016 (SKF) library";
char kVersion[] = "1.0.0.0";
constexpr int kType = 2;
constexpr char kTokenLibrary[] = "libkSoftToken.so";

struct FreeDelete
{
    void operator()(void* p) const { std::free(p); }
};

// An SKF list read with the size query first; rv is the library's code.
template <typename F>
ULONG readList(F&& call, std::string& out)
{
    ULONG size = 0;
    if (const ULONG rv = call(nullptr, &size))
        return rv;
    if (size == 0 || size > kMaxListSize)
        return size == 0 ? SAR_OK : SAR_INDATALENERR;
    out.assign(size, '\0');
    ULONG got = size;
    if (const ULONG rv = call(&out[0], &got))
        return rv;
    out.resize(got < size ? got : size);
    return SAR_OK;
}

} // namespace

char kUKeyDetail::kNoText[1] = {'\0'};

std::vector<std::string> kUKeyDetail::splitNames(const std::string& list)
{
    std::vector<std::string> names;
    std::size_t at = 0;
    while (at < list.size()) {
        const std::size_t end = list.find('\0', at);
        const std::string name = list.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (name.empty())
            break;
        names.push_back(name);
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return names;
}

kUKeyPlugin::Options::Options() : sm2UserId(kSettings().text("SM2UserId")) {}

kUKeyPlugin::Options kUKeyPlugin::optionsFrom(const kSettings& settings)
{
    Options o;
    // As stored, not as read: the table refuses a relative path, and reading it as empty would
    // load the software token in its place; the library is refused by name instead.
    o.library = settings.stored("SkfLibrary");
    o.sm2UserId = settings.text("SM2UserId");
    o.tokenOptions = settings.tokenOptions();
    return o;
}

kUKeyPlugin::Options kUKeyPlugin::configuredOptions() { return optionsFrom(kSettings::current()); }

kUKeyPlugin::kUKeyPlugin(Host* host, OptionsSource source, QObject* parent)
    : IUKeyPlugin(parent), m_host(host), m_source(std::move(source))
{
}

kUKeyPlugin::~kUKeyPlugin()
{
    if (m_lib)
        for (auto& [handle, entry] : m_keys)
            closeEntry(m_lib.get(), entry);
    m_keys.clear();
}

char* kUKeyPlugin::GetName() { return kName; }
char* kUKeyPlugin::GetDesc() { return kDesc; }
char* kUKeyPlugin::GetVersion() { return kVersion; }
int kUKeyPlugin::Type() { return kType; }
int kUKeyPlugin::GetCapability() { return 0; }

int kUKeyPlugin::Release()
{
    delete this;
    return 0;
}

int kUKeyPlugin::RecycleMemory()
{
    m_held.clear();
    return 0;
}

std::string kUKeyPlugin::libraryPath(const std::string& configured)
{
    if (!configured.empty())
        return configured;
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&kUKeyPlugin::libraryPath), &info) || !info.dli_fname)
        return kTokenLibrary;
    // bin/plugins/libkUKeyPlugin.so -> bin/libkSoftToken.so
    std::string folder = info.dli_fname;
    for (int up = 0; up < 2; ++up) {
        const auto slash = folder.rfind('/');
        folder = slash == std::string::npos ? std::string(".") : folder.substr(0, slash);
    }
    return folder + "/" + kTokenLibrary;
}

kUKeyPlugin::Options kUKeyPlugin::options() const { return m_source ? m_source() : Options(); }

kSkfLibrary* kUKeyPlugin::library() { return m_lib ? m_lib.get() : library(options()); }

kSkfLibrary* kUKeyPlugin::library(const Options& options)
{
    if (!m_lib) {
        // dlopen would look a relative name up in the working folder and the library path.
        if (!options.library.empty() && options.library[0] != '/') {
            report(K_SKF_LIBRARY_NOT_ABSOLUTE);
            return nullptr;
        }
        std::string error;
        m_lib = kSkfLibrary::open(libraryPath(options.library), error);
        if (!m_lib) {
            report(SAR_NOTINITIALIZEERR);
            return nullptr;
        }
        handTokenOptions(m_lib.get(), options);
    }
    return m_lib.get();
}

void kUKeyPlugin::handTokenOptions(kSkfLibrary* lib, const Options& options)
{
    if (!lib->SetOption)
        return;
    for (const auto& [name, value] : options.tokenOptions) {
        std::string n = name;
        std::string v = value;
        // The values come through the table of settings, which reads them within the token's
        // own limits, so the token has no reason to refuse one.
        (void)lib->SetOption(&n[0], &v[0]);
    }
}

bool kUKeyPlugin::report(ULONG code)
{
    if (m_host)
        m_host->SetLastErrorCode(static_cast<int>(code));
    return code == SAR_OK;
}

bool kUKeyPlugin::lookUp(int key, kSkfLibrary*& lib, Key*& entry)
{
    lib = library();
    if (!lib)
        return false;
    const auto it = m_keys.find(key);
    if (it == m_keys.end())
        return report(SAR_INVALIDHANDLEERR);
    entry = &it->second;
    return true;
}

bool kUKeyPlugin::lookUp(int key, ContainerHandle container, kSkfLibrary*& lib, Key*& entry, HCONTAINER& hc)
{
    if (!lookUp(key, lib, entry))
        return false;
    const auto it = entry->containers.find(container);
    if (it == entry->containers.end())
        return report(SAR_INVALIDHANDLEERR);
    hc = it->second;
    return true;
}

void kUKeyPlugin::closeEntry(kSkfLibrary* lib, Key& entry)
{
    if (lib->CloseHandle) {
        for (const auto& [h, session] : entry.sessionKeys)
            lib->CloseHandle(session);
        for (const auto& [h, digest] : entry.digests)
            lib->CloseHandle(digest);
    }
    if (lib->CloseContainer)
        for (const auto& [h, hc] : entry.containers)
            lib->CloseContainer(hc);
    if (entry.app && lib->CloseApplication)
        lib->CloseApplication(entry.app);
    if (entry.dev && lib->DisConnectDev)
        lib->DisConnectDev(entry.dev);
    entry = Key();
}

char* kUKeyPlugin::holdText(const std::string& text)
{
    auto buffer = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(buffer.get(), text.data(), text.size());
    buffer[text.size()] = '\0';
    m_held.push_back(std::move(buffer));
    return m_held.back().get();
}

unsigned char* kUKeyPlugin::holdBytes(const std::string& bytes)
{
    return reinterpret_cast<unsigned char*>(holdText(bytes));
}

char* kUKeyPlugin::emptyText() { return holdText(std::string()); }

char* kUKeyPlugin::holdBase64(const std::string& bytes)
{
    if (bytes.empty())
        return emptyText();
    std::unique_ptr<char, FreeDelete> text(
        Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
    if (!text) {
        report(SAR_MEMORYERR);
        return emptyText();
    }
    return holdText(text.get());
}

bool kUKeyPlugin::decode(const char* text, std::string& out)
{
    QByteArray bytes;
    if (!text || !Base64DecodeStrict(text, bytes))
        return report(SAR_INDATAERR);
    out.assign(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    return true;
}

char* kUKeyPlugin::nameList(ULONG code, const std::string& list)
{
    if (!report(code))
        return emptyText();
    const std::vector<std::string> names = splitNames(list);
    if (names.empty())
        return holdText("[]");
    neb::CJsonObject array;
    for (const std::string& name : names)
        if (!array.AppendString(name)) {
            report(SAR_MEMORYERR);
            return emptyText();
        }
    return holdText(array.ToString());
}

int kUKeyPlugin::GetKeyCount()
{
    return guarded(m_host, 0, [&] {
        // Listing is where a changed token folder shows, as if the keys were plugged anew.
        const Options o = options();
        const bool loaded = m_lib != nullptr;
        kSkfLibrary* lib = library(o);
        if (!lib)
            return 0;
        if (loaded)
            handTokenOptions(lib, o);
        if (!lib->EnumDev)
            return report(SAR_NOTSUPPORTYETERR), 0;
        std::string list;
        if (!report(readList([&](LPSTR buf, ULONG* size) { return lib->EnumDev(TRUE, buf, size); }, list)))
            return 0;
        return static_cast<int>(splitNames(list).size());
    });
}

int kUKeyPlugin::OpenKey(int index)
{
    return guarded(m_host, -1, [&] {
        kSkfLibrary* lib = library();
        if (!lib)
            return -1;
        if (!lib->EnumDev || !lib->ConnectDev || !lib->DisConnectDev || !lib->EnumApplication
            || !lib->OpenApplication)
            return report(SAR_NOTSUPPORTYETERR), -1;
        std::string list;
        if (!report(readList([&](LPSTR buf, ULONG* size) { return lib->EnumDev(TRUE, buf, size); }, list)))
            return -1;
        const std::vector<std::string> devices = splitNames(list);
        if (index < 0 || static_cast<std::size_t>(index) >= devices.size())
            return report(SAR_INVALIDPARAMERR), -1;
        Key entry;
        std::string name = devices[static_cast<std::size_t>(index)];
        if (!report(lib->ConnectDev(&name[0], &entry.dev)))
            return -1;
        std::string apps;
        ULONG rv = readList([&](LPSTR buf, ULONG* size) { return lib->EnumApplication(entry.dev, buf, size); }, apps);
        std::vector<std::string> names = splitNames(apps);
        if (!rv && names.empty())
            rv = SAR_APPLICATION_NOT_EXISTS;
        if (!rv)
            rv = lib->OpenApplication(entry.dev, &names.front()[0], &entry.app);
        if (!report(rv)) {
            closeEntry(lib, entry);
            return -1;
        }
        const int handle = m_nextKey++;
        m_keys[handle] = entry;
        return handle;
    });
}

void kUKeyPlugin::CloseKey(int key)
{
    guarded(m_host, 0, [&] {
        const auto it = m_keys.find(key);
        if (it != m_keys.end() && m_lib)
            closeEntry(m_lib.get(), it->second);
        if (it != m_keys.end())
            m_keys.erase(it);
        return 0;
    });
}

void kUKeyPlugin::ResetKeyLogin(int key)
{
    guarded(m_host, 0, [&] {
        const auto it = m_keys.find(key);
        if (it != m_keys.end() && m_lib && m_lib->ClearSecureState)
            m_lib->ClearSecureState(it->second.app);
        return 0;
    });
}

char* kUKeyPlugin::GetKeySerialNumber(int key)
{
    return guarded<char*>(m_host, kNoText, [&] {
        kSkfLibrary* lib = nullptr;
        Key* entry = nullptr;
        if (!lookUp(key, lib, entry))
            return emptyText();
        if (!lib->GetDevInfo)
            return report(SAR_NOTSUPPORTYETERR), emptyText();
        DEVINFO info{};
        if (!report(lib->GetDevInfo(entry->dev, &info)))
            return emptyText();
        return holdText(std::string(info.SerialNumber, strnlen(info.SerialNumber, sizeof info.SerialNumber)));
    });
}

int kUKeyPlugin::ChangeKeyPin(int key, int pinType, const char* oldPin, const char* newPin)
{
    return guarded(m_host, 0, [&] {
        kSkfLibrary* lib = nullptr;
        Key* entry = nullptr;
        if (!lookUp(key, lib, entry))
            return 0;
        if (!lib->ChangePIN)
            return report(SAR_NOTSUPPORTYETERR), 0;
        if (pinType != 0 && pinType != 1)
            return report(SAR_USER_TYPE_INVALID), 0;
        if (!oldPin || !newPin)
            return report(SAR_INVALIDPARAMERR), 0;
        std::string oldText = oldPin;
        std::string newText = newPin;
        ULONG retries = 0;
        const ULONG rv = lib->ChangePIN(entry->app, pinType == 0 ? USER_TYPE : ADMIN_TYPE, &oldText[0], &newText[0],
                                        &retries);
        wipe(oldText);
        wipe(newText);
        return report(rv) ? 1 : 0;
    });
}

int kUKeyPlugin::VerifyKeyPin(int key, const char* pin, int pinType)
{
    return guarded(m_host, 0, [&] {
        kSkfLibrary* lib = nullptr;
        Key* entry = nullptr;
        if (!lookUp(key, lib, entry))
            return 0;
        if (!lib->VerifyPIN)
            return report(SAR_NOTSUPPORTYETERR), 0;
        if (pinType != 0 && pinType != 1)
            return report(SAR_USER_TYPE_INVALID), 0;
        if (!pin)
            return report(SAR_INVALIDPARAMERR), 0;
        std::string text = pin;
        ULONG retries = 0;
        const ULONG rv = lib->VerifyPIN(entry->app, pinType == 0 ? USER_TYPE : ADMIN_TYPE, &text[0], &retries);
        wipe(text);
        return report(rv) ? 1 : 0;
    });
}

char* kUKeyPlugin::ListKeyFiles(int key)
{
    return guarded<char*>(m_host, kNoText, [&] {
        kSkfLibrary* lib = nullptr;
        Key* entry = nullptr;
        if (!lookUp(key, lib, entry))
            return emptyText();
        if (!lib->EnumFiles)
            return report(SAR_NOTSUPPORTYETERR), emptyText();
        std::string list;
        const ULONG rv = readList([&](LPSTR buf, ULONG* size) { return lib->EnumFiles(entry->app, buf, size); }, list);
        return nameList(rv, list);
    });
}

char* kUKeyPlugin::ListContainers(int key)
{
    return guarded<char*>(m_host, kNoText, [&] {
        kSkfLibrary* lib = nullptr;
        Key* entry = nullptr;
        if (!lookUp(key, lib, entry))
            return emptyText();
        if (!lib->EnumContainer)
            return report(SAR_NOTSUPPORTYETERR), emptyText();
        std::string list;
        const ULONG rv =
            readList([&](LPSTR buf, ULONG* size) { return lib->EnumContainer(entry->app, buf, size); }, list);
        return nameList(rv, list);
    });
}

IUKeyPlugin::ContainerHandle kUKeyPlugin::OpenContainer(int key, const char* name)
{
    return guarded<ContainerHandle>(m_host, -1, [&]() -> ContainerHandle {
        kSkfLibrary* lib = nullptr;
        Key* entry = nullptr;
        if (!lookUp(key, lib, entry))
            return -1;
        if (!lib->OpenContainer)
            return report(SAR_NOTSUPPORTYETERR), -1;
        if (!name)
            return report(SAR_INVALIDPARAMERR), -1;
        std::string text = name;
        HCONTAINER hc = nullptr;
        if (!report(lib->OpenContainer(entry->app, &text[0], &hc)))
            return -1;
        const long handle = m_nextHandle++;
        entry->containers[handle] = hc;
        return handle;
    });
}

void kUKeyPlugin::CloseContainer(int key, ContainerHandle container)
{
    guarded(m_host, 0, [&] {
        const auto it = m_keys.find(key);
        if (it == m_keys.end())
            return 0;
        const auto c = it->second.containers.find(container);
        if (c == it->second.containers.end())
            return 0;
        if (m_lib && m_lib->CloseContainer)
            m_lib->CloseContainer(c->second);
        it->second.containers.erase(c);
        return 0;
    });
}

int kUKeyPlugin::GetContainerKeyType(int key, ContainerHandle container)
{
    return guarded(m_host, 0, [&] {
        kSkfLibrary* lib = nullptr;
        Key* entry = nullptr;
        HCONTAINER hc = nullptr;
        if (!lookUp(key, container, lib, entry, hc))
            return 0;
        if (!lib->GetContainerType)
            return report(SAR_NOTSUPPORTYETERR), 0;
        ULONG type = 0;
        if (!report(lib->GetContainerType(hc, &type)))
            return 0;
        if (type == CONTAINER_RSA || type == CONTAINER_ECC)
            return static_cast<int>(type);
        report(SAR_KEYNOTFOUNTERR);
        return 0;
    });
}

char* kUKeyPlugin::ExportCertificate(int key, ContainerHandle container, int signing)
{
    return guarded<char*>(m_host, kNoText, [&] {
        kSkfLibrary* lib = nullptr;
        Key* entry = nullptr;
        HCONTAINER hc = nullptr;
        if (!lookUp(key, container, lib, entry, hc))
            return emptyText();
        if (!lib->ExportCertificate)
            return report(SAR_NOTSUPPORTYETERR), emptyText();
        const BOOL sign = signing ? TRUE : FALSE;
        std::string der;
        const ULONG rv = readList(
            [&](LPSTR buf, ULONG* size) {
                return lib->ExportCertificate(hc, sign, reinterpret_cast<BYTE*>(buf), size);
            },
            der);
        if (!report(rv))
            return emptyText();
        if (der.empty())
            return report(SAR_CERTNOTFOUNTERR), emptyText();
        return holdBase64(der);
    });
}

unsigned char* kUKeyPlugin::ReadKeyFile(int key, const char* name, int* len)
{
    return guarded<unsigned char*>(m_host, nullptr, [&]() -> unsigned char* {
        if (len)
            *len = 0;
        kSkfLibrary* lib = nullptr;
        Key* entry = nullptr;
        if (!lookUp(key, lib, entry))
            return nullptr;
        if (!lib->GetFileInfo || !lib->ReadFile)
            return report(SAR_NOTSUPPORTYETERR), nullptr;
        if (!name || !len)
            return report(SAR_INVALIDPARAMERR), nullptr;
        std::string text = name;
        FILEATTRIBUTE info{};
        if (!report(lib->GetFileInfo(entry->app, &text[0], &info)))
            return nullptr;
        if (info.FileSize > kMaxFileSize)
            return report(SAR_INDATALENERR), nullptr;
        std::string bytes(info.FileSize, '\0');
        ULONG got = info.FileSize;
        if (info.FileSize > 0
            && !report(lib->ReadFile(entry->app, &text[0], 0, info.FileSize,
                                     reinterpret_cast<BYTE*>(&bytes[0]), &got)))
            return nullptr;
        bytes.resize(got < info.FileSize ? got : info.FileSize);
        report(SAR_OK);
        *len = static_cast<int>(bytes.size());
        return holdBytes(bytes);
    });
}
