// One call of a plug-in method by name: argument conversion and invocation.
#include "kMethodCall.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <exception>

#include <QFile>
#include <QIODevice>
#include <QObject>

#include "IPlugin.h"
#include "kLineText.h"

namespace {

constexpr int kMaxArguments = 10;

constexpr qint64 kReadPiece = 1 << 20;

// All of device into bytes, unless it holds more than maxBytes: then false, having read no more
// than one byte past the limit (so /dev/zero or an endless pipe ends too).
bool readAtMost(QIODevice& device, qint64 maxBytes, QByteArray& bytes)
{
    bytes.clear();
    // A device whose size is known and over the limit is refused before any byte is read; pipes
    // and other sequential devices are measured by reading.
    if (!device.isSequential() && device.size() > maxBytes)
        return false;
    for (;;) {
        // Reads in pieces of at most 1 MiB, each cut to what is left up to maxBytes + 1: with
        // maxBytes 64 MiB, once 64 MiB are held the next read asks for one byte, and if it arrives
        // the call fails. An empty read ends the loop as the end of the device.
        const QByteArray piece = device.read(qMin(kReadPiece, maxBytes + 1 - bytes.size()));
        if (piece.isEmpty())
            return true;
        bytes += piece;
        if (bytes.size() > maxBytes)
            return false;
    }
}

QString tooLarge(const QString& what, qint64 maxBytes)
{
    return QStringLiteral("%1 holds more than %2 bytes, the most an argument may be (--max-arg-bytes)")
        .arg(what)
        .arg(maxBytes);
}

void dropLineBreak(QByteArray& bytes)
{
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
}

// Decimal, or hexadecimal with 0x; the whole text must be the number.
bool parseNumber(const QByteArray& text, bool allowSign, long long min, unsigned long long max, long long& signedOut,
                 unsigned long long& unsignedOut)
{
    QByteArray t = text.trimmed();
    bool negative = false;
    // A sign is only taken before the 0x prefix, so "-0x10" gives -16 while "0x-10" fails the
    // digit check.
    if (allowSign && (t.startsWith('-') || t.startsWith('+'))) {
        negative = t.startsWith('-');
        t.remove(0, 1);
    }
    int base = 10;
    if (t.startsWith("0x") || t.startsWith("0X")) {
        base = 16;
        t.remove(0, 2);
    }
    if (t.isEmpty())
        return false;
    // Only digits of the base may remain, so "12abc" is refused instead of being read as 12, and
    // strtoull never sees a sign or blank of its own.
    for (char c : t)
        if (!(base == 16 ? std::isxdigit(static_cast<unsigned char>(c)) : std::isdigit(static_cast<unsigned char>(c))))
            return false;
    // errno is cleared because strtoull sets it only on overflow; a magnitude past ULLONG_MAX
    // fails here, and smaller ones are checked against min and max below.
    errno = 0;
    const unsigned long long magnitude = std::strtoull(t.constData(), nullptr, base);
    if (errno == ERANGE)
        return false;
    if (negative) {
        // min is an int bound here, so its magnitude fits.
        if (magnitude > static_cast<unsigned long long>(-min))
            return false;
        signedOut = -static_cast<long long>(magnitude);
        return true;
    }
    if (magnitude > max)
        return false;
    unsignedOut = magnitude;
    signedOut = static_cast<long long>(magnitude);
    return true;
}

} // namespace

std::vector<QMetaMethod> kMethodCall::methods(const QObject* plugin)
{
    std::vector<QMetaMethod> list;
    const QMetaObject* mo = plugin->metaObject();
    // Starting at IPlugin's method count skips every method of IPlugin and its bases; of the rest
    // only public plain methods are kept, not signals or slots.
    for (int i = IPlugin::staticMetaObject.methodCount(); i < mo->methodCount(); ++i) {
        const QMetaMethod m = mo->method(i);
        if (m.methodType() == QMetaMethod::Method && m.access() == QMetaMethod::Public)
            list.push_back(m);
    }
    return list;
}

