// The application shell: the shut-down runs exactly once whatever ends the application, and
// only one instance runs per user.

#include "Audio/CoreAudioSupport.hpp"
#include "Main/ApplicationShell.hpp"
#include "Main/GiveBackHelper.hpp"
#include "Main/SignalBridge.hpp"
#include "Main/SingleInstance.hpp"
#include "App/Support/Files.hpp"
#include "App/AppModel.hpp"
#include "Platform/BuiltInDeviceWorld.hpp"
#include "UI/Window/ContentView.hpp"

#include "Audio/AppIdentifier.hpp"

#include <QApplication>
#include <QDeadlineTimer>
#include <QLocalSocket>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <optional>
#include <ostream>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vessik::testing {
namespace {

namespace fs = std::filesystem;

// Drives a whole ApplicationShell inside the test process for the ways of quitting, and starts the
// built binary for what only a separate process can show: exit status, standard error and files
// left behind. Each test gets a temporary folder that takes the place of the user's settings and
// runtime folders. The quit tests go through make, runUntilQuit and expectShutDownOnce in that
// order, since the last checks that the routing done by the second was undone. Binary adds a
// controlled environment, and the parameterized fixtures build on it to plant folders, locks and
// modes before the start.
class Shell : public ::testing::Test {
public:
    Shell() {
        std::string pattern = (fs::temp_directory_path() / "vessik-shell-XXXXXX").string();
        // An ASSERT returns from its function, which a constructor does not allow, so the failure
        // is recorded instead.
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary folder";
        root = pattern;
    }
    ~Shell() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The shell gets built-in devices whose IO cycles do not run by themselves, and a settings
    // folder under root, so no real device or user file is involved.
    std::unique_ptr<ApplicationShell> make() {
        ShellOptions options;
        options.chooseWorld = [](MainQueue& queue) {
            return ChosenDeviceWorld{BuiltInDeviceWorld::make(queue, IOClock::manual), "virtual", {}};
        };
        options.settingsFolder = root / "config";
        auto shell = std::make_unique<ApplicationShell>(options);
        // The window goes through the full show and close sequence without appearing on the screen
        // of whoever runs the tests.
        shell->window().setAttribute(Qt::WA_DontShowOnScreen);
        return shell;
    }

    // Shows the window, runs `end` once the loop runs, and returns when the loop has ended.
    void runUntilQuit(ApplicationShell& shell, std::function<void()> end) {
        shell.show();
        // Lets work queued by show() run before the model is asked whether it is ready.
        QCoreApplication::processEvents();
        ASSERT_EQ(shell.model().readiness(), AppModel::Readiness::ready());
        shell.model().routeSystemAudioToLoopback();
        // Routed, so that giving the default output back is something the shut-down must do.
        const auto routed = AudioDevices::systemDefaultOutput();
        ASSERT_TRUE(routed.has_value());
        ASSERT_EQ(routed->name, BuiltInDeviceWorld::kLoopbackName);
        // The action must wait for the loop: a quit requested before exec() has begun is lost, and
        // exec() would then run on until the timer below ends it with 99.
        QTimer::singleShot(0, qApp, end);
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(99); }); // a hang fails, never blocks
        // Zero means that the action under test ended the loop; 99 comes only from the timer.
        EXPECT_EQ(qApp->exec(), 0);
    }

    // Call it after runUntilQuit has returned. The explicit second shutDown() must leave the count
    // at 1, whichever route made the first call.
    void expectShutDownOnce(ApplicationShell& shell) {
        EXPECT_EQ(shell.shutDownCount(), 1);
        shell.shutDown();
        EXPECT_EQ(shell.shutDownCount(), 1);
        // The built-in devices keep a file of their own; the real devices' file is not made.
        EXPECT_TRUE(fs::exists(root / "config" / "settings-virtual.json"));
        EXPECT_FALSE(fs::exists(root / "config" / "settings.json"));
        // The default output went back to what it was before routing.
        const auto out = AudioDevices::systemDefaultOutput();
        ASSERT_TRUE(out.has_value());
        // runUntilQuit saw the loopback as the default output, so finding the speakers here proves
        // that it was given back and not merely left alone.
        EXPECT_EQ(out->name, BuiltInDeviceWorld::kSpeakersName);
        // The engine let go of the interface's volumes.
        EXPECT_EQ(shell.model().engine().state, RouterEngine::State::stopped());
    }

    fs::path root;
};

TEST_F(Shell, TheCloseButtonQuitsAndShutsDownOnce) {
    auto shell = make();
    runUntilQuit(*shell, [&] { shell->window().close(); });
    expectShutDownOnce(*shell);
}

