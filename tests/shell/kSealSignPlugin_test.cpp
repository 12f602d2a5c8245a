// The 44 methods of the plug-in object, called virtually, by name and by meta-call index.
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaMethod>
#include <QStringList>
#include <gtest/gtest.h>

#include "kModuleTexts.h"
#include "kRuntime.h"
#include "kConfigFile.h"
#include "kSealSignPlugin.h"
#include "kSubjectManager.h"
#include "kTestConfig.h"
#include "kTestHost.h"
#include "kTestPeers.h"

namespace {

using Answer = std::variant<std::string, int>;

// Number of methods the plug-in's own meta-object adds after IPlugin's. table() must hold exactly
// one row per method, in method-index order, because row i is checked against method offset + i.
constexpr int kMethods = 44;
// Every int-returning manager operation answers this value, so a forwarded int answer can be told
// apart from the table's fixed ones.
constexpr int kForwardedStatus = 4242;

// The last char* answer seen, to check that forwarding hands the manager's pointer on.
const char* g_lastText = nullptr;

// Records the raw pointer before copying it, so a test can check pointer identity even after the
// answer has been turned into a string. A null answer becomes "<null>" and still compares as text.
Answer text(const char* p)
{
    g_lastText = p;
    return std::string(p ? p : "<null>");
}

std::string show(const Answer& a)
{
    // Quotes strings and leaves ints bare, so in a failure message the string "0" is
    // distinguishable from the int 0.
    return a.index() == 0 ? "\"" + std::get<0>(a) + "\"" : std::to_string(std::get<1>(a));
}

// Records each operation that reaches it with its arguments; answers from its own buffer.
class kRecordingManager : public kSubjectManager
{
public:
    // The flag pointer is optional and not owned. The destructor sets the flag, so the lifetime
    // test can see that deleting the plug-in also deleted its manager.
    explicit kRecordingManager(bool* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~kRecordingManager() override
    {
        if (m_destroyed)
            *m_destroyed = true;
    }

    // One formatted entry per operation that reached the manager, for example
    // "GetSeal(arg0,arg1)".
    std::vector<std::string> calls;
    // When set, every operation throws after its entry has been logged.
    bool throwing = false;
    // Address of the buffer handed out by the latest char* answer.
    const char* lastAnswer = nullptr;

    // Each override turns its arguments into strings. It answers through answer() when the
    // interface returns char* and through status() when it returns int.
    char* GetSubjectList(int a) override { return answer("GetSubjectList", {n(a)}); }
    char* IsHardUKey(char* a) override { return answer("IsHardUKey", {s(a)}); }
    char* GetCertList(char* a, int b) override { return answer("GetCertList", {s(a), n(b)}); }
    char* GetSealList(char* a, int b) override { return answer("GetSealList", {s(a), n(b)}); }
    char* GetSeal(char* a, char* b) override { return answer("GetSeal", {s(a), s(b)}); }
    char* SignData(char* a, char* b, char* c, char* d, int e, char* f, char* g) override
    {
        return answer("SignData", {s(a), s(b), s(c), s(d), n(e), s(f), s(g)});
    }
    char* VerifySignData(char* a, int b, char* c, char* d, char* e) override
    {
        return answer("VerifySignData", {s(a), n(b), s(c), s(d), s(e)});
    }
    char* CheckCertStatus(char* a, char* b, char* c) override { return answer("CheckCertStatus", {s(a), s(b), s(c)}); }
    char* CheckCertStatusV2(char* a, char* b, int c) override
    {
        return answer("CheckCertStatusV2", {s(a), s(b), n(c)});
    }
    char* CheckSealStatus(char* a, char* b, char* c) override { return answer("CheckSealStatus", {s(a), s(b), s(c)}); }
    char* CancelSign(char* a, char* b, char* c, char* d) override
    {
        return answer("CancelSign", {s(a), s(b), s(c), s(d)});
    }
    char* GetTimeStamp(char* a) override { return answer("GetTimeStamp", {s(a)}); }
    char* VerifyPin(char* a, char* b) override { return answer("VerifyPin", {s(a), s(b)}); }
    char* UpdatePin(char* a, char* b, char* c, int d) override { return answer("UpdatePin", {s(a), s(b), s(c), n(d)}); }
    char* SaveStampLog(char* a, char* b, char* c, char* d, char* e) override
    {
        return answer("SaveStampLog", {s(a), s(b), s(c), s(d), s(e)});
    }
    // A bool is written as "true" or "false", the same spelling Args::record predicts.
    char* ParseSignature(char* a, bool b) override { return answer("ParseSignature", {s(a), b ? "true" : "false"}); }
    int SetCustomField(char* a, char* b) override { return status("SetCustomField", {s(a), s(b)}); }
    char* GetCustomField(char* a) override { return answer("GetCustomField", {s(a)}); }
    char* EncryptData(char* a, char* b, char* c, char* d) override
    {
        return answer("EncryptData", {s(a), s(b), s(c), s(d)});
    }
    char* DecryptData(char* a, char* b) override { return answer("DecryptData", {s(a), s(b)}); }
    int EncryptFile(char* a, char* b, char* c, char* d, char* e) override
    {
        return status("EncryptFile", {s(a), s(b), s(c), s(d), s(e)});
    }
    int DecryptFile(char* a, char* b, char* c) override { return status("DecryptFile", {s(a), s(b), s(c)}); }
    char* ParseSeal(char* a, char* b) override { return answer("ParseSeal", {s(a), s(b)}); }
    char* ParseCert(char* a, char* b) override { return answer("ParseCert", {s(a), s(b)}); }
    char* GetSealValidateRemainDays(char* a, char* b) override
    {
        return answer("GetSealValidateRemainDays", {s(a), s(b)});
    }
    char* GetSubjectListV2(int a, char* b, int c) override { return answer("GetSubjectListV2", {n(a), s(b), n(c)}); }
    char* BuildSeal(char* a, char* b, int c, char* d, char* e, int f, int g, char* h, int i) override
    {
        return answer("BuildSeal", {s(a), s(b), n(c), s(d), s(e), n(f), n(g), s(h), n(i)});
    }
    char* CheckSealStatusV2(char* a, char* b, int c) override
    {
        return answer("CheckSealStatusV2", {s(a), s(b), n(c)});
    }

    // For example, format("GetSeal", {"arg0","arg1"}) gives "GetSeal(arg0,arg1)", and no arguments
    // give "GetSeal()". It is public and static because Args::record builds the expected entry
    // with the same function.
    static std::string format(const std::string& op, const std::vector<std::string>& args)
    {
        std::string r = op + "(";
        for (size_t i = 0; i < args.size(); ++i)
            r += (i ? "," : "") + args[i];
        return r + ")";
    }

private:
    // A null pointer is logged as "<null>", matching text().
    static std::string s(const char* p) { return p ? p : "<null>"; }
    static std::string n(int v) { return std::to_string(v); }

    // The entry is appended before any throw, so a failing call still shows up in calls.
    void record(const char* op, const std::vector<std::string>& args)
    {
        calls.push_back(format(op, args));
        if (throwing) {
            // Odd log sizes throw std::runtime_error and even ones throw the int 42. Consecutive
            // calls therefore exercise both a standard and a non-standard exception.
            if (calls.size() % 2)
                throw std::runtime_error("manager failure");
            throw 42;
        }
    }
    char* answer(const char* op, const std::vector<std::string>& args)
    {
        record(op, args);
        // The single buffer is overwritten on each answer, which invalidates any pointer handed
        // out earlier.
        m_answer = "answer:" + calls.back();
        lastAnswer = m_answer.data();
        // The returned pointer stays valid only until the next answer() or until the manager is
        // destroyed.
        return m_answer.data();
    }
    int status(const char* op, const std::vector<std::string>& args)
    {
        record(op, args);
        return kForwardedStatus;
    }

    std::string m_answer;
    // Not owned; null means nobody is watching for destruction.
    bool* m_destroyed;
};

// Argument values by position, the same for every way of calling.
class Args
{
public:
    // Ten positions cover the widest method (nine parameters) and the ten generic-argument slots.
    // For example, position 3 holds "arg3", the int 103, the ulong 403 and true.
    Args()
    {
        for (int i = 0; i < 10; ++i) {
            m_texts[i] = "arg" + std::to_string(i);
            // m_s points into m_texts, so slot() can hand out the address of a char* variable. A
            // copied Args would keep pointing at the original object's strings.
            m_s[i] = m_texts[i].data();
            m_n[i] = n(i);
            m_u[i] = u(i);
            m_b[i] = b(i);
        }
    }
    // Returns the same buffer m_s points at, so the virtual route and the meta routes pass
    // identical pointers.
    char* s(int i) { return m_texts[i].data(); }
    // Position i gives the int 100 + i, true for odd i, and the ulong 400 + i. For example,
    // GetErrorString receives u(0) = 400, which matches the fixed answer "test host error 400".
    static int n(int i) { return 100 + i; }
    static bool b(int i) { return i % 2 == 1; }
    static ulong u(int i) { return 400ul + static_cast<ulong>(i); }

