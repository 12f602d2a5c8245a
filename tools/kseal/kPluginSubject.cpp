// A signing subject of the loaded seal plug-in, reached by method name the way a Host reaches it.
#include "kPluginSubject.h"

#include <climits>

#include "CJsonObject.h"
#include "kBase64.h"
#include "kMethodCall.h"

namespace {

// Arguments go to the plug-in as they are: one starting with '@' would name a file for
// kMethodCall, so its '@' is doubled.
QByteArray literal(const QByteArray& argument)
{
    // Example: "@pin.txt" is sent as "@@pin.txt", which kMethodCall reads back as the text
    // "@pin.txt"; an argument that does not start with '@' is passed unchanged.
    return argument.startsWith('@') ? '@' + argument : argument;
}

// Turns a UTF-8 std::string from the JSON reader into a QString; the size is cast to int because
// that is what QString::fromUtf8 takes.
QString text(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<int>(s.size())); }

} // namespace

kPluginSubject::kPluginSubject(QObject* plugin)
    : m_plugin(plugin)
{
}

bool kPluginSubject::call(const char* method, const QList<QByteArray>& arguments, QByteArray& answer, QString& why)
{
    QList<QByteArray> words;
    for (const QByteArray& a : arguments)
        words << literal(a);
    kMethodCall c;
    QString error;
    // Every argument was escaped above, and prepare gets no input device, so no call of this class
    // reads a file or standard input. A failure in either step comes back as "METHOD: error".
    if (!c.prepare(m_plugin, method, words, nullptr, error) || !c.invoke(error)) {
        why = QStringLiteral("%1: %2").arg(QLatin1String(method), error);
        return false;
    }
    // The answer is kept as raw text; callers parse it with data.
    answer = c.text();
    return true;
}

QString kPluginSubject::codeText(long long code)
{
    QByteArray answer;
    QString ignored;
    // Only a code within int range is looked up with GetErrorString. A failed lookup or an empty
    // text leaves the bare number. Example: 5000000000 gives "code 5000000000", and 12 with text X
    // gives "code 12: X".
    const bool named = code >= INT_MIN && code <= INT_MAX
        && call("GetErrorString", {QByteArray::number(code)}, answer, ignored) && !answer.isEmpty();
    return named ? QStringLiteral("code %1: %2").arg(code).arg(QString::fromUtf8(answer))
                 : QStringLiteral("code %1").arg(code);
}

bool kPluginSubject::data(const char* method, const QByteArray& answer, neb::CJsonObject& out, QString& why)
{
    neb::CJsonObject json;
    // The answer must be a JSON object with a code key. Otherwise why quotes at most its first 200
    // bytes.
    if (!json.Parse(answer.toStdString()) || !json.IsObject() || !json.HasKey("code")) {
        why = QStringLiteral("%1 answered no JSON: %2").arg(QLatin1String(method), QString::fromUtf8(answer.left(200)));
        return false;
    }
    bool numeric = false;
    const long long code = text(json.ValueText("code")).toLongLong(&numeric);
    // A code that is not an integer is reported as -1. Any non-zero code fails: code 7 with msg
    // "x" gives "GetSeal failed (code 7...; the plug-in says "x")".
    if (!numeric || code != 0) {
        why = QStringLiteral("%1 failed (%2; the plug-in says \"%3\")")
                  .arg(QLatin1String(method), codeText(numeric ? code : -1), text(json.ValueText("msg")));
        return false;
    }
    // Success also needs data to be a non-empty array, so callers can read Element(0) once this
    // returns true.
    if (!json.GetObject("data", out) || !out.IsArray() || out.ArraySize() < 1) {
        why = QStringLiteral("%1 answered success without data").arg(QLatin1String(method));
        return false;
    }
    return true;
}

QList<QByteArray> kPluginSubject::listed(int type, const QByteArray& account)
{
    QByteArray answer;
    QString why;
    neb::CJsonObject list;
    QList<QByteArray> ids;
    // A failed call or a failed answer yields an empty list and drops why, so the result looks the
    // same as "no subjects".
    if (!call("GetSubjectListV2", {QByteArray::number(type), account, "0"}, answer, why)
        || !data("GetSubjectListV2", answer, list, why))
        return ids;
    // IDs are kept in the plug-in's order, duplicates included.
    for (int i = 0; i < list.ArraySize(); ++i)
        ids << QByteArray::fromStdString(list.Element(i).ValueText("subjectId"));
    return ids;
}