QString kMethodCall::declaration(const QMetaMethod& method)
{
    QStringList parameters;
    const QList<QByteArray> types = method.parameterTypes();
    const QList<QByteArray> names = method.parameterNames();
    for (int i = 0; i < types.size(); ++i)
        parameters << QString::fromLatin1(types[i] + ' ' + names.value(i));
    return QStringLiteral("%1 %2(%3)")
        .arg(QString::fromLatin1(method.typeName()), QString::fromLatin1(method.name()), parameters.join(", "));
}

bool kMethodCall::expand(const QByteArray& argument, QIODevice* input, bool& inputUsed, QByteArray& bytes,
                         QString& error, qint64 maxBytes)
{
    if (!argument.startsWith('@')) {
        bytes = argument;
        return true;
    }
    // "@@home" becomes "@home", so a literal leading '@' can be passed.
    if (argument.startsWith("@@")) {
        bytes = argument.mid(1);
        return true;
    }
    if (argument == "@-") {
        // inputUsed is shared by every argument of one prepare() call and is set before reading,
        // so a second "@-" is refused even when the first read failed.
        if (inputUsed) {
            error = QStringLiteral("standard input can be read by one argument only");
            return false;
        }
        if (!input || !input->isReadable()) {
            error = QStringLiteral("cannot read standard input");
            return false;
        }
        inputUsed = true;
        if (!readAtMost(*input, maxBytes, bytes)) {
            bytes.clear();
            error = tooLarge(QStringLiteral("standard input"), maxBytes);
            return false;
        }
        dropLineBreak(bytes);
        return true;
    }
    // Any other '@' argument names a file, decoded with the local file-name encoding; a bare "@"
    // gives an empty name, which does not open.
    QFile file(QFile::decodeName(argument.mid(1)));
    if (!file.open(QIODevice::ReadOnly)) {
        error = QStringLiteral("cannot read %1: %2").arg(kLineText::quoted(argument.mid(1)), file.errorString());
        return false;
    }
    if (!readAtMost(file, maxBytes, bytes)) {
        bytes.clear();
        error = tooLarge(kLineText::quoted(argument.mid(1)), maxBytes);
        return false;
    }
    dropLineBreak(bytes);
    return true;
}

bool kMethodCall::convert(const QByteArray& type, QByteArray bytes, int position, const QByteArray& parameter,
                          Value& value, QString& error)
{
    value.typeName = type;
    long long s = 0;
    unsigned long long u = 0;
    bool ok = true;
    if (type == "char*") {
        // text points into the buffer of this Value's bytes, so it stays valid only while the
        // m_values element is not moved or refilled.
        value.bytes = std::move(bytes);
        // The method may write into its char* arguments: hand it a private copy.
        value.text = value.bytes.data();
    } else if (type == "int") {
        // int takes a sign and the whole INT_MIN to INT_MAX range, so "-0x80000000" is accepted;
        // ulong takes no sign, so "-1" is refused rather than wrapped.
        ok = parseNumber(bytes, true, INT_MIN, INT_MAX, s, u);
        value.i = static_cast<int>(s);
    } else if (type == "ulong") {
        ok = parseNumber(bytes, false, 0, ULONG_MAX, s, u);
        value.u = static_cast<ulong>(u);
    } else if (type == "bool") {
        // Case and blanks are ignored: " TRUE " is true and "0" is false, while "yes" leaves ok
        // false.
        const QByteArray t = bytes.trimmed().toLower();
        ok = t == "true" || t == "1" || t == "false" || t == "0";
        value.b = t == "true" || t == "1";
    } else {
        error = QStringLiteral("parameter %1 has the unsupported type %2").arg(QString::fromLatin1(parameter),
                                                                             QString::fromLatin1(type));
        return false;
    }
    if (!ok) {
        // Arguments over 40 bytes are cut to 40 plus "..." before quoting, so the message stays
        // short.
        const QByteArray shown = bytes.size() > 40 ? bytes.left(40) + "..." : bytes;
        error = QStringLiteral("argument %1 (%2 %3) is not a valid %2: %4")
                    .arg(position)
                    .arg(QString::fromLatin1(type), QString::fromLatin1(parameter), kLineText::quoted(shown));
    }
    return ok;
}

