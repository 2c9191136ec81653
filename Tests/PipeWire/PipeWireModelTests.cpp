#include "PipeWire/Support/PipeWireModelFixture.hpp"

using namespace vessik;
using namespace vessik::testing;

namespace {

using Readiness = AppModel::Readiness;

TEST_F(PipeWireModelTest, TheFooterFiguresAreWhatTheGraphRunsAndFollowIt) {
    struct Unforce {
        ~Unforce() { shell("pw-metadata -n settings 0 clock.force-quantum 0 >/dev/null"); }
    } unforce;
    ASSERT_TRUE(shell("pw-metadata -n settings 0 clock.force-quantum 1024 >/dev/null"));
    AppModel& m = launch();
    ASSERT_EQ(m.readiness(), Readiness::ready());
    EXPECT_EQ(m.bufferFrames(), 1024);
    EXPECT_EQ(m.sampleRate(), 48000.0);

    int heard = 0;
    QObject::connect(&m, &AppModel::bufferFramesChanged, [&] { ++heard; });
    ASSERT_TRUE(shell("pw-metadata -n settings 0 clock.force-quantum 512 >/dev/null"));
    EXPECT_TRUE(drainUntil(queue, [&] { return m.bufferFrames() == 512; })) << m.bufferFrames();
    EXPECT_EQ(heard, 1);
}

} // namespace