TEST_F(Shell, CtrlQQuitsAndShutsDownOnce) {
    auto shell = make();
    runUntilQuit(*shell, [&] {
        // A shortcut is matched only in the active window, and a window kept off the screen is not
        // made active by the window system.
        QApplication::setActiveWindow(&shell->window());
        QTest::keyClick(&shell->window(), Qt::Key_Q, Qt::ControlModifier);
    });
    expectShutDownOnce(*shell);
}

TEST_F(Shell, SigtermBecomesAnOrderlyQuitOnTheMainThread) {
    // Declared before the shell so that it outlives it: both connections below write to it and
    // last as long as the bridge, which the shell owns.
    std::vector<QThread*> ranOn;
    auto shell = make();
    // The signal arrives on another thread, as it may on an audio thread; what it sets off
    // runs on the main thread all the same.
    auto* bridge = shell->findChild<SignalBridge*>();
    ASSERT_NE(bridge, nullptr);
    // A direct connection runs the lambda on the thread that emits the signal. A queued one would
    // report the receiver's thread and prove nothing.
    QObject::connect(bridge, &SignalBridge::received, bridge,
                     [&ranOn] { ranOn.push_back(QThread::currentThread()); }, Qt::DirectConnection);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, bridge,
                     [&ranOn] { ranOn.push_back(QThread::currentThread()); }, Qt::DirectConnection);
    // raise() signals the calling thread, so the handler runs on the new thread. The join keeps
    // that thread's whole life inside this one call.
    runUntilQuit(*shell, [] { std::thread([] { ::raise(SIGTERM); }).join(); });
    // One entry comes from the bridge and one from aboutToQuit, so this checks the number of
    // deliveries as well as their thread.
    EXPECT_EQ(ranOn, (std::vector<QThread*>{qApp->thread(), qApp->thread()}));
    expectShutDownOnce(*shell);
}

TEST_F(Shell, EveryWayOfEndingAtOnceStillShutsDownOnce) {
    auto shell = make();
    // All four requests are made within one callback, before the loop can act on the first, so the
    // later ones meet a quit that is already pending.
    runUntilQuit(*shell, [&] {
        ::raise(SIGHUP);
        QApplication::setActiveWindow(&shell->window());
        QTest::keyClick(&shell->window(), Qt::Key_Q, Qt::ControlModifier);
        shell->window().close();
        ::raise(SIGINT);
    });
    expectShutDownOnce(*shell);
}

TEST_F(Shell, EndingBeforeTheWindowWasShownStopsAndSavesNothing) {
    auto shell = make();
    // The window was never shown, so there is no session to save; writing a file here would store
    // a state the user never had.
    shell->shutDown();
    EXPECT_FALSE(fs::exists(root / "config" / "settings-virtual.json"));
}

TEST_F(Shell, AWorldThatCannotBeHadIsAStartErrorAndNothingElse) {
    ShellOptions options;
    // A null world with a reason is how a chooser reports failure; the reason comes back unchanged
    // from startError().
    options.chooseWorld = [](MainQueue&) { return ChosenDeviceWorld{nullptr, "pipewire", "no server"}; };
    options.settingsFolder = root / "config";
    ::testing::internal::CaptureStderr();
    {
        // The inner scope destroys the shell before the captured text is read, so output from its
        // destructor would be noticed too.
        ApplicationShell shell(options);
        EXPECT_EQ(shell.startError(), "no server");
        shell.shutDown();
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), ""); // the caller says it, once
    EXPECT_FALSE(fs::exists(root / "config"));
}

TEST_F(Shell, ALaterLaunchAsksTheRunningOneToRaiseItsWindow) {
    const fs::path socket = root / "vessik.socket";
    EXPECT_FALSE(RaiseChannel::ask(socket)); // nobody listens: no wait, no answer

    RaiseChannel channel;
    QString error;
    ASSERT_TRUE(channel.listen(socket, error)) << error.toStdString();
    struct stat info {};
    ASSERT_EQ(::stat(socket.c_str(), &info), 0);
    // The mask keeps the group's and others' bits: mode 0600 gives 0, while 0660 would give 060
    // and fail.
    EXPECT_EQ(info.st_mode & 077, 0u); // owner only
    int raises = 0;
    QObject::connect(&channel, &RaiseChannel::raiseRequested, [&] {
        ++raises;
        QCoreApplication::exit(0);
    });
    std::atomic<bool> answered{false};
    // ask() blocks until it is answered, and the answer comes from this thread's loop. Called from
    // this thread, it would wait for itself.
    std::thread later([&] { answered = RaiseChannel::ask(socket); });
    QTimer::singleShot(10000, qApp, [] { QCoreApplication::exit(99); }); // a hang fails, never blocks
    EXPECT_EQ(qApp->exec(), 0);
    // The raise ends the loop, perhaps before ask() has returned, so the result is read only after
    // the join.
    later.join();
    EXPECT_TRUE(answered);
    EXPECT_EQ(raises, 1);
}

