// One call of a plug-in method by name: argument conversion and invocation.
#pragma once

#include <vector>

#include <QByteArray>
#include <QList>
#include <QMetaMethod>
#include <QString>

class QIODevice;
class QObject;

class kMethodCall
{
public:
    // The plug-in's own invokable methods in meta-object order (after those of IPlugin).
    static std::vector<QMetaMethod> methods(const QObject* plugin);
    // "char* GetCertList(char* strSubjectID, int nAlgorithmType)".
    static QString declaration(const QMetaMethod& method);

    // The most bytes an "@FILE" or "@-" argument may stand for, unless the caller says otherwise.
    static constexpr qint64 kDefaultMaxArgumentBytes = qint64(64) << 20;

    // The text an argument stands for: "@FILE" the file's bytes, "@-" the bytes of input
    // (once per call), "@@..." the text after the first '@', anything else itself. One
    // trailing line break of a file or input is dropped. False with a message on failure,
    // also for a file or input of more than maxBytes bytes (then read no further than that).
    static bool expand(const QByteArray& argument, QIODevice* input, bool& inputUsed, QByteArray& bytes,
                       QString& error, qint64 maxBytes = kDefaultMaxArgumentBytes);

    // The limit of expand() for the arguments prepare() converts.
    void setMaxArgumentBytes(qint64 maxBytes) { m_maxArgumentBytes = maxBytes; }

    // Finds the method and converts each argument to its parameter type (char*, int,
    // bool, ulong). False with a one-line message on a usage error; arguments quoted in it are
    // escaped (kLineText::quoted), so it stays one line whatever they hold.
    bool prepare(QObject* plugin, const QByteArray& name, const QList<QByteArray>& arguments, QIODevice* input,
                 QString& error);
    // Makes the prepared char* argument at index (from 0) a null pointer, as a careless Host may
    // pass. False when there is no such char* argument.
    bool setNull(int index);
    // Invokes the prepared method directly. False with a message when the meta-object refuses.
    bool invoke(QString& error);

    QByteArray name() const { return m_method.name(); }
    bool returnsText() const { return m_returnsText; }
    // The char* answer (empty for null) or the int answer.
    QByteArray text() const { return m_text ? QByteArray(m_text) : QByteArray(); }
    int number() const { return m_number; }

private:
    struct Value
    {
        QByteArray typeName;
        QByteArray bytes;
        char* text = nullptr;
        int i = 0;
        bool b = false;
        ulong u = 0;
    };

    static bool convert(const QByteArray& type, QByteArray bytes, int position, const QByteArray& parameter,
                        Value& value, QString& error);

    QObject* m_plugin = nullptr;
    QMetaMethod m_method;
    // Sized once in prepare(): invoke() hands out pointers into it.
    std::vector<Value> m_values;
    bool m_returnsText = false;
    char* m_text = nullptr;
    int m_number = 0;
    qint64 m_maxArgumentBytes = kDefaultMaxArgumentBytes;
};