    // Address of argument i stored as type, as the meta-object expects it.
    void* slot(const QByteArray& type, int i)
    {
        // Returns the address of a variable of exactly the named type, because the meta-call
        // dereferences each argv entry as that type.
        if (type == "char*")
            return &m_s[i];
        if (type == "int")
            return &m_n[i];
        if (type == "bool")
            return &m_b[i];
        if (type == "ulong")
            return &m_u[i];
        // Any other parameter type fails the test and yields no argument.
        ADD_FAILURE() << "unexpected parameter type " << type.constData();
        return nullptr;
    }

    // What the recording manager writes down for a method called with these arguments.
    static std::string record(const QMetaMethod& m)
    {
        // Predicts the log entry from the signature alone: char* parameters give "argN", bool
        // gives the parity value, and anything else gives 100 + N. For example, GetCertList(char*,
        // int) predicts "GetCertList(arg0,101)".
        std::vector<std::string> args;
        const QList<QByteArray> types = m.parameterTypes();
        for (int i = 0; i < types.size(); ++i) {
            if (types[i] == "char*")
                args.push_back("arg" + std::to_string(i));
            else if (types[i] == "bool")
                args.push_back(b(i) ? "true" : "false");
            else
                args.push_back(std::to_string(n(i)));
        }
        return kRecordingManager::format(m.name().toStdString(), args);
    }

private:
    std::string m_texts[10];
    char* m_s[10];
    int m_n[10];
    ulong m_u[10];
    bool m_b[10];
};

// Rebuilds "type name(type param, ...)" from the meta data for comparison with Row::declaration.
// Renaming a parameter therefore fails the test just as changing a type does; for example, "int
// GetLcd()".
std::string declaration(const QMetaMethod& m)
{
    QStringList params;
    const QList<QByteArray> types = m.parameterTypes();
    const QList<QByteArray> names = m.parameterNames();
    for (int i = 0; i < types.size(); ++i)
        params << QString::fromLatin1(types[i] + ' ' + names[i]);
    return QStringLiteral("%1 %2(%3)")
        .arg(QString::fromLatin1(m.typeName()), QString::fromLatin1(m.name()), params.join(", "))
        .toStdString();
}

// Anything not returning char* is read back as int.
bool returnsText(const QMetaMethod& m) { return QByteArray(m.typeName()) == "char*"; }

// Goes through QMetaMethod::invoke with generic arguments. Slots past the parameter count stay
// default-constructed, which invoke treats as absent. The return value is captured with the type
// matching returnsText().
Answer callByName(QObject& object, const QMetaMethod& m, Args& a)
{
    const QList<QByteArray> types = m.parameterTypes();
    QGenericArgument g[10];
    for (int i = 0; i < types.size(); ++i)
        g[i] = QGenericArgument(types[i].constData(), a.slot(types[i], i));
    char* r = nullptr;
    // Sentinel so that an int return that was never written shows up as a mismatch.
    int n = -999;
    const bool ok = returnsText(m)
                        ? m.invoke(&object, Qt::DirectConnection, Q_RETURN_ARG(char*, r), g[0], g[1], g[2], g[3],
                                   g[4], g[5], g[6], g[7], g[8], g[9])
                        : m.invoke(&object, Qt::DirectConnection, Q_RETURN_ARG(int, n), g[0], g[1], g[2], g[3], g[4],
                                   g[5], g[6], g[7], g[8], g[9]);
    // invoke reports false when the argument types or count do not match the method.
    EXPECT_TRUE(ok);
    return returnsText(m) ? text(r) : Answer(n);
}

// Calls qt_metacall directly with argv laid out as Qt expects: argv[0] is the return slot and
// argv[1..] are the arguments. remaining receives the index left after every class in the chain
// has subtracted its own method count.
Answer callByIndex(QObject& object, const QMetaMethod& m, Args& a, int& remaining)
{
    const QList<QByteArray> types = m.parameterTypes();
    char* r = nullptr;
    int n = -999;
    // Eleven entries cover the return slot plus up to ten arguments; unused entries are zero.
    void* argv[11] = {returnsText(m) ? static_cast<void*>(&r) : static_cast<void*>(&n)};
    for (int i = 0; i < types.size(); ++i)
        argv[i + 1] = a.slot(types[i], i);
    // methodIndex() is absolute, counting every base class's methods as well.
    remaining = object.qt_metacall(QMetaObject::InvokeMetaMethod, m.methodIndex(), argv);
    return returnsText(m) ? text(r) : Answer(n);
}

// Describes one plug-in method as the test expects to see it.
struct Row
{
    // Must match, character for character, the text declaration() builds from the meta data.
    const char* declaration;
    // Reaches the manager operation of the same name; otherwise answers `fixed`.
    bool forwards;
    // Looks the peers up first.
    bool prepares;
    // Expected answer for rows that do not forward; forwarding rows put 0 here and it is ignored.
    Answer fixed;
    // The virtual route: calls the method through ISealSignPlugin with the same positional
    // arguments the meta routes use.
    std::function<Answer(ISealSignPlugin&, Args&)> call;
};

using P = ISealSignPlugin;
using A = Args;

// Built once and shared by every test. Row order must follow the meta-object's method order, since
// rows are paired with indices.
const std::vector<Row>& table()
{
    static const std::vector<Row> rows = {
        {"char* GetSubjectList(int nType)", true, false, 0, [](P& p, A& a) { return text(p.GetSubjectList(a.n(0))); }},
        {"char* IsHardUKey(char* strSubjectID)", true, false, 0, [](P& p, A& a) { return text(p.IsHardUKey(a.s(0))); }},
        {"char* GetCertList(char* strSubjectID, int nAlgorithmType)", true, false, 0,
         [](P& p, A& a) { return text(p.GetCertList(a.s(0), a.n(1))); }},
        {"char* GetSealList(char* strSubjectID, int nSealType)", true, false, 0,
         [](P& p, A& a) { return text(p.GetSealList(a.s(0), a.n(1))); }},
        {"char* GetSeal(char* strSubjectID, char* esID)", true, false, 0,
         [](P& p, A& a) { return text(p.GetSeal(a.s(0), a.s(1))); }},
        {"char* SignData(char* strSubjectID, char* esID, char* certSN, char* originalB64, int signType, "
         "char* hashOid, char* propertyInfo)",
         true, false, 0,
         [](P& p, A& a) { return text(p.SignData(a.s(0), a.s(1), a.s(2), a.s(3), a.n(4), a.s(5), a.s(6))); }},
        {"char* VerifySignData(char* signCertB64, int signType, char* originalB64, char* signValueB64, "
         "char* hashOid)",
         true, false, 0, [](P& p, A& a) { return text(p.VerifySignData(a.s(0), a.n(1), a.s(2), a.s(3), a.s(4))); }},
        {"char* CheckCertStatus(char* strSubjectID, char* signCertB64, char* strDate)", true, true, 0,
         [](P& p, A& a) { return text(p.CheckCertStatus(a.s(0), a.s(1), a.s(2))); }},
        {"char* CheckSealStatus(char* strSubjectID, char* esID, char* strDate)", true, false, 0,
         [](P& p, A& a) { return text(p.CheckSealStatus(a.s(0), a.s(1), a.s(2))); }},
        {"char* CancelSign(char* strSubjectID, char* strEsID, char* strPIN, char* strParam)", true, false, 0,
         [](P& p, A& a) { return text(p.CancelSign(a.s(0), a.s(1), a.s(2), a.s(3))); }},
        {"char* GetTimeStamp(char* strSubjectID)", true, false, 0, [](P& p, A& a) { return text(p.GetTimeStamp(a.s(0))); }},
        {"char* VerifyPin(char* strSubjectID, char* strPIN)", true, false, 0,
         [](P& p, A& a) { return text(p.VerifyPin(a.s(0), a.s(1))); }},
        {"char* UpdatePin(char* strSubjectID, char* strOldPin, char* strNewPIN, int nUkey)", true, false, 0,
         [](P& p, A& a) { return text(p.UpdatePin(a.s(0), a.s(1), a.s(2), a.n(3))); }},
        {"char* SaveStampLog(char* strSubjectID, char* strEsID, char* strDocId, char* strDocName, char* strDocType)",
         true, false, 0, [](P& p, A& a) { return text(p.SaveStampLog(a.s(0), a.s(1), a.s(2), a.s(3), a.s(4))); }},
        {"char* ParseSignature(char* pszSign, bool blVertify)", true, false, 0,
         [](P& p, A& a) { return text(p.ParseSignature(a.s(0), a.b(1))); }},
        {"int SetCustomField(char* strName, char* strValue)", true, false, 0,
         [](P& p, A& a) { return Answer(p.SetCustomField(a.s(0), a.s(1))); }},
        {"char* GetCustomField(char* strName)", true, false, 0, [](P& p, A& a) { return text(p.GetCustomField(a.s(0))); }},
        {"char* GetErrorString(ulong nErrorCode)", false, false, std::string("test host error 400"),
         [](P& p, A& a) { return text(p.GetErrorString(a.u(0))); }},
        {"int SetLcd(int nLcd)", false, false, 0, [](P& p, A& a) { return Answer(p.SetLcd(a.n(0))); }},
        {"int GetLcd()", false, false, 0, [](P& p, A&) { return Answer(p.GetLcd()); }},
        // No server address set: no answer, reported as a seal-server failure, and no peer looked
        // up (with an address, it and TestSealSvr look the peers up themselves).
        {"int GetPlatformType()", false, false, 409,
         [](P& p, A&) { return Answer(p.GetPlatformType()); }},
        {"char* GetName()", false, false, std::string("ISealSignPlugin"), [](P& p, A&) { return text(p.GetName()); }},
        {"char* GetDesc()", false, false, std::string("ISealSignPlugin contains the seal and signature tools"),
         [](P& p, A&) { return text(p.GetDesc()); }},
        {"char* GetVersion()", false, false, std::string("1.0.0.2"), [](P& p, A&) { return text(p.GetVersion()); }},
        {"int Type()", false, false, 3, [](P& p, A&) { return Answer(p.Type()); }},
        {"int RecycleMemory()", false, false, 0, [](P& p, A&) { return Answer(p.RecycleMemory()); }},
        {"int GetCapability()", false, false, 0, [](P& p, A&) { return Answer(p.GetCapability()); }},
        // The argument is no server address: refused before any peer is looked up.
        {"int TestSealSvr(char* strServerURL)", false, false, 0x701,
         [](P& p, A& a) { return Answer(p.TestSealSvr(a.s(0))); }},
        {"char* EncryptData(char* strInDataB64, char* strAlgOid, char* encCertB64, char* strExt)", true, true, 0,
         [](P& p, A& a) { return text(p.EncryptData(a.s(0), a.s(1), a.s(2), a.s(3))); }},
        {"char* DecryptData(char* digitalEnvelopeB64, char* strPin)", true, true, 0,
         [](P& p, A& a) { return text(p.DecryptData(a.s(0), a.s(1))); }},
        {"int EncryptFile(char* strSrcFilePath, char* strDestFilePath, char* strAlgOid, char* encCertB64, "
         "char* strExt)",
         true, true, 0, [](P& p, A& a) { return Answer(p.EncryptFile(a.s(0), a.s(1), a.s(2), a.s(3), a.s(4))); }},
        {"int DecryptFile(char* strSrcFilePath, char* strDestFilePath, char* strPin)", true, true, 0,
         [](P& p, A& a) { return Answer(p.DecryptFile(a.s(0), a.s(1), a.s(2))); }},
        {"int IsOfflineWork()", false, false, 0, [](P& p, A&) { return Answer(p.IsOfflineWork()); }},
        {"char* ParseSeal(char* pSealData, char* strFieldName)", true, false, 0,
         [](P& p, A& a) { return text(p.ParseSeal(a.s(0), a.s(1))); }},
        {"char* ParseCert(char* pCertData, char* strFieldName)", true, false, 0,
         [](P& p, A& a) { return text(p.ParseCert(a.s(0), a.s(1))); }},
        {"char* GetSealValidateRemainDays(char* strSubjectID, char* strEsID)", true, false, 0,
         [](P& p, A& a) { return text(p.GetSealValidateRemainDays(a.s(0), a.s(1))); }},
        // No server address set either: nothing asked, no peer looked up.
        {"char* GetSealRenewalUrl()", false, false, std::string(), [](P& p, A&) { return text(p.GetSealRenewalUrl()); }},
        // The fixture's configuration home holds no file: nothing to write into.
        {"int SetTodayNotTips(int nTips)", false, false, int(kConfigFile::StatusOpenFailed),
         [](P& p, A& a) { return Answer(p.SetTodayNotTips(a.n(0))); }},
        // No reminder settings: 100 days left is above the threshold 0.
        {"int IsTips(int nRemainDays)", false, false, 1,
         [](P& p, A& a) { return Answer(p.IsTips(a.n(0))); }},
        {"char* CheckCertStatusV2(char* signCertB64, char* strDate, int nOfflineWork)", true, true, 0,
         [](P& p, A& a) { return text(p.CheckCertStatusV2(a.s(0), a.s(1), a.n(2))); }},
        {"char* GetSubjectListV2(int nType, char* strAccount, int blnocache)", true, false, 0,
         [](P& p, A& a) { return text(p.GetSubjectListV2(a.n(0), a.s(1), a.n(2))); }},
        {"int GetLastErrorCode()", false, false, 77, [](P& p, A&) { return Answer(p.GetLastErrorCode()); }},
        {"char* BuildSeal(char* strSubjectID, char* strPIN, int nSealType, char* strImageB64, char* strImageExt, "
         "int nWidth, int nHeight, char* strSealName, int nValidateDay)",
         true, false, 0,
         [](P& p, A& a) {
             // All nine positions 0 to 8 are used, the most of any method.
             return text(p.BuildSeal(a.s(0), a.s(1), a.n(2), a.s(3), a.s(4), a.n(5), a.n(6), a.s(7), a.n(8)));
         }},
        {"char* CheckSealStatusV2(char* SealDataB64, char* strDate, int nOfflineWork)", true, false, 0,
         [](P& p, A& a) { return text(p.CheckSealStatusV2(a.s(0), a.s(1), a.n(2))); }},
    };
    // Returns the one static vector, so rows keep stable addresses between calls.
    return rows;
}

// Each test gets a fresh host, recording manager and plug-in. Members are destroyed in reverse
// order, so the plug-in and its manager go before the host and config.
class PluginMethods : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Set before install; the GetLastErrorCode row expects this 77 back.
        host.lastError = 77;
        host.install();
        auto manager = std::make_unique<kRecordingManager>();
        // Taken before the move, which leaves manager empty. The plug-in owns the manager
        // afterwards, so recorder is only valid while plugin lives.
        recorder = manager.get();
        plugin = std::make_unique<kSealSignPlugin>(std::move(manager));
    }
    // Resets the process-wide kRuntime state that plug-in calls may have changed, so the next test
    // starts from defaults.
    void TearDown() override
    {
        kRuntime::setTransportKey(QByteArray());
        kRuntime::setSettingProvider(nullptr);
        kRuntime::setOfflineWork(false);
        kModuleTexts::lastSealSvrError().clear();
    }