// Runs the loop while `work` runs on a thread of its own, until it has returned.
void runBeside(std::function<void()> work) {
    // Written by the worker and read by the loop's thread, hence atomic. It is set after work()
    // has returned, so results that work stored are complete once the thread is joined.
    std::atomic<bool> done{false};
    std::thread beside([&] {
        work();
        done = true;
    });
    QTimer poll;
    // The worker does not end the loop itself; the timer looks at the flag every 5 ms on the
    // loop's own thread and ends it from there.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done) QCoreApplication::exit(0);
    });
    poll.start(5);
    // The timer object is the context, so this deadline is dropped when the function returns.
    // Otherwise, a deadline from one call could end the loop of a later one, as the tests below
    // call this many times.
    QTimer::singleShot(10000, &poll, [] { QCoreApplication::exit(99); }); // a hang fails, never blocks
    EXPECT_EQ(qApp->exec(), 0);
    beside.join();
}

// The token comes from another process of the user: only a plain, short one is handed on.
TEST_F(Shell, ALaterLaunchHandsOnItsLaunchersActivationTokenWhenItIsOne) {
    const fs::path socket = root / "vessik.socket";
    RaiseChannel channel;
    QString error;
    ASSERT_TRUE(channel.listen(socket, error)) << error.toStdString();
    std::vector<QString> received;
    QObject::connect(&channel, &RaiseChannel::raiseRequested,
                     [&](const QString& token) { received.push_back(token); });
    struct Case {
        const char* name;
        std::string token, handedOn;
    };
    // The limit is inclusive: a token of exactly this length passes whole, and one more character
    // makes it refused, not cut short.
    const std::string longest(RaiseChannel::kMaxTokenLength, 'a');
    const Case cases[] = {
        {"none", "", ""},
        {"a compositor's", "0f6f4e0c-5bb4-4a4e-9d1b-5e2d3c1b2a19", "0f6f4e0c-5bb4-4a4e-9d1b-5e2d3c1b2a19"},
        {"a startup id", "launcher/vessik/1234-0-host_TIME56789", "launcher/vessik/1234-0-host_TIME56789"},
        {"the longest", longest, longest},
        {"too long", longest + "a", ""},
        {"a space", "one two", ""},
        {"a line break", "one\nraise two", ""},
        {"a control character", "one\x1btwo", ""},
        {"not ASCII", "caf\xc3\xa9", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The channel and its list serve all cases, so what the last case received is removed
        // first.
        received.clear();
        bool answered = false;
        runBeside([&] { answered = RaiseChannel::ask(socket, c.token); });
        EXPECT_TRUE(answered);
        // The answer may come before the signal's handler ran: let it run.
        QCoreApplication::processEvents();
        // Comparing the whole list also checks the number of raises. A refused token costs only
        // the token: "one two" still raises the window once, with an empty string handed on.
        EXPECT_EQ(received, std::vector<QString>{QString::fromStdString(c.handedOn)});
    }

    // Requests of another making get no answer and raise nothing.
    const std::string foreign[] = {"raise one two\n", "raise \n", "raisee\n", std::string(300, 'r')};
    // These bypass ask() and write raw bytes: a second word, an empty token after the space, a
    // wrong command word and 300 characters without a line end.
    for (const std::string& request : foreign) {
        SCOPED_TRACE(request);
        received.clear();
        QByteArray answer;
        runBeside([&] {
            // The socket is made, used and destroyed on the worker's thread, where its blocking
            // waits do not hold up the loop that serves the other end.
            QLocalSocket peer;
            peer.connectToServer(QString::fromStdString(socket.string()));
            if (!peer.waitForConnected(2000)) return;
            peer.write(request.data(), static_cast<qint64>(request.size()));
            peer.waitForBytesWritten(2000);
            while (peer.waitForReadyRead(500)) answer += peer.readAll();
        });
        QCoreApplication::processEvents();
        EXPECT_TRUE(answer.isEmpty()) << answer.toStdString();
        EXPECT_TRUE(received.empty());
    }
}

TEST_F(Shell, TheLaunchersTokenIsTheActivationTokenElseTheStartupId) {
    struct Case {
        const char* name;
        const char* activation; // nullptr: unset
        const char* startup;
        std::string token;
    };
    // The last case sets the rule for a bad activation token: "two words" yields nothing, and the
    // valid startup id beside it is not used in its place.
    const Case cases[] = {
        {"neither", nullptr, nullptr, ""},
        {"the activation token", "wayland-token", nullptr, "wayland-token"},
        {"the startup id", nullptr, "x11_TIME1", "x11_TIME1"},
        {"both: the activation token", "wayland-token", "x11_TIME1", "wayland-token"},
        {"an activation token that is not one", "two words", "x11_TIME1", ""},
    };
    // An unset variable gives a null array, which the restoring code below uses to leave it unset.
    const QByteArray savedActivation = qgetenv("XDG_ACTIVATION_TOKEN");
    const QByteArray savedStartup = qgetenv("DESKTOP_STARTUP_ID");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::unsetenv("XDG_ACTIVATION_TOKEN");
        ::unsetenv("DESKTOP_STARTUP_ID");
        if (c.activation) ::setenv("XDG_ACTIVATION_TOKEN", c.activation, 1);
        if (c.startup) ::setenv("DESKTOP_STARTUP_ID", c.startup, 1);
        EXPECT_EQ(RaiseChannel::launchActivationToken(), c.token);
    }
    ::unsetenv("XDG_ACTIVATION_TOKEN");
    ::unsetenv("DESKTOP_STARTUP_ID");
    if (!savedActivation.isNull()) qputenv("XDG_ACTIVATION_TOKEN", savedActivation);
    if (!savedStartup.isNull()) qputenv("DESKTOP_STARTUP_ID", savedStartup);
}

