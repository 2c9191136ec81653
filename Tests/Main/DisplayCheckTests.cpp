// The displays a start finds: a window is shown where one answers, else one line says why,
// never Qt's abort.

#include "Main/DisplayCheck.hpp"

#include <QProcess>
#include <QProcessEnvironment>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace vessik::testing {
namespace {

namespace fs = std::filesystem;

// Tests the display decision at two levels. A table of offers goes straight through
// displayRefusal, where whole lines are compared and an empty one means that a window can be
// shown. Then the built binary is started with displays that do not answer, and only its exit and
// its standard error are judged. The second test thus shows that the line from the first reaches
// the user and that the process ends in an orderly way.
struct RefusalCase {
    const char* name;
    DisplayOffer offer;
    std::string line; // empty: the window can be shown
};

// Ends four of the five refusals; the one about the missing plugin names its own remedy and goes
// without it.
const std::string kSnapshots = "; `make snapshots` draws the window without one";

TEST(DisplayCheck, AWindowIsShownWhereADisplayAnswersElseOneLineSaysWhy) {
    // The strings are the forced platform, the Wayland display and the X display. The flags say,
    // in order, that Wayland answers, that its plugin is there and that X answers. So wayland-9
    // and :0 with false, true, true falls back on X and gives no line.
    const RefusalCase cases[] = {
        {"a forced platform is the user's choice", {"offscreen", "", "", false, false, false}, ""},
        {"none named",
         {"", "", "", false, false, false},
         "vessik needs a display (neither DISPLAY nor WAYLAND_DISPLAY is set)" + kSnapshots},
        {"X answers", {"", "", ":0", false, false, true}, ""},
        {"Wayland answers", {"", "wayland-0", "", true, true, false}, ""},
        {"Wayland without its plugin, through XWayland",
         {"", "wayland-0", ":0", true, false, true},
         ""},
        {"Wayland without its plugin, no X",
         {"", "wayland-0", "", true, false, false},
         "vessik cannot show its window on the Wayland display wayland-0 without Qt's Wayland "
         "plugin (the package qt6-wayland, which scripts/install-deps installs)"},
        {"Wayland gone, X answers", {"", "wayland-9", ":0", false, true, true}, ""},
        {"only Wayland, gone",
         {"", "wayland-9", "", false, true, false},
         "vessik cannot reach a display (WAYLAND_DISPLAY=wayland-9 does not answer)" + kSnapshots},
        {"only X, gone",
         {"", "", ":9", false, false, false},
         "vessik cannot reach a display (DISPLAY=:9 does not answer)" + kSnapshots},
        {"both gone",
         {"", "wayland-9", ":9", false, true, false},
         "vessik cannot reach a display (neither WAYLAND_DISPLAY=wayland-9 nor DISPLAY=:9 "
         "answers)" +
             kSnapshots},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(displayRefusal(c.offer), c.line);
    }
}

// The real binary in a session whose only display cannot be reached.
TEST(DisplayCheck, ADisplayThatDoesNotAnswerIsOneLineAndAFailureNotAnAbort) {
    std::string pattern = (fs::temp_directory_path() / "vessik-display-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so the path may be read from the
    // pattern only after this call.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    const fs::path root = pattern;
    // An X display number nobody serves: no socket of that number.
    int unused = 4000 + static_cast<int>(::getpid() % 1000);
    // The process id spreads runs over 4000 to 4999, and the loop steps past numbers in use:
    // process 12345 starts at 4345.
    while (fs::exists("/tmp/.X11-unix/X" + std::to_string(unused)))
        ++unused;
    const QString deadX = ":" + QString::number(unused);
    struct Case {
        const char* name;
        QString wayland, x11, says;
    };
    const Case cases[] = {
        {"Wayland", "wayland-gone", "", "WAYLAND_DISPLAY=wayland-gone does not answer"},
        {"X", "", deadX, "DISPLAY=" + deadX + " does not answer"},
        {"both", "wayland-gone", deadX,
         "neither WAYLAND_DISPLAY=wayland-gone nor DISPLAY=" + deadX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Inherited variables could name a display that does answer, and a forced platform is
        // accepted without a question, so either would hide the refusal.
        for (const char* name :
             {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE"})
            env.remove(name);
        // A relative Wayland name is looked up in this folder, which is new and holds no socket.
        env.insert("XDG_RUNTIME_DIR", QString::fromStdString(root.string()));
        env.insert("XDG_CONFIG_HOME", QString::fromStdString((root / "config").string()));
        if (!c.wayland.isEmpty()) env.insert("WAYLAND_DISPLAY", c.wayland);
        if (!c.x11.isEmpty()) env.insert("DISPLAY", c.x11);
        QProcess app;
        app.setProcessEnvironment(env);
        app.start(VESSIK_BINARY, {});
        ASSERT_TRUE(app.waitForFinished(15000));
        const QString err = QString::fromUtf8(app.readAllStandardError());
        // An abort would show here as a crash exit, which the exit code alone does not tell apart.
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << err.toStdString();
        EXPECT_EQ(app.exitCode(), 2) << err.toStdString();
        EXPECT_EQ(err.count('\n'), 1) << err.toStdString();
        EXPECT_TRUE(err.startsWith("vessik cannot reach a display (")) << err.toStdString();
        EXPECT_TRUE(err.contains(c.says)) << err.toStdString();
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

} // namespace
} // namespace vessik::testing