    // Settings writers reach a temporary home, never the user's own configuration.
    kTestConfig config;
    kTestHost host;
    // Non-owning view of the manager inside plugin.
    kRecordingManager* recorder = nullptr;
    std::unique_ptr<kSealSignPlugin> plugin;
};

// For each method, checks the signature, kind and access, then calls it three ways and compares
// the answer, the manager log and the host look-ups.
TEST_F(PluginMethods, EveryMethodForwardsOrAnswersAsGivenByEveryRoute)
{
    const QMetaObject* mo = plugin->metaObject();
    const int offset = mo->methodOffset();
    // The plug-in's own methods start right after IPlugin's, so index offset + i is row i.
    ASSERT_EQ(offset, IPlugin::staticMetaObject.methodCount());
    ASSERT_EQ(mo->methodCount() - offset, kMethods);
    ASSERT_EQ(table().size(), static_cast<size_t>(kMethods));

    for (int i = 0; i < kMethods; ++i) {
        const Row& row = table()[static_cast<size_t>(i)];
        SCOPED_TRACE(row.declaration);
        const QMetaMethod m = mo->method(offset + i);
        EXPECT_EQ(declaration(m), row.declaration);
        EXPECT_EQ(m.methodType(), QMetaMethod::Method);
        EXPECT_EQ(m.access(), QMetaMethod::Public);

        const std::string record = Args::record(m);
        // For example, VerifyPin expects "answer:VerifyPin(arg0,arg1)", a forwarded int method
        // expects 4242, and a non-forwarding row expects its fixed value.
        const Answer expected = !row.forwards      ? row.fixed
                                : returnsText(m) ? Answer("answer:" + record)
                                                 : Answer(kForwardedStatus);
        for (const char* route : {"virtual", "by name", "by index"}) {
            SCOPED_TRACE(route);
            // A fresh Args per route keeps any change made by one call from leaking into the next.
            Args a;
            recorder->calls.clear();
            recorder->lastAnswer = nullptr;
            // A refused server address records its code; every row starts from the same code.
            host.lastError = 77;
            // Snapshot, so only this call's look-ups are counted.
            const int queries = host.queries;
            int remaining = 0;
            Answer got;
            // The routes are told apart by a character: 'v' starts "virtual", and index 3 is 'n'
            // in "by name" and 'i' in "by index".
            if (route[0] == 'v')
                got = row.call(*plugin, a);
            else if (route[3] == 'n')
                got = callByName(*plugin, m, a);
            else
                got = callByIndex(*plugin, m, a, remaining);

            EXPECT_EQ(got, expected) << show(got) << " vs " << show(expected);
            if (row.forwards) {
                // Exactly one entry: the operation was forwarded once, with arguments unchanged.
                EXPECT_EQ(recorder->calls, std::vector<std::string>{record});
                if (returnsText(m)) {
                    // Pointer identity shows the plug-in returns the manager's buffer without
                    // copying it.
                    EXPECT_EQ(g_lastText, recorder->lastAnswer) << "answer must be the manager's own buffer";
                }
            } else {
                EXPECT_TRUE(recorder->calls.empty());
            }
            // Two look-ups ("ILocalHostNetPlugin", "IUKeyPlugin") while neither peer is registered.
            EXPECT_EQ(host.queries - queries, row.prepares ? 2 : 0);
            // Only the index route reports a remaining index.
            if (route[3] == 'i') {
                // Absolute index offset + i, reduced by IPlugin's count and then by 44, leaves i -
                // 44. For example, row 0 gives -44 and the last row gives -1.
                EXPECT_EQ(remaining, i - kMethods);
            }
        }
    }
}