TEST_F(Shell, TheTemporaryFallbackForTheLockIsMadePrivateAndALinkInItsPlaceIsRefused) {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    // The text is copied because changing the environment may invalidate what getenv returned.
    // After that, the pointer serves only to tell whether the variable was set.
    const std::string savedRuntime = runtime ? runtime : "";
    const char* tmp = std::getenv("TMPDIR");
    const std::string savedTmp = tmp ? tmp : "";
    ::unsetenv("XDG_RUNTIME_DIR");
    ::setenv("TMPDIR", root.c_str(), 1);
    // The name carries the effective user id, so users who share a temporary folder get different
    // ones: user 1000 gets vessik-1000.
    const fs::path expected = root / ("vessik-" + std::to_string(::geteuid()));

    std::string error;
    const auto made = SingleInstanceLock::runtimeFolder(error);
    EXPECT_EQ(made, std::optional<fs::path>(expected)) << error;
    // The folder must come out as exactly 0700, whatever the umask of the test run.
    EXPECT_EQ(fs::status(expected).permissions(), fs::perms::owner_all);

    // The folder just made has to go first, since a link cannot be created under a name in use.
    fs::remove(expected);
    // The second argument copies root's attributes, and mkdtemp made root private. The link's
    // target is therefore an acceptable folder in itself, and only the link can be the reason for
    // the refusal.
    fs::create_directory(root / "elsewhere", root);
    fs::create_directory_symlink(root / "elsewhere", expected);
    EXPECT_FALSE(SingleInstanceLock::runtimeFolder(error).has_value());
    EXPECT_EQ(error, "vessik cannot use the folder " + expected.string() + ": it is not a folder");

    if (runtime) ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    if (tmp)
        ::setenv("TMPDIR", savedTmp.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
}

TEST_F(Shell, TheLockAdmitsOneHolderAndIsFreedWhenItsHolderDies) {
    const fs::path lock = root / "vessik.lock";
    {
        auto first = SingleInstanceLock::acquire(lock).lock;
        ASSERT_TRUE(first.has_value());
        // A second attempt is refused even within the same process while first is in scope;
        // leaving the block frees the lock.
        EXPECT_FALSE(SingleInstanceLock::acquire(lock).lock.has_value());
    }
    // The result is a temporary that lets go at the end of the statement, so the child can take
    // the lock next.
    EXPECT_TRUE(SingleInstanceLock::acquire(lock).lock.has_value());

    const pid_t child = fork();
    if (child == 0) {
        auto held = SingleInstanceLock::acquire(lock);
        // _Exit leaves without running the exit handlers and buffered output copied from the
        // parent by fork.
        if (!held.lock) std::_Exit(1);
        std::abort(); // a crash: nothing is cleaned up
    }
    int status = 0;
    // The wait ensures that the child is gone, and its open files with it, before the lock is
    // tried again.
    waitpid(child, &status, 0);
    EXPECT_TRUE(SingleInstanceLock::acquire(lock).lock.has_value());
}

TEST_F(Shell, ASecondInstanceSaysSoAndExitsAtOnceWithStatusZero) {
    const fs::path runtime = root / "runtime";
    fs::create_directories(runtime);
    // Only the instance lock is held here, with no give-back lock beside it. That is the picture
    // of a running mixer, so the launch must leave and not wait.
    auto held = SingleInstanceLock::acquire(runtime / "vessik.lock").lock;
    ASSERT_TRUE(held.has_value());

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config-home").string()));
    // With a platform forced, a missing display cannot be what ends the second process.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    second.setProcessEnvironment(env);
    second.start(VESSIK_BINARY, {});
    ASSERT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(second.readAllStandardError()).trimmed(), "vessik is already running");
    EXPECT_FALSE(fs::exists(root / "config-home")); // no settings were read or written
}

