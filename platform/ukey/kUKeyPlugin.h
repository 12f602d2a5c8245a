// The USB key peer over a GM/T 0016 (SKF) library, found by the Host as "IUKeyPlugin".
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "IUKeyPlugin.h"
#include "skf.h"

class Host;
class kSettings;
class kSkfLibrary;

// The SKF library is the one the options name, by an absolute path (anything else fails with
// K_SKF_LIBRARY_NOT_ABSOLUTE, nothing loaded); empty means the project's software token,
// libkSoftToken.so in the folder above this plug-in's own (bin/ beside bin/plugins/). It is
// loaded on first use and kept; while it does not load, every operation fails with
// SAR_NOTINITIALIZEERR, and an operation whose SKF function the library lacks fails with
// SAR_NOTSUPPORTYETERR. A library that exports KST_SetOption (the software token) is handed
// the token options when it loads and at every GetKeyCount(). Result conventions are those of
// IUKeyPlugin.h.
//
// A key handle stands for one connected device and its first application; container,
// session key and digest handles belong to their key and are closed with it. One caller at
// a time: no locks.
class kUKeyPlugin : public IUKeyPlugin
{
    Q_OBJECT
public:
    struct Options
    {
        // The SM2 user ID of the table of settings' fallback.
        Options();
        std::string library;   // SKF library, absolute; empty: the software token beside the plug-in
        std::string sm2UserId; // the ID of SM3(Z || data) in Sm2SignEx mode 1
        // Name and value pairs for KST_SetOption; an empty value asks for the token's default.
        std::vector<std::pair<std::string, std::string>> tokenOptions;
    };
    // Options from the settings SkfLibrary, SM2UserId and the token's options.
    static Options optionsFrom(const kSettings& settings);
    // optionsFrom() on the configuration file: what the loadable peer is created with.
    static Options configuredOptions();
    using OptionsSource = std::function<Options()>;

    // host receives the last error codes; it is borrowed and may be null. source is asked when
    // the library loads, at every GetKeyCount() and at every signature of mode 1; without a
    // source the default Options apply.
    kUKeyPlugin(Host* host, OptionsSource source, QObject* parent = nullptr);
    // Closes every key still open, then unloads the library.
    ~kUKeyPlugin() override;

    char* GetName() override;
    char* GetDesc() override;
    char* GetVersion() override;
    int Type() override;
    int Release() override;
    int GetCapability() override;

    int RecycleMemory() override;
    int GetKeyCount() override;
    int OpenKey(int index) override;
    void CloseKey(int key) override;
    void ResetKeyLogin(int key) override;
    char* GetKeySerialNumber(int key) override;
    int ChangeKeyPin(int key, int pinType, const char* oldPin, const char* newPin) override;
    int VerifyKeyPin(int key, const char* pin, int pinType) override;
    char* ListKeyFiles(int key) override;
    char* ListContainers(int key) override;
    ContainerHandle OpenContainer(int key, const char* name) override;
    void CloseContainer(int key, ContainerHandle container) override;
    int GetContainerKeyType(int key, ContainerHandle container) override;
    char* ExportCertificate(int key, ContainerHandle container, int signing) override;
    char* RsaSignDigestInfo(int key, ContainerHandle container, const char* digestInfoB64) override;
    char* Sm2Sign(int key, ContainerHandle container, const char* data) override;
    long ImportSessionKey(int key, ContainerHandle container, int algId, const unsigned char* wrapped,
                          int wrappedLen, int flags) override;
    bool DecryptInit(int key, long sessionKey, const unsigned char* params) override;
    int KeyDecrypt(int key, long sessionKey, const unsigned char* data, int len, unsigned char* out,
                   int* outLen) override;
    char* Sm2SignEx(int key, ContainerHandle container, const char* data, int mode) override;
    long DigestInit(int key, int algId, int flags, const char* userId) override;
    char* Digest(int key, long digestContext, const char* data) override;
    unsigned char* ReadKeyFile(int key, const char* name, int* len) override;

    // configured, or the software token beside this plug-in when it is empty.
    static std::string libraryPath(const std::string& configured);
    // Texts and buffers handed out since the last RecycleMemory().
    std::size_t heldBuffers() const { return m_held.size(); }

private:
    struct Key
    {
        DEVHANDLE dev = nullptr;
        HAPPLICATION app = nullptr;
        std::map<long, HCONTAINER> containers;
        std::map<long, HANDLE> sessionKeys;
        std::map<long, HANDLE> digests;
    };

    Options options() const;
    // The library, loading it when needed (from the options given, else the source's); null
    // (and the last error set) when it does not load.
    kSkfLibrary* library();
    kSkfLibrary* library(const Options& options);
    // KST_SetOption of every token option, when the library has it.
    void handTokenOptions(kSkfLibrary* lib, const Options& options);
    // The key, the library and (when asked) the container behind the handles; false with the
    // last error set otherwise.
    bool lookUp(int key, kSkfLibrary*& lib, Key*& entry);
    bool lookUp(int key, ContainerHandle container, kSkfLibrary*& lib, Key*& entry, HCONTAINER& hc);
    void closeEntry(kSkfLibrary* lib, Key& entry);
    // ok with code 0, else the code; answers ok.
    bool report(ULONG code);
    // A JSON array of the names in an SKF name list.
    char* nameList(ULONG code, const std::string& list);
    char* holdText(const std::string& text);
    unsigned char* holdBytes(const std::string& bytes);
    char* holdBase64(const std::string& bytes);
    char* emptyText();
    // The bytes of a Base64 data text; false (last error SAR_INDATAERR) when it does not decode.
    bool decode(const char* text, std::string& out);
    char* signSm2(int key, ContainerHandle container, const char* data, int mode, bool blob);

    Host* m_host;
    OptionsSource m_source;
    std::unique_ptr<kSkfLibrary> m_lib;
    std::map<int, Key> m_keys;
    int m_nextKey = 1;
    long m_nextHandle = 1;
    std::vector<std::unique_ptr<char[]>> m_held;
};
