// kseal: a command-line Host that loads the plug-ins and calls the seal plug-in by name.
#include <cstdio>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTextStream>

#include "kPlatformHost.h"
#include "kSealCommand.h"

int main(int argc, char* argv[])
{
    // Raw bytes: Base64 and paths must reach the plug-in unchanged, whatever the locale.
    QList<QByteArray> arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QByteArray(argv[i]);

    QCoreApplication app(argc, argv);
    QFile input;
    input.open(stdin, QIODevice::ReadOnly);
    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");

    // Plug-ins sit beside the Host library, in a build folder and installed alike.
    kSealCommand command(kPlatformHost::defaultPluginDir());
    const int status = command.run(arguments, &input, out, err);
    out.flush();
    err.flush();
    return status;
}