TEST_F(Shell, WithoutADisplayTheApplicationSaysSoInOneLine) {
    QProcess app;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
    app.setProcessEnvironment(env);
    app.start(VESSIK_BINARY, {});
    ASSERT_TRUE(app.waitForFinished(10000));
    EXPECT_NE(app.exitCode(), 0);
    const QString err = QString::fromUtf8(app.readAllStandardError());
    // One line end means one message, with nothing from Qt before or after it.
    EXPECT_EQ(err.count('\n'), 1);
    EXPECT_TRUE(err.contains("make snapshots"));
}

// The real binary, started in a folder of its own with no display of its own.
class Binary : public Shell {
public:
    // Builds the environment without starting anything, so a test can still change env before it
    // runs the binary. Variables that could bring in the machine's own server, display or device
    // choice are removed first.
    Binary() {
        env = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_RUNTIME_DIR", "PIPEWIRE_REMOTE", "VESSIK_DEVICES", "DISPLAY",
                                 "WAYLAND_DISPLAY"})
            env.remove(name);
        fs::create_directory(root / "run");
        // Set explicitly because a permissive umask could leave the folder open to the group,
        // which the binary refuses.
        fs::permissions(root / "run", fs::perms::owner_all);
        fs::create_directories(root / "nopipewire");
        set("XDG_RUNTIME_DIR", root / "run");
        set("XDG_CONFIG_HOME", root / "config-home");
        set("PIPEWIRE_RUNTIME_DIR", root / "nopipewire"); // no server answers there
        env.insert("QT_QPA_PLATFORM", "offscreen");
    }

    void set(const char* name, const fs::path& value) {
        env.insert(name, QString::fromStdString(value.string()));
    }

    // Runs the binary until it ends by itself; its standard error.
    QString runToEnd(int& exitCode) {
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(VESSIK_BINARY, {});
        if (!app.waitForFinished(15000)) {
            app.kill();
            // kill() only sends the request; this waits until the process has really ended, before
            // its QProcess is destroyed.
            app.waitForFinished();
            ADD_FAILURE() << "the application did not end by itself";
        }
        // A crash becomes -1, so it cannot be mistaken for a status that a test expects.
        exitCode = app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
        return QString::fromUtf8(app.readAllStandardError());
    }

    // Runs the binary until its engine has started, then ends it as a desktop session would;
    // its standard error.
    QString runUntilStarted(int& exitCode) {
        QProcess app;
        app.setProcessEnvironment(env);
        // waitForReadyRead watches only the current read channel, which is standard output by
        // default. Without this line, log output would not wake the loop below.
        app.setReadChannel(QProcess::StandardError);
        app.start(VESSIK_BINARY, {});
        QString err;
        // Waits on the application's own output, bounded so that a fault fails; a busy machine
        // may keep it quiet for seconds between two lines.
        const QDeadlineTimer deadline(60000);
        // Ends on the awaited words, at the deadline or when the process has ended. Text is
        // collected across reads, so words split between two chunks are still found.
        while (!err.contains("engine started") && !deadline.hasExpired() &&
               app.state() != QProcess::NotRunning) {
            app.waitForReadyRead(250);
            err += QString::fromUtf8(app.readAllStandardError());
        }
        if (!err.contains("engine started")) ADD_FAILURE() << "the engine did not start";
        // On Unix this sends SIGTERM, so the binary ends through the same orderly quit as in the
        // signal test above.
        app.terminate();
        if (!app.waitForFinished(15000)) {
            app.kill();
            app.waitForFinished();
            ADD_FAILURE() << "the application did not end when asked";
        }
        // Picks up what was written between the last read and the end, including lines from the
        // shut-down.
        err += QString::fromUtf8(app.readAllStandardError());
        exitCode = app.exitStatus() == QProcess::NormalExit ? app.exitCode() : -1;
        return err;
    }

    fs::path settingsFolder() const { return root / "config-home" / std::string(kApplicationIdentifier); }

    // The user's file of the real devices, with an interface chosen and a mix of their own.
    std::string plantSettings() {
        // Returns the exact text written, so that a test can compare the file byte for byte after
        // the run.
        fs::create_directories(settingsFolder());
        const std::string text = R"({"selectedOutputUID":"usb-Studio-4x4","pairs":[{"gainDB":-12}]})";
        std::ofstream(settingsFolder() / "settings.json") << text;
        return text;
    }

    QProcessEnvironment env;
};