// With the manager throwing on every operation, each forwarding row must still answer. Ints give
// kNotAvailable, GetCustomField gives an empty string, and other char* answers are JSON with a
// non-zero "code". Rows that never reach the manager are skipped.
TEST_F(PluginMethods, EscapedExceptionsBecomeFailureAnswers)
{
    recorder->throwing = true;
    const QMetaObject* mo = plugin->metaObject();
    for (int i = 0; i < kMethods; ++i) {
        const Row& row = table()[static_cast<size_t>(i)];
        if (!row.forwards)
            continue;
        SCOPED_TRACE(row.declaration);
        const QMetaMethod m = mo->method(mo->methodOffset() + i);
        Args a;
        int remaining = 0;
        // A braced list evaluates left to right, so the virtual call runs before the index call.
        // text() copies each answer, so both survive the manager's buffer being reused.
        for (const Answer& got : {row.call(*plugin, a), callByIndex(*plugin, m, a, remaining)}) {
            if (got.index() == 1) {
                EXPECT_EQ(std::get<1>(got), kSealSignPlugin::kNotAvailable);
                continue;
            }
            const std::string& answer = std::get<0>(got);
            if (m.name() == "GetCustomField") {
                EXPECT_EQ(answer, "");
                continue;
            }
            const QJsonObject o = QJsonDocument::fromJson(QByteArray::fromStdString(answer)).object();
            EXPECT_TRUE(o.contains("code")) << answer;
            // toInt(0) makes a missing or non-numeric code count as 0 and fail.
            EXPECT_NE(o.value("code").toInt(0), 0) << answer;
        }
    }
}

