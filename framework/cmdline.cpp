#include "framework/cmdline.h"

#include "framework/text.h"

#include <QCommandLineParser>
#include <QFileInfo>

#include <cstdio>
#include <cstring>

namespace {

AfxCommandLine& TheCommandLine() {
    static AfxCommandLine commandLine;
    return commandLine;
}

// Given as --name or --name=..., not as one of Qt's single-dash options.
bool GivenWithTwoDashes(int argc, char** argv, const QString& name) {
    const std::string option = "--" + AfxFromQString(name);
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (std::strncmp(arg, option.c_str(), option.size()) == 0 &&
            (arg[option.size()] == '\0' || arg[option.size()] == '='))
            return true;
    }
    return false;
}

} // namespace

void AfxSetCommandLine(AfxCommandLine commandLine) {
    TheCommandLine() = std::move(commandLine);
}

bool AfxParseCommandLine(int argc, char** argv, const std::string& program, int* exitCode) {
    const AfxCommandLine& commandLine = TheCommandLine();
    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(AfxToQString(commandLine.description));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Displays help on commandline options."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Displays version information."));
    parser.addOption(help);
    parser.addOption(version);
    for (const AfxCommandLineOption& o : commandLine.options)
        parser.addOption(QCommandLineOption(AfxToQString(o.name), AfxToQString(o.description),
                                            AfxToQString(o.valueName)));
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    const bool parsed = parser.parse(args);

    auto fail = [&](const std::string& message) {
        std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
        *exitCode = 2;
        return false;
    };
    if (parser.isSet(help)) {
        std::string text = AfxFromQString(parser.helpText());
        const std::string placeholder = "<executable_name>";
        if (const std::size_t at = text.find(placeholder); at != std::string::npos)
            text.replace(at, placeholder.size(), program);
        std::fputs(text.c_str(), stdout);
        *exitCode = 0;
        return false;
    }
    if (parser.isSet(version)) {
        std::printf("%s %s\n", program.c_str(), commandLine.version.c_str());
        *exitCode = 0;
        return false;
    }
    if (!parsed) {
        for (const QString& name : parser.unknownOptionNames())
            if (GivenWithTwoDashes(argc, argv, name))
                return fail("Unknown option '" + AfxFromQString(name) + "'.");
        if (parser.unknownOptionNames().isEmpty())
            return fail(AfxFromQString(parser.errorText()));
    }
    for (const AfxCommandLineOption& o : commandLine.options) {
        std::string error;
        const QString name = AfxToQString(o.name);
        const std::string value = !parser.isSet(name)   ? ""
                                  : o.valueName.empty() ? "1"
                                                        : AfxFromQString(parser.value(name));
        if (o.accept && !o.accept(value, &error))
            return fail(error);
    }
    return true;
}
