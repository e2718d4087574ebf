/*
 * Qt Test cases for the program's start-up and launcher window, and for the message boxes that
 * turn answers into button indexes. Most cases build an app::Application around a
 * ScriptedPrompter, which answers each question from its queue and keeps every text shown, so the
 * tests can check exact messages without a person. RunningApp starts the program on images and
 * leaves its launcher up. Argument parsing is checked on its own through
 * app::ParseLaunchArguments. Worker shutdown, temporary-copy removal and the real QtPrompter are
 * each checked by a case of their own.
 */
#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <atomic>
#include <chrono>
#include <thread>

#include "app/launch_options.h"
#include "app/launcher_window.h"
#include "app/mode_window.h"
#include "app/qt_prompter.h"
#include "gui_fixture.h"
#include "platform/private_temp_folder.h"

// QTest::addColumn<app::Mode> and QFETCH of that column need app::Mode to be a registered
// metatype, which this declaration provides.
Q_DECLARE_METATYPE(app::Mode)

using gui_test::DefinitionFolder;
using gui_test::RunningApp;
using gui_test::ScriptedPrompter;

// QtTest runs each private slot in turn; a slot ending in `_data` supplies rows for the slot of
// the same name, which then runs once per row.
class LauncherTest : public QObject {
    Q_OBJECT
private slots:
    void startupFailureShowsWhyAndEndsNonZero_data();
    void startupFailureShowsWhyAndEndsNonZero();
    void launchArguments_data();
    void launchArguments();
    void modeArgumentOpensThatWindowAtOnce_data();
    void modeArgumentOpensThatWindowAtOnce();
    void goTwiceOpensOneWindow();
    void escapeLeavesLauncherOpen();
    void exitNoKeepsLauncherYesEndsWithZero();
    void leavingWaitsForRunningWorkers();
    void removeTempFilesTakesOnlyTqxFilesOfTheFolder();
    void messageBoxesMapAnswersToButtons();
};

// In each row start-up must fail: either one definition file is left out of the folder, or the log
// path cannot be opened. `named` is text the single message must contain.
void LauncherTest::startupFailureShowsWhyAndEndsNonZero_data() {
    QTest::addColumn<bool>("general");
    QTest::addColumn<bool>("thorough");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("named");
    QTest::newRow("thorough definitions missing") << true << false << ""
                                                  << "/ZORSigAdv.dll";
    QTest::newRow("general definitions missing") << false << true << ""
                                                 << "/ZORSig.dll";
    QTest::newRow("log cannot be opened") << true << true << "/nonexistent/old scan.zor"
                                          << "/nonexistent/old scan.zor";
}

// With a missing definition or log, start must end at once with code 1 and build no launcher. The
// one message shown names the file and carries the system's error text.
void LauncherTest::startupFailureShowsWhyAndEndsNonZero() {
    QFETCH(bool, general);
    QFETCH(bool, thorough);
    QFETCH(QString, log);
    QFETCH(QString, named);
    ScriptedPrompter prompter;
    DefinitionFolder definitions(general, thorough);
    app::Application program(prompter);
    app::LaunchOptions options;
    options.imagesOnly = true;
    options.logPath = log.toStdString();
    // A value in the returned optional means the program already ended with that code; an empty
    // optional means it keeps running.
    const auto exitCode = program.start(options, definitions.path());
    QCOMPARE(exitCode, std::optional<int>(1));
    QVERIFY(program.launcher() == nullptr);
    QCOMPARE(prompter.texts.size(), std::size_t{1});
    const QString text = QString::fromStdString(prompter.texts[0]);
    QVERIFY2(text.contains(named), qPrintable(text));
    QVERIFY2(text.contains("No such file or directory"), qPrintable(text));
    // Only the definition-file rows get the "Couldn't open source file: " opening; the log row is
    // checked for the path and error text alone.
    if (log.isEmpty()) {
        QVERIFY(text.startsWith("Couldn't open source file: "));
    }
}