TEST_F(PluginMethods, MetaCallIndexArithmetic)
{
    const QMetaObject* mo = plugin->metaObject();
    // Past the last method: reduced by 44 and passed on, nothing called.
    EXPECT_EQ(plugin->qt_metacall(QMetaObject::InvokeMetaMethod, mo->methodCount() + 3, nullptr), 3);
    // Negative: handed back at once.
    EXPECT_LT(plugin->qt_metacall(QMetaObject::InvokeMetaMethod, -1, nullptr), 0);
    // Neither out-of-range index reached the manager.
    EXPECT_TRUE(recorder->calls.empty());

    // Other kinds of call pass the index on unchanged from what the bases leave.
    const QMetaObject::Call kinds[] = {
        QMetaObject::ReadProperty,          QMetaObject::WriteProperty,         QMetaObject::ResetProperty,
        QMetaObject::QueryPropertyDesignable, QMetaObject::QueryPropertyScriptable,
        QMetaObject::QueryPropertyStored,   QMetaObject::QueryPropertyEditable, QMetaObject::QueryPropertyUser,
    };
    // The qualified IPlugin::qt_metacall call bypasses virtual dispatch, giving the base-only
    // result to compare against.
    for (QMetaObject::Call kind : kinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        // Both ids are at or past the property count, so no property is actually addressed.
        for (int id : {mo->propertyCount(), mo->propertyCount() + 7}) {
            int dummy = 0;
            // Valid memory for any base that reads argv[0] to argv[2].
            void* argv[] = {&dummy, &dummy, &dummy};
            const int base = plugin->IPlugin::qt_metacall(kind, id, argv);
            EXPECT_EQ(plugin->qt_metacall(kind, id, argv), base);
        }
    }
}

