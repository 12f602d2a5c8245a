// The command line of kseal: options, subcommands and exit statuses.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QIODevice;
class QTextStream;

// Exit statuses: 0 done; 1 the answer reports a failure (a JSON "code" other than 0, or a
// non-zero status int); 2 usage or setup error, with one line on err.
class kSealCommand
{
public:
    // defaultPluginDir: where plug-ins are looked for without --plugins.
    explicit kSealCommand(QString defaultPluginDir);

    // arguments: the command line without the program name, as raw bytes. input serves
    // "@-" arguments and may be null.
    int run(const QList<QByteArray>& arguments, QIODevice* input, QTextStream& out, QTextStream& err);

    static QString usage();

private:
    int usageError(QTextStream& err, const QString& message) const;

    QString m_defaultPluginDir;
};
