// The utility peer as the Host sees it: identity, loading, registration, buffer ownership.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <set>
#include <string>

#include "IUtilityPlugin.h"
#include "kGmEngine.h"
#include "kRuntime.h"
#include "kSettings.h"
#include "kTestHost.h"
#include "kUtilityPlugin.h"

namespace {

using EntryFn = unsigned int (*)(Host*);

// The loadable library, opened once for the process (unloading Qt code is not worth it).
void* pluginLibrary()
{
    static void* handle = dlopen(KSEAL_PLUGIN_DIR "/libkUtilityPlugin.so", RTLD_NOW | RTLD_LOCAL);
    return handle;
}

} // namespace

TEST(kUtilityPlugin, AnswersAsIUtilityPlugin)
{
    kUtilityPlugin util;
    EXPECT_STREQ(util.GetName(), "IUtilityPlugin");
    EXPECT_NE(std::string(util.GetDesc()), "");
    EXPECT_NE(std::string(util.GetVersion()), "");
    EXPECT_EQ(util.GetCapability(), 0);

    kTestHost host;
    host.install();
    host.add(&util);
    EXPECT_EQ(kRuntime::utility(), static_cast<IUtilityPlugin*>(&util));
}

TEST(kUtilityPlugin, LibraryRegistersOnceAndUnregisters)
{
    void* lib = pluginLibrary();
    ASSERT_NE(lib, nullptr) << dlerror();
    auto load = reinterpret_cast<EntryFn>(dlsym(lib, "LoadPlugin"));
    auto unload = reinterpret_cast<EntryFn>(dlsym(lib, "UnloadPlugin"));
    ASSERT_NE(load, nullptr);
    ASSERT_NE(unload, nullptr);

    kTestHost host;
    EXPECT_EQ(unload(&host), 0u);
    EXPECT_EQ(host.unregistered, 0);
    EXPECT_EQ(load(&host), 0u);
    EXPECT_EQ(load(&host), 0u);
    EXPECT_EQ(host.registered, 1);

    IPlugin* found = nullptr;
    ASSERT_EQ(host.QueryPlugin("IUtilityPlugin", &found), 0);
    auto* util = dynamic_cast<IUtilityPlugin*>(found);
    ASSERT_NE(util, nullptr);
    const unsigned char bytes[] = {'f', 'o', 'o'};
    ASSERT_NE(util->base64Encode(bytes, 3), nullptr);
    EXPECT_STREQ(util->base64Encode(bytes, 3), "Zm9v");

    EXPECT_EQ(unload(&host), 0u);
    EXPECT_EQ(host.unregistered, 1);
    found = nullptr;
    EXPECT_NE(host.QueryPlugin("IUtilityPlugin", &found), 0);
    EXPECT_EQ(unload(&host), 0u);
    EXPECT_EQ(host.unregistered, 1);
    EXPECT_EQ(load(nullptr), 1u);
}

TEST(kUtilityPlugin, HoldsResultsUntilReleased)
{
    kUtilityPlugin util;
    const unsigned char data[40] = {1, 2, 3};
    const unsigned char key[16] = {9};
    int len = 0;
    const char* text = util.base64Encode(data, 40);
    const unsigned char* sealed = util.symEncrypt(key, 16, data, 40, &len);
    const unsigned char* contentKey = util.generateContentKey();
    ASSERT_TRUE(text && sealed && contentKey);
    EXPECT_EQ(util.heldBuffers(), 3u);
    // Earlier results stay valid while later ones are made.
    for (int i = 0; i < 100; ++i)
        ASSERT_NE(util.base64Encode(data, 40), nullptr);
    EXPECT_EQ(std::string(text), std::string(util.base64Encode(data, 40)));
    util.releaseBuffers();
    EXPECT_EQ(util.heldBuffers(), 0u);
    ASSERT_NE(util.base64Encode(data, 1), nullptr);
    EXPECT_EQ(util.RecycleMemory(), 0);
    EXPECT_EQ(util.heldBuffers(), 0u);
    // Whatever is still held when the peer goes is freed with it (the leak checker sees to it).
    ASSERT_NE(util.generateContentKey(), nullptr);
}

TEST(kUtilityPlugin, ContentKeysAreFreshSixteenBytes)
{
    kUtilityPlugin util;
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const unsigned char* k = util.generateContentKey();
        ASSERT_NE(k, nullptr);
        seen.insert(std::string(reinterpret_cast<const char*>(k), 16));
    }
    EXPECT_EQ(seen.size(), 64u);
}

// The peer reads CryptoEngine through the settings table and, made with its options, puts this
// library's SM2 and SM4 on that engine; a refused text reads as empty, ours. While
// KSEAL_CRYPTO_ENGINE fixes the engine, nothing moves it.
TEST(kUtilityPlugin, OptionsPutTheLibraryOnTheSettingsEngine)
{
    const kGmEngine start = kGmEngineChoice::current();
    const struct
    {
        const char* text;
        const char* read;
        kGmEngine engine;
    } cases[] = {
        {"OpenSSL", "openssl", kGmEngine::OpenSsl},
        {"", "", kGmEngine::Ours},
        {"gm", "", kGmEngine::Ours},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const kUtilityPlugin::Options o = kUtilityPlugin::optionsFrom(kSettings::of({{"CryptoEngine", c.text}}));
        EXPECT_EQ(o.cryptoEngine, c.read);
        kGmEngineChoice::set(c.engine == kGmEngine::Ours ? kGmEngine::OpenSsl : kGmEngine::Ours);
        const kUtilityPlugin util(o);
        EXPECT_EQ(kGmEngineChoice::current(), kGmEngineChoice::forced() ? start : c.engine);
    }
    kGmEngineChoice::set(start);
}
