// The subject manager facade: trace lines, failure answers, custom fields, registry keys.
#include <functional>
#include <string>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <gtest/gtest.h>

#include "kModuleTexts.h"
#include "kRuntime.h"
#include "kSubjectManager.h"
#include "kTestHost.h"

namespace {

char* mutableText(std::string& s) { return s.data(); }

// Lets the tests put entries in the registry without the subject classes.
class kTestableManager : public kSubjectManager
{
public:
    using kSubjectManager::AppendEntry;
};

// StartOnly: a listing whose configuration does not read stops after its start line.
enum class Trace { StartEnd, LowerStartEnd, StartOnly, None };

struct Op
{
    const char* name;      // trace name after "kSubjectManager::"
    const char* file;      // source file that writes the lines
    Trace trace;
    // Calls the operation; returns its char* answer, or "" for non-text results.
    std::function<std::string(kSubjectManager&)> call;
    // True for an operation that is not built yet: its JSON answer must report failure.
    bool failureEnvelope;
};

std::string str(const char* p) { return p ? p : "<null>"; }

const std::vector<Op>& operations()
{
    static std::string a = "subject-1", b = "es-1", c = "x";
    static const char* kMain = "kSubjectManager.cpp";
    static const char* kParse = "kSubjectManager_parse.cpp";
    static const char* kOnSubject = "kSubjectManager_subject.cpp";
    static const char* kSign = "kSubjectManager_sign.cpp";
    static const char* kCrypt = "kSubjectManager_crypt.cpp";
    using M = kSubjectManager;
    static const std::vector<Op> ops = {
        {"GetSubjectList", kMain, Trace::StartOnly, [](M& m) { return str(m.GetSubjectList(1)); }, true},
        {"GetSubjectListV2", kMain, Trace::StartOnly,
         [](M& m) { return str(m.GetSubjectListV2(2, mutableText(a), 1)); }, true},
        {"IsHardUKey", kOnSubject, Trace::StartEnd, [](M& m) { return str(m.IsHardUKey(mutableText(a))); }, true},
        {"GetCertList", kOnSubject, Trace::StartEnd, [](M& m) { return str(m.GetCertList(mutableText(a), 0)); }, true},
        {"GetSealList", kOnSubject, Trace::StartEnd, [](M& m) { return str(m.GetSealList(mutableText(a), 0)); }, true},
        {"GetSeal", kOnSubject, Trace::StartEnd, [](M& m) { return str(m.GetSeal(mutableText(a), mutableText(b))); }, true},
        {"SignData", kSign, Trace::StartEnd,
         [](M& m) {
             return str(m.SignData(mutableText(a), mutableText(b), mutableText(c), mutableText(c), 3, mutableText(c),
                                   mutableText(c)));
         },
         true},
        {"VerifySignData", kSign, Trace::StartEnd,
         [](M& m) {
             return str(m.VerifySignData(mutableText(c), 1, mutableText(c), mutableText(c), mutableText(c)));
         },
         true},
        {"CheckCertStatus", kSign, Trace::StartEnd,
         // The checks report every result, failures included, as "ret" of a success answer.
         [](M& m) { return str(m.CheckCertStatus(mutableText(a), mutableText(c), mutableText(c))); }, false},
        {"CheckCertStatusV2", kSign, Trace::StartEnd,
         [](M& m) { return str(m.CheckCertStatusV2(mutableText(c), mutableText(c), 1)); }, false},
        {"CheckSealStatus", kSign, Trace::StartEnd,
         [](M& m) { return str(m.CheckSealStatus(mutableText(a), mutableText(b), mutableText(c))); }, true},
        {"CheckSealStatusV2", kSign, Trace::StartEnd,
         [](M& m) { return str(m.CheckSealStatusV2(mutableText(c), mutableText(c), 0)); }, false},
        {"CancelSign", kSign, Trace::StartEnd,
         [](M& m) { return str(m.CancelSign(mutableText(a), mutableText(b), mutableText(c), mutableText(c))); }, true},
        {"GetTimeStamp", kSign, Trace::StartEnd, [](M& m) { return str(m.GetTimeStamp(mutableText(a))); }, true},
        // An unknown subject's PIN goes to the seal server; the answer is a success envelope.
        {"VerifyPin", kOnSubject, Trace::StartEnd, [](M& m) { return str(m.VerifyPin(mutableText(a), mutableText(c))); },
         false},
        {"UpdatePin", kOnSubject, Trace::StartEnd,
         [](M& m) { return str(m.UpdatePin(mutableText(a), mutableText(c), mutableText(c), 1)); }, true},
        {"SaveStampLog", kOnSubject, Trace::StartEnd,
         [](M& m) {
             return str(m.SaveStampLog(mutableText(a), mutableText(b), mutableText(c), mutableText(c), mutableText(c)));
         },
         true},
        {"EncryptData", kCrypt, Trace::StartEnd,
         [](M& m) { return str(m.EncryptData(mutableText(c), mutableText(c), mutableText(c), mutableText(c))); }, true},
        {"DecryptData", kCrypt, Trace::StartEnd, [](M& m) { return str(m.DecryptData(mutableText(c), mutableText(c))); },
         true},
        {"EncryptFileW", kCrypt, Trace::StartEnd,
         [](M& m) {
             EXPECT_NE(m.EncryptFile(mutableText(c), mutableText(c), mutableText(c), mutableText(c), mutableText(c)), 0);
             return std::string();
         },
         false},
        {"DecryptFileW", kCrypt, Trace::StartEnd,
         [](M& m) {
             EXPECT_NE(m.DecryptFile(mutableText(c), mutableText(c), mutableText(c)), 0);
             return std::string();
         },
         false},
        {"GetSealValidateRemainDays", kOnSubject, Trace::StartEnd,
         [](M& m) { return str(m.GetSealValidateRemainDays(mutableText(a), mutableText(b))); }, true},
        {"BuildSeal", kSign, Trace::StartEnd,
         [](M& m) {
             return str(m.BuildSeal(mutableText(a), mutableText(c), 1, mutableText(c), mutableText(c), 10, 10,
                                    mutableText(c), 365));
         },
         true},
        {"ParseSignature", kParse, Trace::StartEnd, [](M& m) { return str(m.ParseSignature(mutableText(c), true)); },
         false},
        {"ParseSeal", kParse, Trace::None, [](M& m) { return str(m.ParseSeal(mutableText(c), mutableText(c))); }, false},
        {"ParseCert", kParse, Trace::None, [](M& m) { return str(m.ParseCert(mutableText(c), mutableText(c))); }, false},
        {"SetCustomField", kMain, Trace::None,
         [](M& m) {
             EXPECT_EQ(m.SetCustomField(mutableText(a), mutableText(b)), 0);
             return std::string();
         },
         false},
        {"GetCustomField", kMain, Trace::None, [](M& m) { return str(m.GetCustomField(mutableText(a))); }, false},
        {"Find", kMain, Trace::StartEnd,
         [](M& m) {
             EXPECT_EQ(m.Find("subject-1"), nullptr);
             return std::string();
         },
         false},
        {"FindByOrgID", kMain, Trace::StartEnd,
         [](M& m) {
             EXPECT_EQ(m.FindByOrgID("key"), nullptr);
             return std::string();
         },
         false},
        {"FindOrgSubjectID", kMain, Trace::StartEnd,
         [](M& m) {
             EXPECT_TRUE(m.FindOrgSubjectID("b", {"a", "b"}));
             return std::string();
         },
         false},
        {"ClearSubject", kMain, Trace::StartEnd,
         [](M& m) {
             m.ClearSubject({"a"});
             return std::string();
         },
         false},
        {"ClearSubjectV2", kMain, Trace::StartEnd,
         [](M& m) {
             m.ClearSubjectV2({"a"}, 1);
             return std::string();
         },
         false},
    };
    return ops;
}

TEST(kSubjectManagerTrace, EachLoggedCallWritesOneStartThenOneEnd)
{
    static const QRegularExpression shape(QStringLiteral("^\\[([^:\\]]+):kSubjectManager::(\\w+):(\\d+)\\] (\\w+)$"));
    kTestHost host;
    host.install();
    kSubjectManager manager;
    for (const Op& op : operations()) {
        SCOPED_TRACE(op.name);
        host.log.clear();
        op.call(manager);
        // Lines of the layers below (look-ups, certificate and seal parsers) are theirs to check.
        const QStringList own = host.log.filter(QStringLiteral(":kSubjectManager::%1:").arg(op.name));
        if (op.trace == Trace::None) {
            EXPECT_TRUE(own.isEmpty()) << own.join('\n').toStdString();
            continue;
        }
        if (op.trace == Trace::StartOnly) {
            ASSERT_EQ(own.size(), 1) << own.join('\n').toStdString();
            EXPECT_TRUE(own[0].endsWith("] start")) << own[0].toStdString();
            continue;
        }
        ASSERT_EQ(own.size(), 2) << own.join('\n').toStdString();
        const bool lower = op.trace == Trace::LowerStartEnd;
        const char* words[] = {lower ? "start" : "Start", lower ? "end" : "End"};
        int lines[2] = {};
        for (int i = 0; i < 2; ++i) {
            const QRegularExpressionMatch m = shape.match(own[i]);
            ASSERT_TRUE(m.hasMatch()) << own[i].toStdString();
            EXPECT_EQ(m.captured(1).toStdString(), op.file);
            EXPECT_EQ(m.captured(2).toStdString(), op.name);
            EXPECT_EQ(m.captured(4).toStdString(), words[i]);
            lines[i] = m.captured(3).toInt();
        }
        // A scope guard closes at the line that opened it unless a path names its own end.
        EXPECT_LE(lines[0], lines[1]);
        // Whatever the layers below write falls between the operation's own two lines.
        EXPECT_EQ(host.log.first(), own.first());
        EXPECT_EQ(host.log.last(), own.last());
    }
}

TEST(kSubjectManagerTrace, WithoutHostAnswersTheSameAndWritesNothing)
{
    std::vector<std::string> withHost;
    {
        kTestHost host;
        host.install();
        kSubjectManager manager;
        for (const Op& op : operations())
            withHost.push_back(op.call(manager));
    }
    ASSERT_EQ(kRuntime::host(), nullptr);
    kTestHost bystander;
    kSubjectManager manager;
    for (size_t i = 0; i < operations().size(); ++i) {
        SCOPED_TRACE(operations()[i].name);
        EXPECT_EQ(operations()[i].call(manager), withHost[i]);
    }
    EXPECT_TRUE(bystander.log.isEmpty());
}

TEST(kSubjectManagerAnswers, UnbuiltOperationsNeverClaimSuccess)
{
    kSubjectManager manager;
    for (const Op& op : operations()) {
        if (!op.failureEnvelope)
            continue;
        SCOPED_TRACE(op.name);
        const std::string answer = op.call(manager);
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(answer), &error);
        ASSERT_EQ(error.error, QJsonParseError::NoError) << answer;
        const QJsonObject o = doc.object();
        EXPECT_NE(o.value("code").toInt(0), 0) << answer;
        EXPECT_FALSE(o.value("msg").toString().isEmpty()) << answer;
        EXPECT_FALSE(o.contains("data")) << answer;
    }
}

