// The exported entry functions, driven through the real plug-in library as a Host loads it.
#include <dlfcn.h>

#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "ISealSignPlugin.h"
#include "kTestHost.h"
#include "kTestPeers.h"

namespace {

using EntryFunction = unsigned (*)(Host*);
using VersionFunction = int (*)(char*, unsigned*);

// The library stays open for the whole process; every test leaves it unloaded.
class PluginEntry : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // RTLD_NOW resolves every symbol of the library here, so an unresolved one fails at this
        // point rather than in a later call. RTLD_LOCAL keeps its symbols out of the global
        // lookup. An ASSERT that fails here only returns from this function.
        s_handle = dlopen(KSEAL_PLUGIN_DIR "/libkSealSignPlugin.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(s_handle, nullptr) << dlerror();
        // dlsym gives null for a symbol the library does not export. The pointer stays null and
        // SetUp then fails each test instead of letting it call through null.
        s_load = reinterpret_cast<EntryFunction>(dlsym(s_handle, "LoadPlugin"));
        s_unload = reinterpret_cast<EntryFunction>(dlsym(s_handle, "UnloadPlugin"));
        s_version = reinterpret_cast<VersionFunction>(dlsym(s_handle, "kGetVersion"));
    }

    void SetUp() override
    {
        ASSERT_NE(s_load, nullptr);
        ASSERT_NE(s_unload, nullptr);
        ASSERT_NE(s_version, nullptr);
    }

    // The plug-in as the Host sees it after LoadPlugin.
    static ISealSignPlugin* registered(kTestHost& host)
    {
        // The plug-in is looked up by name in the Host's own registry, not taken from the library.
        // After an unload, or if the registered object is not an ISealSignPlugin, the cast yields
        // null, which the tests use to see that registration is gone.
        IPlugin* p = nullptr;
        host.QueryPlugin("ISealSignPlugin", &p);
        return dynamic_cast<ISealSignPlugin*>(p);
    }

    static void* s_handle;
    static EntryFunction s_load;
    static EntryFunction s_unload;
    static VersionFunction s_version;
};

void* PluginEntry::s_handle = nullptr;
EntryFunction PluginEntry::s_load = nullptr;
EntryFunction PluginEntry::s_unload = nullptr;
VersionFunction PluginEntry::s_version = nullptr;

TEST_F(PluginEntry, VersionSizesAndResults)
{
    // Nine characters plus the terminator, so a capacity of 10 fits exactly and 9 leaves no room
    // for the terminator.
    constexpr char kText[] = "V10.0.0.4";
    struct Case
    {
        const char* name;
        bool buffer;
        bool lengthPointer;
        unsigned capacity;
        int result;
        bool copied;
    } cases[] = {
        {"size query", false, true, 0, 0, false},
        {"size query ignores the capacity", false, true, 100, 0, false},
        {"exact fit with terminator", true, true, 10, 0, true},
        {"large buffer", true, true, 32, 0, true},
        {"no room for the terminator", true, true, 9, -1, false},
        {"tiny buffer", true, true, 1, -1, false},
        {"zero capacity", true, true, 0, -1, false},
        {"buffer without length pointer", true, false, 0, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buffer[48];
        // Untouched bytes keep 'x', so any write beyond the given capacity shows up in the check
        // below.
        std::memset(buffer, 'x', sizeof buffer);
        unsigned length = c.capacity;
        const int result = s_version(c.buffer ? buffer : nullptr, c.lengthPointer ? &length : nullptr);
        EXPECT_EQ(result, c.result);
        if (c.lengthPointer) {
            // Whenever a length pointer is given, the text length comes back through it, even when
            // the copy fails.
            EXPECT_EQ(length, 9u);
        }
        // Only the first capacity bytes may change. On success they hold the text, then zeros; on
        // failure all of them are zero. For example, capacity 32 gives bytes 0–8 text, 9–31 '\0'
        // and 32–47 'x'. Capacity 9 gives bytes 0–8 '\0' and the rest 'x'. Without a length
        // pointer nothing may be touched.
        const unsigned touched = c.buffer && c.lengthPointer ? c.capacity : 0;
        for (unsigned i = 0; i < sizeof buffer; ++i) {
            const char expected = i >= touched ? 'x' : c.copied && i < 9 ? kText[i] : '\0';
            ASSERT_EQ(buffer[i], expected) << "byte " << i;
        }
    }
    // With nowhere to copy and nowhere to report, the call is still not an error.
    EXPECT_EQ(s_version(nullptr, nullptr), 0);
}

TEST_F(PluginEntry, LoadTwiceRegistersOnceAndOnlyReplacesTheHost)
{
    kTestHost first;
    // GetLastErrorCode answers through whichever Host the library last stored, so 11 here and 22
    // after the second load show which Host is in use.
    first.lastError = 11;
    EXPECT_EQ(s_load(&first), 0u);
    ISealSignPlugin* plugin = registered(first);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->GetLastErrorCode(), 11);

    kTestHost second;
    second.lastError = 22;
    EXPECT_EQ(s_load(&second), 0u);
    EXPECT_EQ(first.registered, 1);
    EXPECT_EQ(second.registered, 0);
    EXPECT_EQ(registered(first), plugin);
    EXPECT_EQ(plugin->GetLastErrorCode(), 22);

    // Unload goes to the Host the plug-in was registered with, and only that one records an
    // unregistration.
    EXPECT_EQ(s_unload(&first), 0u);
    EXPECT_EQ(first.unregistered, 1);
    EXPECT_EQ(registered(first), nullptr);
    // Unloaded: a second unload does nothing.
    EXPECT_EQ(s_unload(&first), 0u);
    EXPECT_EQ(first.unregistered, 1);
}

