// The application shell: the shut-down runs exactly once whatever ends the application, and
// only one instance runs per user.

#include "Audio/CoreAudioSupport.hpp"
#include "Main/ApplicationShell.hpp"
#include "Main/SignalBridge.hpp"
#include "Main/SingleInstance.hpp"
#include "App/AppModel.hpp"
#include "Platform/BuiltInDeviceWorld.hpp"
#include "UI/Window/ContentView.hpp"

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vessik::testing {
namespace {

namespace fs = std::filesystem;

class Shell : public ::testing::Test {
public:
    Shell() {
        std::string pattern = (fs::temp_directory_path() / "vessik-shell-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "no temporary folder";
        root = pattern;
    }
    ~Shell() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    std::unique_ptr<ApplicationShell> make() {
        ShellOptions options;
        options.chooseWorld = [](MainQueue& queue) {
            return ChosenDeviceWorld{BuiltInDeviceWorld::make(queue, IOClock::manual), "virtual"};
        };
        options.settingsFolder = root / "config";
        auto shell = std::make_unique<ApplicationShell>(options);
        shell->window().setAttribute(Qt::WA_DontShowOnScreen);
        return shell;
    }

    // Shows the window, runs `end` once the loop runs, and returns when the loop has ended.
    void runUntilQuit(ApplicationShell& shell, std::function<void()> end) {
        shell.show();
        QCoreApplication::processEvents();
        ASSERT_EQ(shell.model().readiness(), AppModel::Readiness::ready());
        shell.model().routeSystemAudioToLoopback();
        // Routed, so that giving the default output back is something the shut-down must do.
        const auto routed = AudioDevices::systemDefaultOutput();
        ASSERT_TRUE(routed.has_value());
        ASSERT_EQ(routed->name, BuiltInDeviceWorld::kLoopbackName);
        QTimer::singleShot(0, qApp, end);
        QTimer::singleShot(5000, qApp, [] { QCoreApplication::exit(99); }); // a hang fails, never blocks
        EXPECT_EQ(qApp->exec(), 0);
    }

    void expectShutDownOnce(ApplicationShell& shell) {
        EXPECT_EQ(shell.shutDownCount(), 1);
        shell.shutDown();
        EXPECT_EQ(shell.shutDownCount(), 1);
        EXPECT_TRUE(fs::exists(root / "config" / "settings.json"));
        // The default output went back to what it was before routing.
        const auto out = AudioDevices::systemDefaultOutput();
        ASSERT_TRUE(out.has_value());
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
        QApplication::setActiveWindow(&shell->window());
        QTest::keyClick(&shell->window(), Qt::Key_Q, Qt::ControlModifier);
    });
    expectShutDownOnce(*shell);
}

TEST_F(Shell, SigtermBecomesAnOrderlyQuitOnTheMainThread) {
    std::vector<QThread*> ranOn;
    auto shell = make();
    // The signal arrives on another thread, as it may on an audio thread; what it sets off
    // runs on the main thread all the same.
    auto* bridge = shell->findChild<SignalBridge*>();
    ASSERT_NE(bridge, nullptr);
    QObject::connect(bridge, &SignalBridge::received, bridge,
                     [&ranOn] { ranOn.push_back(QThread::currentThread()); }, Qt::DirectConnection);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, bridge,
                     [&ranOn] { ranOn.push_back(QThread::currentThread()); }, Qt::DirectConnection);
    runUntilQuit(*shell, [] { std::thread([] { ::raise(SIGTERM); }).join(); });
    EXPECT_EQ(ranOn, (std::vector<QThread*>{qApp->thread(), qApp->thread()}));
    expectShutDownOnce(*shell);
}

TEST_F(Shell, EveryWayOfEndingAtOnceStillShutsDownOnce) {
    auto shell = make();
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
    shell->shutDown();
    EXPECT_FALSE(fs::exists(root / "config" / "settings.json"));
}

TEST_F(Shell, TheLockAdmitsOneHolderAndIsFreedWhenItsHolderDies) {
    const fs::path lock = root / "vessik.lock";
    {
        auto first = SingleInstanceLock::acquire(lock);
        ASSERT_TRUE(first.has_value());
        EXPECT_FALSE(SingleInstanceLock::acquire(lock).has_value());
    }
    EXPECT_TRUE(SingleInstanceLock::acquire(lock).has_value());

    const pid_t child = fork();
    if (child == 0) {
        auto held = SingleInstanceLock::acquire(lock);
        std::abort(); // a crash: nothing is cleaned up
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(SingleInstanceLock::acquire(lock).has_value());
}

TEST_F(Shell, ASecondInstanceSaysSoAndExitsAtOnceWithStatusZero) {
    const fs::path runtime = root / "runtime";
    fs::create_directories(runtime);
    auto held = SingleInstanceLock::acquire(runtime / "vessik.lock");
    ASSERT_TRUE(held.has_value());

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(runtime.string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config-home").string()));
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
    EXPECT_EQ(err.count('\n'), 1);
    EXPECT_TRUE(err.contains("make snapshots"));
}

} // namespace
} // namespace vessik::testing