TEST(kSubjectManagerAnswers, VerifySignDataIsUnsupportedForAnyInput)
{
    kSubjectManager manager;
    std::string x = "anything";
    EXPECT_STREQ(manager.VerifySignData(x.data(), 3, x.data(), x.data(), x.data()), "{\"code\":1,\"msg\":\"unsupport.\"}");
    EXPECT_STREQ(manager.VerifySignData(nullptr, -1, nullptr, nullptr, nullptr), "{\"code\":1,\"msg\":\"unsupport.\"}");
}

TEST(kSubjectManagerAnswers, FileOperationsWithoutArgumentsAnswerTheirCodes)
{
    kSubjectManager manager;
    // File operations answer their own codes for missing arguments, never success.
    EXPECT_EQ(manager.EncryptFile(nullptr, nullptr, nullptr, nullptr, nullptr), 0x2b2);
    EXPECT_EQ(manager.DecryptFile(nullptr, nullptr, nullptr), 0x50);
}

class CustomFields : public ::testing::Test
{
protected:
    void TearDown() override
    {
        kModuleTexts::appKey().clear();
        kModuleTexts::softType().clear();
    }
    int set(const char* name, const char* value)
    {
        std::string n = name, v = value;
        return manager.SetCustomField(n.data(), v.data());
    }
    std::string get(const char* name)
    {
        std::string n = name;
        return manager.GetCustomField(n.data());
    }
    kSubjectManager manager;
};