bool kPluginSubject::find(const QByteArray& id, QString& why)
{
    // A key listed under the account that owns it takes its serial number once its seals are
    // read; reading them first gives every key the name it keeps for the whole run.
    QByteArray answer;
    QString ignored;
    // GetSealList failures are ignored; these reads matter only for the names they settle.
    for (const QByteArray& key : listed(1, QByteArray()))
        (void)call("GetSealList", {key, "0"}, answer, ignored);
    // The keys are listed again after the seal reads, so id is compared against their settled
    // names.
    const QList<QByteArray> keys = listed(1, QByteArray());
    // m_id is set even when nothing matches, and every later call passes it as the subject.
    m_id = id;
    // A match among the type 1 subjects marks a key; isKey and the wording in verifyPin follow
    // from that.
    m_key = keys.contains(id);
    if (m_key)
        return true;
    // Accounts are listed with id as the account argument. A match here leaves m_key false.
    const QList<QByteArray> accounts = listed(2, id);
    if (accounts.contains(id))
        return true;
    QStringList names;
    // why names every key and account listed, or gives a hint when both lists are empty.
    for (const QByteArray& k : keys + accounts)
        names << QString::fromUtf8(k);
    why = QStringLiteral("no USB key with serial number \"%1\" and no seal-server account of that name%2")
              .arg(QString::fromUtf8(id),
                   names.isEmpty() ? QStringLiteral(" (no subject is listed: is a key plugged in, the server set?)")
                                   : QStringLiteral(" (listed: %1)").arg(names.join(QStringLiteral(", "))));
    return false;
}

bool kPluginSubject::verifyPin(const std::string& pin, QString& why)
{
    QByteArray secret = QByteArray::fromStdString(pin);
    QByteArray answer;
    // The local copy of the PIN is wiped right after the call, whether the call worked or not.
    const bool called = call("VerifyPin", {m_id, secret}, answer, why);
    secret.fill('\0');
    neb::CJsonObject result;
    if (!called || !data("VerifyPin", answer, result, why))
        return false;
    // Only the exact text "true" in ret counts as accepted. Anything else reads errorCode, which
    // becomes -1 when it is not an integer.
    if (result.Element(0).ValueText("ret") == "true")
        return true;
    bool numeric = false;
    const long long code = text(result.Element(0).ValueText("errorCode")).toLongLong(&numeric);
    why = QStringLiteral("the %1 was refused (%2)")
              .arg(m_key ? QStringLiteral("PIN") : QStringLiteral("password"), codeText(numeric ? code : -1));
    return false;
}

bool kPluginSubject::seal(const QByteArray& esID, Seal& out, QString& why)
{
    QByteArray answer;
    neb::CJsonObject result;
    if (!call("GetSeal", {m_id, esID}, answer, why) || !data("GetSeal", answer, result, why))
        return false;
    const neb::CJsonObject& s = result.Element(0);
    // sealDataB64 must decode strictly to at least one byte; otherwise the seal is reported as
    // missing.
    if (!Base64DecodeStrict(s.ValueText("sealDataB64"), out.der) || out.der.isEmpty()) {
        why = QStringLiteral("GetSeal answered no seal for \"%1\"").arg(QString::fromUtf8(esID));
        return false;
    }
    out.esID = text(s.ValueText("esID"));
    out.name = text(s.ValueText("name"));
    // toInt gives 0 for an absent or non-numeric width or height, which matches the 0 that Seal
    // uses for "not said".
    out.width = text(s.ValueText("width")).toInt();
    out.height = text(s.ValueText("height")).toInt();
    return true;
}

bool kPluginSubject::sign(const QByteArray& esID, const QByteArray& digest, const QByteArray& propertyInfo,
                          QByteArray& value, QString& why)
{
    QByteArray answer;
    neb::CJsonObject result;
    // The subject and seal come first, the third argument is left empty, and the digest is sent
    // Base64-encoded.
    if (!call("SignData", {m_id, esID, QByteArray(), digest.toBase64(), "3", "1.2.156.10197.1.401", propertyInfo},
              answer, why)
        || !data("SignData", answer, result, why))
        return false;
    // signValue must decode strictly to a non-empty value.
    if (!Base64DecodeStrict(result.Element(0).ValueText("signValue"), value) || value.isEmpty()) {
        why = QStringLiteral("SignData answered no signature value");
        return false;
    }
    return true;
}