// Folders and files another user could reach or plant: each is refused in one line naming
// it, with a failure status, and is never taken for a running instance. The lock in each is
// held, as the other user would hold it.
struct RefusedCase {
    const char* name;
    // It receives the fixture because some cases must change the environment as well as the
    // folders, and it has to run before the binary starts.
    std::function<fs::path(Binary&)> plant; // returns the folder or file the line must name
    bool anotherUser = false;               // the plant gives it away
};

// ASSERT macros need a function that returns void, so the descriptor comes back through the
// parameter.
void holdLockIn(const fs::path& folder, std::optional<int>& fd) {
    fd = ::open((folder / "vessik.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(*fd, 0);
    ASSERT_EQ(::flock(*fd, LOCK_EX | LOCK_NB), 0);
}

// The lock lasts as long as this descriptor is open, which must span the binary's whole run. The
// fixture's destructor closes it.
std::optional<int> heldLock;

// The lock file is created and locked before the mode and owner change, so those settings cannot
// get in the way of the test's own open. Changing the owner needs privileges, which the test
// checks for before it plants anything.
fs::path plantFolder(const fs::path& folder, fs::perms mode, bool otherUser) {
    fs::create_directories(folder);
    holdLockIn(folder, heldLock);
    fs::permissions(folder, mode);
    if (otherUser) {
        EXPECT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
        EXPECT_EQ(::chown((folder / "vessik.lock").c_str(), 65534, 65534), 0);
    }
    return folder;
}

fs::path temporaryFallback(Binary& b) {
    // Without a runtime folder, the binary turns to the temporary one. The returned path is not
    // created here, so each caller decides on its owner and mode.
    b.env.remove("XDG_RUNTIME_DIR");
    fs::create_directories(b.root / "tmp");
    // Writable by all with the sticky bit, as a shared temporary folder usually is; only the
    // folder inside it is under test.
    fs::permissions(b.root / "tmp", fs::perms::all | fs::perms::sticky_bit);
    b.set("TMPDIR", b.root / "tmp");
    return b.root / "tmp" / ("vessik-" + std::to_string(::geteuid()));
}

const RefusedCase kRefused[] = {
    {"AnotherUsersOpenTemporaryFolder",
     [](Binary& b) { return plantFolder(temporaryFallback(b), fs::perms::all, true); }, true},
    {"AnotherUsersClosedTemporaryFolder",
     [](Binary& b) { return plantFolder(temporaryFallback(b), fs::perms::owner_all, true); }, true},
    {"AWorldWritableRuntimeFolder",
     [](Binary& b) { return plantFolder(b.root / "run", fs::perms::all, false); }},
    {"AGroupWritableRuntimeFolder",
     [](Binary& b) {
         // This amounts to 0770, which shows that write access for the group alone is enough for a
         // refusal.
         return plantFolder(b.root / "run", fs::perms::owner_all | fs::perms::group_all, false);
     }},
    {"AnotherUsersRuntimeFolder",
     [](Binary& b) { return plantFolder(b.root / "run", fs::perms::owner_all, true); }, true},
    {"ALockThatCannotBeOpened",
     [](Binary& b) {
         // A folder under the lock's name exists but cannot be opened for writing, so taking the
         // lock fails for a reason other than a holder.
         fs::create_directory(b.root / "run" / "vessik.lock");
         return b.root / "run" / "vessik.lock";
     }},
    {"AnotherUsersSettingsFolder",
     [](Binary& b) {
         fs::create_directories(b.settingsFolder());
         EXPECT_EQ(::chown(b.settingsFolder().c_str(), 65534, 65534), 0);
         return b.settingsFolder();
     },
     true},
};

class RefusedPlaces : public Binary, public ::testing::WithParamInterface<RefusedCase> {
public:
    // Closing the descriptor frees the lock, and the reset stops the next case from closing a
    // stale number, since not every case takes a lock.
    ~RefusedPlaces() override {
        if (heldLock) ::close(*heldLock);
        heldLock.reset();
    }
};

TEST_P(RefusedPlaces, AreOneLineNamingThemAndAFailure) {
    if (GetParam().anotherUser)
        if (const std::string why = whyNoFileForAnotherUser(); !why.empty()) GTEST_SKIP() << why;
    const fs::path named = GetParam().plant(*this);
    int status = 0;
    const QString err = runToEnd(status);
    // The status must be exactly 1, which also rules out a crash, reported as -1, and the 2 of an
    // unreachable display.
    EXPECT_EQ(status, 1) << err.toStdString();
    EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
    // The colon must follow the path directly, so naming .../run/vessik.lock does not satisfy a
    // case that expects .../run.
    EXPECT_TRUE(err.contains(QString::fromStdString(named.string()) + ":")) << err.toStdString();
    EXPECT_FALSE(err.contains("already running")) << err.toStdString();
    // A refused start must come before any settings are written, under either name.
    EXPECT_FALSE(fs::exists(settingsFolder() / "settings.json"));
    EXPECT_FALSE(fs::exists(settingsFolder() / "settings-virtual.json"));
}

// The case names become part of the test names, where spaces and punctuation are not allowed, so
// they are written as one word.
INSTANTIATE_TEST_SUITE_P(Places, RefusedPlaces, ::testing::ValuesIn(kRefused),
                         [](const auto& info) { return std::string(info.param.name); });

// The folders the application keeps for itself, found open to other users' writes (as a
// umask of 002 or a restored backup leaves them): their write access is taken away, one line
// says so, and the start goes on. Another user's are refused above.
struct OwnFolderCase {
    const char* name;
    // Holds either a member function of Binary or a free function that takes one; both are called
    // with the fixture. temporaryFallback also changes the environment when called.
    std::function<fs::path(Binary&)> place;
    unsigned mode;
    const char* madePrivate; // the end of the line that says so; empty: no line
};

const OwnFolderCase kOwnFolders[] = {
    {"SettingsFolderWritableByTheGroup", &Binary::settingsFolder, 0775,
     "(mode 0775); its mode is now 0755"},
    {"SettingsFolderWritableByAll", &Binary::settingsFolder, 0777,
     "(mode 0777); its mode is now 0755"},
    {"SettingsFolderPrivate", &Binary::settingsFolder, 0700, ""},
    {"TemporaryLockFolderWritableByTheGroup", temporaryFallback, 0775,
     "(mode 0775); its mode is now 0755"},
    {"TemporaryLockFolderWritableByAll", temporaryFallback, 0777,
     "(mode 0777); its mode is now 0755"},
    {"TemporaryLockFolderPrivate", temporaryFallback, 0700, ""},
};

class OwnFolders : public Binary, public ::testing::WithParamInterface<OwnFolderCase> {};

// Counts overlapping matches too, since the search resumes one character after each hit: "aa"
// occurs twice in "aaa".
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

TEST_P(OwnFolders, OpenToOthersAreMadePrivateInOneLineAndTheStartGoesOn) {
    const fs::path folder = GetParam().place(*this);
    fs::create_directories(folder);
    // The mode is set separately because the umask filters the one given at creation, which could
    // turn 0777 into 0755 and leave nothing to correct.
    fs::permissions(folder, static_cast<fs::perms>(GetParam().mode));
    env.insert("VESSIK_DEVICES", "virtual");
    int status = 0;
    const std::string err = runUntilStarted(status).toStdString();
    EXPECT_EQ(status, 0) << err;
    const std::string line = "[vessik] other users could write to the folder " + folder.string();
    // Tests the first character, so an empty text selects the branch that expects silence.
    if (*GetParam().madePrivate) {
        EXPECT_EQ(count(err, line), 1u) << err;
        // With the line end included, nothing may follow the new mode; the count above shows that
        // it was said once.
        EXPECT_NE(err.find(line + " " + GetParam().madePrivate + "\n"), std::string::npos) << err;
    } else {
        EXPECT_EQ(count(err, line), 0u) << err;
    }
    // Only the write bits of group and others are cleared: 0775 and 0777 both become 0755, while
    // 0700 stays as it was.
    EXPECT_EQ(static_cast<unsigned>(fs::status(folder).permissions()), GetParam().mode & ~022u);
    EXPECT_TRUE(fs::exists(settingsFolder() / "settings-virtual.json"));
}

INSTANTIATE_TEST_SUITE_P(Modes, OwnFolders, ::testing::ValuesIn(kOwnFolders),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Binary, AForcedPipeWireWithoutAServerIsOneLineAndAFailureThatKeepsTheFile) {
    const std::string stored = plantSettings();
    env.insert("VESSIK_DEVICES", "pipewire");
    int status = 0;
    const QString err = runToEnd(status);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(err.toStdString(), "vessik cannot run on PipeWire (VESSIK_DEVICES=pipewire): "
                                 "no PipeWire server socket was found\n");
    // The listing must hold the planted file and nothing else, so neither a virtual settings file
    // nor a leftover temporary one passes.
    EXPECT_EQ(entries(settingsFolder()), std::vector<std::string>{"settings.json"});
    EXPECT_EQ(readText(settingsFolder() / "settings.json"), stored);
}

TEST_F(Binary, TheBuiltInDevicesStandingInSayWhyAndKeepAFileOfTheirOwn) {
    // VESSIK_DEVICES stays unset here, so the missing server leads to the built-in devices where
    // the forced choice above leads to a failure.
    const std::string stored = plantSettings();
    int status = 0;
    const QString err = runUntilStarted(status);
    EXPECT_EQ(status, 0);

    // The reason must be the very first output, ahead of the line that names the world.
    EXPECT_TRUE(err.startsWith("[vessik] no PipeWire server socket was found; running on the "
                               "built-in virtual devices\n[vessik] device world: virtual\n"))
        << err.toStdString();
    EXPECT_EQ(readText(settingsFolder() / "settings.json"), stored);
    const std::string own = readText(settingsFolder() / "settings-virtual.json");
    // The planted file selects usb-Studio-4x4. Finding the built-in interface here shows that the
    // choice was not carried over from it.
    EXPECT_NE(own.find(R"("selectedOutputUID": ")" + std::string(BuiltInDeviceWorld::kInterfaceUID)), std::string::npos)
        << own;
}

// What holds the lock may be the helper giving back what a mixer that ended without its
// shut-down left: a launch then waits for it and runs, where a running mixer's lock alone
// sends it away at once (above). The helper may finish while the launch is still asking for
// a window to raise, here kept waiting by a socket that never answers.
struct GiveBackCase {
    const char* name;
    bool silentRaiseSocket;
    // How long both locks stay held after the process has started, and so the least time for which
    // the launch must keep waiting.
    int releaseAfterMs;
};

void PrintTo(const GiveBackCase& c, std::ostream* os) { *os << c.name; }

class GiveBackUnderWay : public Binary, public ::testing::WithParamInterface<GiveBackCase> {};

TEST_P(GiveBackUnderWay, KeepsALaunchWaitingUntilItIsDoneAndThenTheLaunchRuns) {
    auto hold = [&](const char* name) {
        const int fd = ::open((root / "run" / name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << name;
        return fd;
    };
    // The give-back lock is taken first and let go of last, as the helper does. A moment with only
    // the instance lock held would look like a running mixer, and the launch would leave.
    const int giveBack = hold(GiveBackHandshake::kUnderWayFileName);
    const int lock = hold(SingleInstanceLock::kFileName);
    int silent = -1;
    if (GetParam().silentRaiseSocket) {
        silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (root / "run" / RaiseChannel::kFileName).string();
        // One byte more than the length copies the terminating zero as well.
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        ASSERT_EQ(::bind(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        // The kernel completes connections into the queue without an accept, so the launch
        // connects and then waits for an answer instead of failing at once.
        ASSERT_EQ(::listen(silent, 4), 0); // connections queue, and nobody ever answers
    }
    QProcess app;
    app.setProcessEnvironment(env);
    app.setReadChannel(QProcess::StandardError);
    app.start(VESSIK_BINARY, {});
    ASSERT_TRUE(app.waitForStarted());
    // False means that the time ran out with the process still running, which is the wanted result
    // here; the call also serves as the delay before the release.
    EXPECT_FALSE(app.waitForFinished(GetParam().releaseAfterMs)) << "it did not wait";
    const QString before = QString::fromUtf8(app.readAllStandardError());
    EXPECT_FALSE(before.contains("already running")) << before.toStdString();
    ::close(lock); // the helper lets go of the mixer's lock first
    ::close(giveBack);
    QString err;
    const QDeadlineTimer deadline(60000);
    // The engine's start is the proof that the launch went on by itself once both locks were free;
    // nothing else is sent to it.
    while (!err.contains("engine started") && !deadline.hasExpired() && app.state() != QProcess::NotRunning) {
        app.waitForReadyRead(250);
        err += QString::fromUtf8(app.readAllStandardError());
    }
    EXPECT_TRUE(err.contains("engine started")) << err.toStdString();
    app.terminate();
    if (!app.waitForFinished(15000)) app.kill();
    app.waitForFinished();
    // Having waited must leave no mark on the result: the launch ends with 0, like one that found
    // the locks free.
    EXPECT_EQ(app.exitCode(), 0);
    if (silent >= 0) ::close(silent);
}

INSTANTIATE_TEST_SUITE_P(Cases, GiveBackUnderWay,
                         ::testing::Values(GiveBackCase{"DoneWhileTheLaunchWaits", false, 1500},
                                           GiveBackCase{"DoneWhileTheLaunchAsksForAWindow", true, 500}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace vessik::testing