TEST_F(CustomFields, UnsetNameReadsEmpty)
{
    EXPECT_EQ(get("Never"), "");
    EXPECT_STREQ(manager.GetCustomField(nullptr), "");
}

TEST_F(CustomFields, SetReplacesAndMatchesExactly)
{
    EXPECT_EQ(set("Theme", "dark"), 0);
    EXPECT_EQ(set("theme", "light"), 0);
    EXPECT_EQ(set("Theme", "blue"), 0);
    EXPECT_EQ(get("Theme"), "blue");
    EXPECT_EQ(get("theme"), "light");
    EXPECT_EQ(get("Theme "), "");
}

TEST_F(CustomFields, ValuePointerSurvivesOtherFieldsBeingAdded)
{
    ASSERT_EQ(set("First", "kept"), 0);
    std::string name = "First";
    const char* first = manager.GetCustomField(name.data());
    for (int i = 0; i < 200; ++i)
        set(("Field" + std::to_string(i)).c_str(), "v");
    EXPECT_STREQ(first, "kept");
    EXPECT_EQ(manager.GetCustomField(name.data()), first);
}

TEST_F(CustomFields, NullArgumentsReadAsEmptyTexts)
{
    EXPECT_EQ(manager.SetCustomField(nullptr, nullptr), 0);
    EXPECT_EQ(get(""), "");
    std::string n = "Name";
    EXPECT_EQ(manager.SetCustomField(n.data(), nullptr), 0);
    EXPECT_EQ(get("Name"), "");
}