// For code 409 the plug-in hands out the stored seal-server text itself, which is empty until
// something is stored. Other codes come from the host, for example 408.
TEST_F(PluginMethods, ErrorString409IsTheLastSealServerText)
{
    EXPECT_STREQ(plugin->GetErrorString(409), "");
    kModuleTexts::lastSealSvrError() = "12050_certificate status unknown";
    // Same address, not just equal text.
    EXPECT_EQ(plugin->GetErrorString(409), kModuleTexts::lastSealSvrError().data());
    EXPECT_STREQ(plugin->GetErrorString(409), "12050_certificate status unknown");
    EXPECT_STREQ(plugin->GetErrorString(408), "test host error 408");
}

// IsOfflineWork follows the kRuntime flag and answers exactly 1 or 0.
TEST_F(PluginMethods, OfflineWorkIsExactlyZeroOrOne)
{
    kRuntime::setOfflineWork(true);
    EXPECT_EQ(plugin->IsOfflineWork(), 1);
    kRuntime::setOfflineWork(false);
    EXPECT_EQ(plugin->IsOfflineWork(), 0);
}

// Once both peers are found they are kept in kRuntime. Later preparing calls and TestSealSvr then
// ask the host nothing.
TEST_F(PluginMethods, PeersAreLookedUpOnceFound)
{
    kNullNetPeer net;
    kNullUKeyPeer ukey;
    // The registration order does not matter; each peer is looked up by its own name.
    host.add(&net);
    host.add(&ukey);
    Args a;
    plugin->EncryptData(a.s(0), a.s(1), a.s(2), a.s(3));
    EXPECT_EQ(kRuntime::netPlugin(), &net);
    EXPECT_EQ(kRuntime::ukeyPlugin(), &ukey);
    const int queries = host.queries;
    plugin->DecryptFile(a.s(0), a.s(1), a.s(2));
    plugin->TestSealSvr(a.s(0));
    EXPECT_EQ(host.queries, queries);
}