// A net peer that counts the requests it is asked to send.
class kCountingNetPeer : public kNullNetPeer
{
public:
    NetResponse* HttpRequest(const char*, const char*, const char*, int, const char*) override
    {
        // Returning no response makes TestSealSvr report failure (1); only the count of requests
        // matters here.
        ++requests;
        return nullptr;
    }
    int requests = 0;
};

// The module may stay mapped after its Host unloads it; a later Host's calls must reach that
// Host's peers, never the first one's, which are gone.
TEST_F(PluginEntry, PeersOfAnUnloadingHostAreForgotten)
{
    std::string url = "http://127.0.0.1:1";
    {
        // first and firstNet are destroyed at the end of this scope, after the unload, so a later
        // call that still reached them would touch freed objects.
        kTestHost first;
        auto firstNet = std::make_unique<kCountingNetPeer>();
        first.add(firstNet.get());
        ASSERT_EQ(s_load(&first), 0u);
        ISealSignPlugin* plugin = registered(first);
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(plugin->TestSealSvr(url.data()), 1);
        EXPECT_EQ(firstNet->requests, 1);
        EXPECT_EQ(s_unload(&first), 0u);
    }
    kTestHost second;
    kCountingNetPeer secondNet;
    second.add(&secondNet);
    ASSERT_EQ(s_load(&second), 0u);
    ISealSignPlugin* plugin = registered(second);
    ASSERT_NE(plugin, nullptr);
    EXPECT_EQ(plugin->TestSealSvr(url.data()), 1);
    EXPECT_EQ(secondNet.requests, 1);
    EXPECT_EQ(s_unload(&second), 0u);
}

TEST_F(PluginEntry, UnloadBeforeLoadCallsNothingOnTheHost)
{
    kTestHost host;
    EXPECT_EQ(s_unload(&host), 0u);
    // An unload with nothing loaded must neither register, unregister nor query the Host.
    EXPECT_EQ(host.registered + host.unregistered + host.queries, 0);
    EXPECT_TRUE(host.log.isEmpty());
    EXPECT_EQ(s_unload(nullptr), 0u);
}

TEST_F(PluginEntry, WithoutHostTheErrorAnswersAreEmpty)
{
    kTestHost host;
    host.lastError = 7;
    ASSERT_EQ(s_load(&host), 0u);
    ISealSignPlugin* plugin = registered(host);
    ASSERT_NE(plugin, nullptr);

    // A null Host replaces the stored one; the loaded object stays.
    EXPECT_EQ(s_load(nullptr), 0u);
    // With the stored Host replaced by null, the error answers fall back to 0 and an empty string.
    EXPECT_EQ(plugin->GetLastErrorCode(), 0);
    EXPECT_STREQ(plugin->GetErrorString(408), "");

    EXPECT_EQ(s_unload(&host), 0u);
    EXPECT_EQ(host.unregistered, 1);
}

