/*
 * Starts the program: the command line is parsed before any window exists. --help is answered on
 * stdout with exit code 0 and an unusable line on stderr with code 2; otherwise the options go to
 * Application.
 */
#include <QApplication>
#include <cstdio>

#include "app/application.h"
#include "app/launch_options.h"
#include "app/qt_prompter.h"

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName("velantrix-recovery");
    QApplication::setApplicationVersion(VELANTRIX_VERSION_TEXT);
    QGuiApplication::setDesktopFileName("velantrix-recovery");

    const app::LaunchOptions options = app::ParseLaunchArguments(QApplication::arguments().mid(1));
    if (options.help) {
        std::fputs(app::UsageText().c_str(), stdout);
        return 0;
    }
    if (!options.error.empty()) {
        std::fprintf(stderr, "velantrix-recovery: %s\n%s", options.error.c_str(),
                     app::UsageText().c_str());
        return 2;
    }

    app::QtPrompter prompter;
    app::Application program(prompter);
    program.runIn(application);

    // A value from start means the program ends at once with that code; without one the Qt event
    // loop runs.
    if (const auto exitCode =
            program.start(options, QCoreApplication::applicationDirPath().toStdString())) {
        return *exitCode;
    }
    return QApplication::exec();
}