// Worked example: "  \"/home/me/old scan.zor\" " loses its outer spaces and quotes and keeps the
// inner space. A lone trailing quote is dropped, inner quotes stay, and "--" makes the next word a
// log even when it looks like an option. A second log, a bare --image or any unknown option gives
// an error.
void LauncherTest::launchArguments_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QStringList>("images");
    QTest::addColumn<bool>("failed");
    QTest::newRow("nothing") << QStringList{} << "" << QStringList{} << false;
    QTest::newRow("quoted path with a space") << QStringList{"  \"/home/me/old scan.zor\" "}
                                              << "/home/me/old scan.zor" << QStringList{} << false;
    QTest::newRow("only a trailing quote")
        << QStringList{"/tmp/a.zor\""} << "/tmp/a.zor" << QStringList{} << false;
    QTest::newRow("inner quotes stay")
        << QStringList{"\"a\"b\".zor\""} << "a\"b\".zor" << QStringList{} << false;
    QTest::newRow("images and a log") << QStringList{"--image", "a.img", "--image=b.img", "log.zor"}
                                      << "log.zor" << QStringList{"a.img", "b.img"} << false;
    QTest::newRow("a log named like an option")
        << QStringList{"--", "--odd.zor"} << "--odd.zor" << QStringList{} << false;
    QTest::newRow("two logs") << QStringList{"a.zor", "b.zor"} << "" << QStringList{} << true;
    QTest::newRow("image without a file") << QStringList{"--image"} << "" << QStringList{} << true;
    QTest::newRow("unknown option") << QStringList{"--fast"} << "" << QStringList{} << true;
    // The picture tour is a test executable of its own; the program has no hook for it.
    QTest::newRow("no screenshot hook")
        << QStringList{"--screenshot", "/tmp/shots"} << "" << QStringList{} << true;
}

void LauncherTest::launchArguments() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, log);
    QFETCH(QStringList, images);
    QFETCH(bool, failed);
    // A non-empty error marks failure; the other fields are only compared when parsing succeeded.
    const app::LaunchOptions options = app::ParseLaunchArguments(arguments);
    QCOMPARE(!options.error.empty(), failed);
    if (failed) {
        return;
    }
    QCOMPARE(QString::fromStdString(options.logPath), log);
    QStringList got;
    for (const auto& image : options.imagePaths) {
        got << QString::fromStdString(image);
    }
    QCOMPARE(got, images);
}

// The mode word may follow --mode as its own argument or after "=". `carving` says whether the
// window's flow is Carving. Rows with Mode::None expect a parse error instead of a window.
void LauncherTest::modeArgumentOpensThatWindowAtOnce_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<app::Mode>("mode");
    QTest::addColumn<bool>("carving");
    QTest::newRow("basic") << QStringList{"--mode", "basic"} << app::Mode::BasicSearch << false;
    QTest::newRow("deep") << QStringList{"--mode=deep"} << app::Mode::DeepSearch << false;
    QTest::newRow("signature") << QStringList{"--mode", "signature"} << app::Mode::SignatureSearch
                               << true;
    QTest::newRow("video (no launcher panel)")
        << QStringList{"--mode=video"} << app::Mode::VideoSearch << true;
    QTest::newRow("an unknown word") << QStringList{"--mode", "raw"} << app::Mode::None << false;
    QTest::newRow("no word") << QStringList{"--mode"} << app::Mode::None << false;
}

void LauncherTest::modeArgumentOpensThatWindowAtOnce() {
    QFETCH(QStringList, arguments);
    QFETCH(app::Mode, mode);
    QFETCH(bool, carving);
    app::LaunchOptions options = app::ParseLaunchArguments(arguments);
    QCOMPARE(options.startMode, mode);
    QCOMPARE(options.error.empty(), mode != app::Mode::None);  // main() ends with 2 on an error
    if (mode == app::Mode::None) {
        return;
    }
    ScriptedPrompter prompter;
    DefinitionFolder definitions;
    // Video mode needs two more definition files, copied from the source tree's resources into the
    // temporary folder beside the two that DefinitionFolder writes.
    for (const char* name : {"ZORVideo.dll", "ZORVideoAdv.dll"}) {
        QFile::copy(QString(VELANTRIX_SOURCE_DIR "/resources/") + name,
                    QDir(QString::fromStdString(definitions.path())).filePath(name));
    }
    app::Application program(prompter);
    QTemporaryDir dir;
    options.imagesOnly = true;
    options.imagePaths = {gui_test::MakeTwoPartitionImage(dir).toStdString()};
    // An empty optional means the program is running, so launcher() is valid below.
    QVERIFY(!program.start(options, definitions.path()).has_value());
    app::LauncherWindow* launcher = program.launcher();
    // The mode window appears through the event loop, so the check polls. The launcher must end up
    // hidden behind it.
    QTRY_VERIFY(launcher->modeWindow() != nullptr && launcher->modeWindow()->isVisible());
    QVERIFY(!launcher->isVisible());
    QCOMPARE(launcher->modeWindow()->mode(), mode);
    QCOMPARE(launcher->modeWindow()->flow() == app::ModeWindow::Flow::Carving, carving);
    QCOMPARE(prompter.unexpected, 0);
}