TEST_F(PluginEntry, ErrorStringsAndOfflineFlag)
{
    kTestHost host;
    ASSERT_EQ(s_load(&host), 0u);
    ISealSignPlugin* plugin = registered(host);
    ASSERT_NE(plugin, nullptr);
    // 409 is the seal server's own text, empty before any request failed; others are the Host's.
    EXPECT_STREQ(plugin->GetErrorString(409), "");
    EXPECT_STREQ(plugin->GetErrorString(408), "test host error 408");
    const int offline = plugin->IsOfflineWork();
    // The value depends on settings, so only its range is checked.
    EXPECT_TRUE(offline == 0 || offline == 1) << offline;
    EXPECT_EQ(s_unload(&host), 0u);
}

TEST_F(PluginEntry, IdentityAndMetaObject)
{
    kTestHost host;
    ASSERT_EQ(s_load(&host), 0u);
    ISealSignPlugin* plugin = registered(host);
    ASSERT_NE(plugin, nullptr);
    EXPECT_STREQ(plugin->GetName(), "ISealSignPlugin");
    EXPECT_STREQ(plugin->GetDesc(), "ISealSignPlugin contains the seal and signature tools");
    EXPECT_STREQ(plugin->GetVersion(), "1.0.0.2");
    EXPECT_EQ(plugin->Type(), 3);
    EXPECT_EQ(plugin->RecycleMemory(), 0);
    EXPECT_EQ(plugin->GetCapability(), 0);

    EXPECT_STREQ(plugin->metaObject()->className(), "kSealSignPlugin");
    EXPECT_NE(plugin->qt_metacast("kSealSignPlugin"), nullptr);
    EXPECT_NE(plugin->qt_metacast("IPlugin"), nullptr);
    // The cast by name succeeds for kSealSignPlugin and IPlugin but not for ISealSignPlugin, which
    // the meta-object does not list.
    EXPECT_EQ(plugin->qt_metacast("ISealSignPlugin"), nullptr);
    // Subtracting the offset counts only methods declared by kSealSignPlugin's own meta-object,
    // not inherited ones.
    EXPECT_EQ(plugin->metaObject()->methodCount() - plugin->metaObject()->methodOffset(), 44);

    char* name = nullptr;
    // This succeeds only if GetName is reachable through the meta-object system; DirectConnection
    // calls it on this thread.
    ASSERT_TRUE(QMetaObject::invokeMethod(plugin, "GetName", Qt::DirectConnection, Q_RETURN_ARG(char*, name)));
    EXPECT_STREQ(name, "ISealSignPlugin");
    EXPECT_EQ(s_unload(&host), 0u);
}

TEST_F(PluginEntry, HostThatReleasesThePluginItselfLeavesUnloadHarmless)
{
    kTestHost host;
    ASSERT_EQ(s_load(&host), 0u);
    ISealSignPlugin* plugin = registered(host);
    ASSERT_NE(plugin, nullptr);
    // The Host both unregisters and releases the plug-in itself. The library's unload must then
    // neither unregister it again nor release it twice.
    host.UnregisterPlugin(plugin);
    EXPECT_EQ(plugin->Release(), 0);
    EXPECT_EQ(s_unload(&host), 0u);
    EXPECT_EQ(host.unregistered, 1); // only the Host's own call above
    // And the library loads afresh.
    kTestHost again;
    EXPECT_EQ(s_load(&again), 0u);
    EXPECT_EQ(again.registered, 1);
    EXPECT_EQ(s_unload(&again), 0u);
}

TEST_F(PluginEntry, NullHostCreatesNothing)
{
    // A null Host before any load creates nothing, so the load that follows still registers
    // exactly once.
    EXPECT_EQ(s_load(nullptr), 0u);
    kTestHost host;
    EXPECT_EQ(s_load(&host), 0u);
    EXPECT_EQ(host.registered, 1);
    EXPECT_EQ(s_unload(&host), 0u);
}

} // namespace
