// A signing subject of the loaded seal plug-in, reached by method name the way a Host reaches it.
#pragma once

#include <string>

#include <QByteArray>
#include <QList>
#include <QString>

class QObject;
namespace neb {
class CJsonObject;
}

// Every call goes through the plug-in's methods by name (kMethodCall), as "kseal call" makes
// them, and every failure comes back as one line for a person: the method, the plug-in's code
// and its text for that code. The plug-in must outlive this object.
class kPluginSubject
{
public:
    struct Seal
    {
        QByteArray der; // the whole seal
        QString esID;
        QString name;
        int width = 0; // of its picture, in millimetres; 0 when the seal does not say
        int height = 0;
    };

    explicit kPluginSubject(QObject* plugin);

    // Lists the subjects (GetSubjectListV2) and settles on id: a USB key, named by its serial
    // number, or else a seal-server account of that name. A key's seals are read first
    // (GetSealList), since reading them names a key by its serial number. False with why when
    // no subject has that name; the names listed are given.
    [[nodiscard]] bool find(const QByteArray& id, QString& why);
    bool isKey() const { return m_key; }

    // VerifyPin: the key's PIN or the account's password. False with why when it is refused.
    [[nodiscard]] bool verifyPin(const std::string& pin, QString& why);
    // GetSeal: the seal named esID.
    [[nodiscard]] bool seal(const QByteArray& esID, Seal& out, QString& why);
    // SignData type 3: a GM/T electronic signature (version 4 for a version-4 seal) over
    // digest, an SM3 digest, with propertyInfo; value gets its DER.
    [[nodiscard]] bool sign(const QByteArray& esID, const QByteArray& digest, const QByteArray& propertyInfo,
                            QByteArray& value, QString& why);

private:
    // The answer of method called with arguments (passed literally, never as @FILE); false
    // with why when the call cannot be made.
    bool call(const char* method, const QList<QByteArray>& arguments, QByteArray& answer, QString& why);
    // The answer's data array when its code is 0; false with why (method, code, text) otherwise.
    bool data(const char* method, const QByteArray& answer, neb::CJsonObject& out, QString& why);
    // "code N: the plug-in's text for it".
    QString codeText(long long code);
    // The subject IDs a GetSubjectListV2 answer lists; empty when it lists none.
    QList<QByteArray> listed(int type, const QByteArray& account);

    QObject* m_plugin;
    QByteArray m_id;
    bool m_key = false;
};