// The second click lands while the launcher is still launching and must be ignored. The wait
// window shows until the mode window is up, and then the launcher hides.
void LauncherTest::goTwiceOpensOneWindow() {
    QTemporaryDir dir;
    RunningApp running({gui_test::MakeTwoPartitionImage(dir).toStdString()});
    app::LauncherWindow* launcher = running.program->launcher();
    QPushButton* go = launcher->goButton(app::Mode::BasicSearch);
    QCOMPARE(go->toolTip(), QString("Start with 'Basic Search' mode"));
    go->click();
    go->click();
    QVERIFY(launcher->isLaunching());
    QVERIFY(launcher->waitWindow() != nullptr && launcher->waitWindow()->isVisible());
    QTRY_VERIFY(launcher->modeWindow() != nullptr && launcher->modeWindow()->isVisible());
    QTRY_VERIFY(!launcher->isVisible());
    go->click();  // hidden, but a click that slips through still opens nothing
    // Gives any launch the stray click may have queued time to run before the top-level windows
    // are counted.
    QTest::qWait(20);
    int modeWindows = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        modeWindows += qobject_cast<app::ModeWindow*>(w) != nullptr ? 1 : 0;
    }
    QCOMPARE(modeWindows, 1);
    // The program state must record Basic Search as the mode chosen.
    QCOMPARE(running.program->state().modeIndex, app::Mode::BasicSearch);
    QCOMPARE(running.prompter.unexpected, 0);
}

// Escape on the launcher must neither ask a question nor end the program.
void LauncherTest::escapeLeavesLauncherOpen() {
    RunningApp running({});
    app::LauncherWindow* launcher = running.program->launcher();
    QSignalSpy finished(running.program.get(), &app::Application::finished);
    QTest::keyClick(launcher, Qt::Key_Escape);
    QVERIFY(launcher->isVisible());
    QVERIFY(running.prompter.texts.empty());
    QCOMPARE(finished.count(), 0);
}

// The Exit button asks for confirmation: "No" keeps the launcher open and emits nothing. Closing
// the window asks the same question, and "Yes" then emits finished with code 0.
void LauncherTest::exitNoKeepsLauncherYesEndsWithZero() {
    RunningApp running({});
    app::LauncherWindow* launcher = running.program->launcher();
    QSignalSpy finished(running.program.get(), &app::Application::finished);
    auto* exit = launcher->findChild<QPushButton*>("exit");
    QVERIFY(exit != nullptr);

    running.prompter.answers = {"No"};
    exit->click();
    QCOMPARE(running.prompter.lastText(), "Do you want to exit from Velantrix NTFS Recovery?");
    QVERIFY(launcher->isVisible());
    QCOMPARE(finished.count(), 0);

    running.prompter.answers = {"Yes"};
    launcher->close();  // the window's close command asks the same
    // Two texts: the question asked for the button and the one asked for the close.
    QCOMPARE(running.prompter.texts.size(), std::size_t{2});
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toInt(), 0);
    QCOMPARE(running.prompter.unexpected, 0);
}

