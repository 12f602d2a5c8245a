// One seal-server answer through the client's endpoint handling: the first byte picks the
// operation (low bits) and whether the rest arrives sealed with the transport key (high bit).
// Any answer must end in one of the documented codes, with every response record given back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "kModuleTexts.h"
#include "kRuntime.h"
#include "kSealServerClient.h"
#include "kSignSubjectObject.h"
#include "kCodes.h"
#include "kTestPeers.h"
#include "kTestHost.h"
#include "kUtilityPlugin.h"

namespace {

// Answers every request with the body it was given, as HTTP 200.
class kReplayNet : public kNullNetPeer
{
public:
    std::string body;
    int live = 0;

    NetResponse* HttpRequest(const char*, const char*, const char*, int, const char*) override
    {
        ++live;
        m_record = {200, body.empty() ? nullptr : &body[0], static_cast<int>(body.size())};
        return &m_record;
    }
    void FreeResponse(NetResponse* response) override
    {
        if (response == &m_record)
            --live;
    }

private:
    NetResponse m_record{};
};

// A seal-server account named "demo" whose password has been given (as VerifyPin does), so that
// signing asks the server and reads its answer.
class kFuzzSubject : public kSignSubjectObject
{
public:
    kFuzzSubject() : kSignSubjectObject(-1, 2, 2)
    {
        m_strSubjectId = "demo";
        setPassword("pass");
    }
};

struct World
{
    kTestHost host;
    kUtilityPlugin utility;
    kReplayNet net;
};

World* g_world = nullptr;

// The platform type may be any decimal of at most nine digits; every other operation answers
// one of the client's codes.
bool documented(int operation, int code)
{
    if (operation == 0)
        return code >= 0;
    return code == K_OK || code == 1 || code == K_FALSE || code == K_SERVER_ERROR || code == K_NO_CERT;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_world = new World;
    g_world->host.add(&g_world->utility);
    g_world->host.add(&g_world->net);
    g_world->host.install();
    kRuntime::preparePeerPlugins();
    kModuleTexts::serverAddress() = "http://127.0.0.1:1";
    return kRuntime::netPlugin() == &g_world->net && kRuntime::transportKey().size() == 16 ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    const std::string plain(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string body = plain;
    if (data[0] & 0x80) {
        IUtilityPlugin* utility = kRuntime::utility();
        const QByteArray key = kRuntime::transportKey();
        int length = 0;
        const unsigned char* sealed =
            utility->symEncrypt(reinterpret_cast<const unsigned char*>(key.constData()), 16,
                                reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()),
                                &length);
        body = sealed ? std::string(reinterpret_cast<const char*>(sealed), static_cast<size_t>(length)) : std::string();
        utility->releaseBuffers();
    }
    g_world->net.body = body;

    kFuzzSubject subject;
    int code = 0;
    std::string text;
    kSignResult* result = nullptr;
    const int operation = (data[0] & 0x7F) % 9;
    switch (operation) {
    case 0: code = kSignSubjectObject::GetPlatformType(); break;
    case 1: code = subject.GetUserInfoFromSealSvr(); break;
    case 2: code = subject.LoadSealsFromSealSvr("demo", 1); break;
    case 3: code = subject.GetCertsFromSealSvr("demo"); break;
    case 4: code = subject.SureUKeyIdFromSealSvr(text, "K1", "AAAA"); break;
    case 5:
        // The certificate answer first, so that a signature can be wrapped.
        code = subject.GetCertsFromSealSvr("demo");
        code = subject.SignRawDataFromSealSvr(nullptr, "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=", "", result);
        break;
    case 6: code = kSealServerClient::GetSealRenewalUrl(text); break;
    case 7: code = kSealServerClient::TestSealSvr("http://127.0.0.1:1"); break;
    default: code = kSealServerClient::VerifyCert("AAAA", "", true, &text); break;
    }
    const bool leaked = g_world->net.live != 0;
    const bool resultWithoutSuccess = result != nullptr && code != K_OK;
    delete result;
    if (!documented(operation, code) || leaked || resultWithoutSuccess)
        std::abort();
    return 0;
}