// A net peer registered under the UKey name is rejected as the UKey peer. The net slot stays empty
// too, since nothing is registered under the net name.
TEST_F(PluginMethods, PeerOfTheWrongTypeCountsAsAbsent)
{
    kNullNetPeer impostor("IUKeyPlugin");
    host.add(&impostor);
    Args a;
    plugin->CheckCertStatusV2(a.s(0), a.s(1), 0);
    EXPECT_EQ(kRuntime::ukeyPlugin(), nullptr);
    EXPECT_EQ(kRuntime::netPlugin(), nullptr);
}

// The preparing EncryptData call reads the "TransportKey" setting. An empty value gives the
// built-in key, valid Base64 of exactly 16 bytes gives that key, and anything else leaves the
// previous key in place.
TEST_F(PluginMethods, TransportKeyComesFromTheSettingAndMustBe16Bytes)
{
    const QByteArray previous = QByteArrayLiteral("previous-key-16b");
    const QByteArray builtIn = QByteArray::fromBase64("Tq3vX0pLm8RzW2aYc5NkHg==");
    // Guards the built-in default's length.
    ASSERT_EQ(builtIn.size(), 16);
    struct Case
    {
        const char* setting;
        QByteArray expected;
    } cases[] = {
        {"", builtIn}, // no value: the built-in default
        {"AAECAwQFBgcICQoLDA0ODw==", QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")},
        {"not base64 at all!", previous},
        {"AAECAwQFBgc=", previous}, // 8 bytes
        {"AAECAwQFBgcICQoLDA0ODxAR", previous}, // 18 bytes
        // The one Base64 reading: blanks are ignored, padding is required, "=" ends the text.
        {"AAECAwQFBgcICQoLDA0ODw== ", QByteArray::fromHex("000102030405060708090a0b0c0d0e0f")},
        {"AAECAwQFBgcICQoLDA0ODw", previous},
        {"AAECAwQF=gcICQoLDA0ODw==", previous},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        // Seeded in every case, so a rejected setting shows up as an unchanged key.
        kRuntime::setTransportKey(previous);
        const QString value = QString::fromLatin1(c.setting);
        // The provider answers only "TransportKey"; every other key reads as empty.
        kRuntime::setSettingProvider([value](const QString& key) {
            return key == QLatin1String("TransportKey") ? value : QString();
        });
        Args a;
        plugin->EncryptData(a.s(0), a.s(1), a.s(2), a.s(3));
        // Compared as hex so a failure prints readable bytes.
        EXPECT_EQ(kRuntime::transportKey().toHex(), c.expected.toHex());
    }
}

// With no host installed, a call still completes: the transport key is set, and the error code and
// error text fall back to 0 and "".
TEST(kSealSignPluginWithoutHost, AnswersWithoutAskingAnyone)
{
    // Precondition: no host is left installed by an earlier test.
    ASSERT_EQ(kRuntime::host(), nullptr);
    kSealSignPlugin plugin(std::make_unique<kRecordingManager>());
    Args a;
    plugin.EncryptFile(a.s(0), a.s(1), a.s(2), a.s(3), a.s(4));
    // The transport key does not depend on the Host.
    EXPECT_EQ(kRuntime::transportKey().size(), 16);
    EXPECT_EQ(plugin.GetLastErrorCode(), 0);
    EXPECT_STREQ(plugin.GetErrorString(408), "");
    // Cleared by hand, since this test has no fixture TearDown.
    kRuntime::setTransportKey(QByteArray());
}

// Release answers 0, deletes the plug-in together with its manager, and clears the registered
// instance. The pointer is not touched afterwards.
TEST(kSealSignPluginLifetime, ReleaseDeletesTheManager)
{
    bool destroyed = false;
    auto* plugin = new kSealSignPlugin(std::make_unique<kRecordingManager>(&destroyed));
    kSealSignPlugin::setInstance(plugin);
    EXPECT_EQ(plugin->Release(), 0);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(kSealSignPlugin::instance(), nullptr);
}

} // namespace