// A named worker slot holds one worker at a time, so a second start under "scan" is refused while
// the first runs. quit(0) asks the worker to stop and blocks until it returns. wroteLast is
// therefore already true when quit comes back, without polling, and the slot accepts a new worker
// afterwards.
void LauncherTest::leavingWaitsForRunningWorkers() {
    RunningApp running({});
    app::WorkerSlots& workers = running.program->workers();
    std::atomic<bool> started = false;
    std::atomic<bool> wroteLast = false;
    // The worker polls its stop token every millisecond, so the stop request from quit is seen
    // quickly.
    QVERIFY(workers.start("scan", [&](std::stop_token stop) {
        started = true;
        while (!stop.stop_requested()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // What a worker finishes after the stop request must still be done before the exit.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        wroteLast = true;
    }));
    QVERIFY(!workers.start("scan", [](std::stop_token) {}));
    QTRY_VERIFY(started.load());
    running.program->quit(0);
    QVERIFY(wroteLast.load());
    QVERIFY(!workers.anyRunning());
    QVERIFY(workers.start("scan", [](std::stop_token) {}));
    // This worker returns at once, but on another thread, so its slot is polled until it frees.
    QTRY_VERIFY(!workers.isRunning("scan"));
}

// removeCopies deletes only some entries of the private folder. Here "aTQXb.jpg" and "TQX" go,
// while "keep.jpg", ".TQXhidden", the "sub" folder and the "TQXinside.jpg" inside it all stay.
void LauncherTest::removeTempFilesTakesOnlyTqxFilesOfTheFolder() {
    int errnum = 0;
    const auto folder = engine::platform::PrivateTempFolder::create(errnum);
    QVERIFY(folder != nullptr);
    const QDir dir(QString::fromStdString(folder->path()));
    // Creates an empty file; QFile closes it when it goes out of scope at the end of the lambda.
    const auto make = [&](const QString& name) {
        QFile file(dir.filePath(name));
        QVERIFY(file.open(QIODevice::WriteOnly));
    };
    QVERIFY(QDir(dir.path()).mkdir("sub"));
    make("aTQXb.jpg");
    make("TQX");
    make("keep.jpg");
    make(".TQXhidden");
    make("sub/TQXinside.jpg");
    folder->removeCopies();
    QStringList left =
        QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    left.sort();
    QCOMPARE(left, (QStringList{".TQXhidden", "keep.jpg", "sub"}));
    QVERIFY(QFile::exists(dir.filePath("sub/TQXinside.jpg")));
    // The entries that are left are removed by hand so the folder does not outlive the test.
    QDir(dir.path()).removeRecursively();
}

// QtPrompter's boxes are modal and block until answered. Each answer is therefore queued with a
// zero-delay timer, which runs inside the box's own event loop. That handler records the icon and
// default button, then clicks the button whose text matches once the '&' shortcut markers are
// stripped.
void LauncherTest::messageBoxesMapAnswersToButtons() {
    app::QtPrompter prompter;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString defaultText;
    const auto clickLater = [&](const QString& label) {
        QTimer::singleShot(0, [&, label] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box != nullptr);
            QCOMPARE(box->windowTitle(), QString("Message"));
            icon = box->icon();
            defaultText = box->defaultButton() != nullptr ? box->defaultButton()->text() : "";
            for (QAbstractButton* b : box->buttons()) {
                if (b->text().remove('&') == label) {
                    b->click();
                    return;
                }
            }
            QFAIL("no such button");
        });
    };
    const std::string yesNo[] = {"Yes", "No"};
    clickLater("Yes");
    // A Yes/No question shows the Question icon with "No" as its default, and "Yes" is index 0.
    QCOMPARE(prompter.ask("Leave?", yesNo), std::size_t{0});
    QCOMPARE(icon, QMessageBox::Question);
    QCOMPARE(defaultText.remove('&'), QString("No"));

    const std::string choices[] = {"Search Entire Drive as a single Partition", "OK, Go Back"};
    clickLater("OK, Go Back");
    // Without Yes/No buttons the box uses the Information icon, and the second button answers 1.
    QCOMPARE(prompter.ask("Whole disk?", choices), std::size_t{1});
    QCOMPARE(icon, QMessageBox::Information);

    // Escape gives the last answer, or the one the question names.
    const auto escapeLater = [] {
        QTimer::singleShot(0, [] {
            QWidget* box = QApplication::activeModalWidget();
            QVERIFY(box != nullptr);
            QTest::keyClick(box, Qt::Key_Escape);
        });
    };
    escapeLater();
    QCOMPARE(prompter.ask("Whole disk?", choices), std::size_t{1});
    const std::string scans[] = {"Perform Logical Scan", "Perform Physical Scan", "Cancel"};
    escapeLater();
    // With three buttons, plain ask would answer Escape with the last index, 2. askWithEscape
    // gives the named index 1 instead, while clicking Cancel still gives 2.
    QCOMPARE(prompter.askWithEscape("Logical or physical?", scans, 1), std::size_t{1});
    clickLater("Cancel");
    QCOMPARE(prompter.askWithEscape("Logical or physical?", scans, 1), std::size_t{2});

    // inform shows a box with a single "OK" button and returns only once it is clicked.
    clickLater("OK");
    prompter.inform("Done.");
    QCOMPARE(icon, QMessageBox::Information);
}

// QTEST_MAIN builds the QApplication and runs every slot. The moc include supplies the meta-object
// code for a Q_OBJECT class defined in a .cpp file.
QTEST_MAIN(LauncherTest)
#include "launcher_test.moc"