TEST_F(CustomFields, AppKeyAndSoftTypeBecomeProcessWide)
{
    set("AppKey", "app-123");
    set("SoftType", "7");
    set("appkey", "ignored");
    set("Other", "x");
    EXPECT_EQ(kModuleTexts::appKey(), "app-123");
    EXPECT_EQ(kModuleTexts::softType(), "7");
    EXPECT_EQ(get("AppKey"), "app-123");
    set("AppKey", "");
    EXPECT_EQ(kModuleTexts::appKey(), "");
}

TEST(kSubjectManagerRegistry, ClearingKeepsOrderAndListTypes)
{
    kTestableManager manager;
    manager.AppendEntry("a", nullptr, -1);
    manager.AppendEntry("b", nullptr, 1);
    manager.AppendEntry("c", nullptr, 2);
    manager.AppendEntry("d", nullptr, 1);
    auto keys = [&] {
        std::string k;
        for (const auto& e : manager.Entries())
            k += e->key;
        return k;
    };
    EXPECT_EQ(manager.FindByOrgID("c"), manager.Entries()[2].get());
    EXPECT_EQ(manager.FindByOrgID("C"), nullptr);

    manager.ClearSubjectV2({"d"}, 1); // drops b only: other list types survive
    EXPECT_EQ(keys(), "acd");
    manager.ClearSubject({"d", "a", "zz"});
    EXPECT_EQ(keys(), "ad");
    manager.ClearSubject();
    EXPECT_EQ(keys(), "");
}

TEST(kSubjectManagerRegistry, FindOrgSubjectIdComparesWholeKeys)
{
    kSubjectManager manager;
    EXPECT_TRUE(manager.FindOrgSubjectID("SN01", {"SN00", "SN01"}));
    EXPECT_FALSE(manager.FindOrgSubjectID("SN0", {"SN00", "SN01"}));
    EXPECT_FALSE(manager.FindOrgSubjectID("", {}));
    EXPECT_TRUE(manager.FindOrgSubjectID(std::string("a\0b", 3), {std::string("a\0b", 3)}));
    EXPECT_FALSE(manager.FindOrgSubjectID(std::string("a\0b", 3), {"a"}));
}

} // namespace