bool kMethodCall::prepare(QObject* plugin, const QByteArray& name, const QList<QByteArray>& arguments,
                          QIODevice* input, QString& error)
{
    m_plugin = plugin;
    m_method = QMetaMethod();
    // The first public method with the name wins, so of several overloads only the earliest in
    // meta-object order can be called.
    for (const QMetaMethod& m : methods(plugin))
        if (m.name() == name) {
            m_method = m;
            break;
        }
    if (!m_method.isValid()) {
        error = QStringLiteral("unknown method %1 (see 'kseal methods')").arg(kLineText::quoted(name));
        return false;
    }
    const QList<QByteArray> types = m_method.parameterTypes();
    const QList<QByteArray> names = m_method.parameterNames();
    // The count is checked before the ten-argument limit, so a wrong count is reported with the
    // full declaration.
    if (arguments.size() != types.size()) {
        error = QStringLiteral("%1 takes %2 argument(s), %3 given: %4")
                    .arg(QString::fromLatin1(name))
                    .arg(types.size())
                    .arg(arguments.size())
                    .arg(declaration(m_method));
        return false;
    }
    if (types.size() > kMaxArguments) {
        error = QStringLiteral("%1 takes more arguments than can be passed").arg(QString::fromLatin1(name));
        return false;
    }
    const QByteArray returnType = m_method.typeName();
    if (returnType != "char*" && returnType != "int") {
        error = QStringLiteral("%1 returns the unsupported type %2")
                    .arg(QString::fromLatin1(name), QString::fromLatin1(returnType));
        return false;
    }
    m_returnsText = returnType == "char*";
    // m_values takes its final size before any conversion, because convert() fills elements in
    // place and invoke() hands out addresses of their fields; after a failure the earlier elements
    // stay filled.
    m_values.assign(static_cast<size_t>(types.size()), Value());
    bool inputUsed = false;
    for (int i = 0; i < types.size(); ++i) {
        QByteArray bytes;
        if (!expand(arguments[i], input, inputUsed, bytes, error, m_maxArgumentBytes))
            return false;
        if (!convert(types[i], std::move(bytes), i + 1, names.value(i), m_values[static_cast<size_t>(i)], error))
            return false;
    }
    return true;
}

bool kMethodCall::setNull(int index)
{
    if (index < 0 || static_cast<size_t>(index) >= m_values.size())
        return false;
    Value& v = m_values[static_cast<size_t>(index)];
    // Only the pointer handed to the method becomes null; the converted bytes stay in the Value.
    if (v.typeName != "char*")
        return false;
    v.text = nullptr;
    return true;
}

bool kMethodCall::invoke(QString& error)
{
    // QMetaMethod::invoke takes at most ten arguments besides the return value; slots past the
    // last parameter keep a default QGenericArgument without a type name, which invoke treats as
    // no argument.
    QGenericArgument args[kMaxArguments];
    for (size_t i = 0; i < m_values.size(); ++i) {
        Value& v = m_values[i];
        void* data = nullptr;
        // For char* the address of the pointer itself is passed, as QGenericArgument expects the
        // address of the value; the final else is bool, the only type left after convert().
        if (v.typeName == "char*")
            data = &v.text;
        else if (v.typeName == "int")
            data = &v.i;
        else if (v.typeName == "ulong")
            data = &v.u;
        else
            data = &v.b;
        args[i] = QGenericArgument(v.typeName.constData(), data);
    }
    // Reset first so a refused or throwing call leaves text() empty and number() 0 instead of an
    // earlier answer.
    m_text = nullptr;
    m_number = 0;
    const QGenericReturnArgument ret = m_returnsText ? QGenericReturnArgument("char*", &m_text)
                                                     : QGenericReturnArgument("int", &m_number);
    bool ok = false;
    // An exception thrown by the plug-in method ends as a message; a std::exception adds its
    // what() text, read as UTF-8.
    try {
        ok = m_method.invoke(m_plugin, Qt::DirectConnection, ret, args[0], args[1], args[2], args[3], args[4],
                             args[5], args[6], args[7], args[8], args[9]);
    } catch (const std::exception& e) {
        error = QStringLiteral("%1 failed: %2").arg(QString::fromLatin1(name()), QString::fromUtf8(e.what()));
        return false;
    } catch (...) {
        error = QStringLiteral("%1 failed").arg(QString::fromLatin1(name()));
        return false;
    }
    if (!ok)
        error = QStringLiteral("%1 could not be invoked").arg(QString::fromLatin1(name()));
    return ok;
}
