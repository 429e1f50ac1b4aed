// pavisk's hot keys in the sway test session, whose portal has no global shortcuts (none
// of Debian 12's sway stack provides them): the XWayland key grab holds both keys, and
// the user hears once what that cannot do. Skips without the session.
#include "desktop_support.h"
#include "fakeprompts.h"

#include "platform/portal/session.h"

#include <gtest/gtest.h>

namespace {

TEST(SwayHotKeys, WithoutThePortalsShortcutsTheXwaylandGrabHoldsBothKeys)
{
    if (qEnvironmentVariableIsEmpty("ORVANE_WAYLAND_BED") || qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"))
        GTEST_SKIP() << "no Wayland test session (scripts/wayland_session.sh starts one); skipping";
    DesktopTestApp();
    ASSERT_EQ(CurrentSession(), SessionKind::Wayland);
    FakePrompts prompts;
    desktop::TForm1 form;
    EXPECT_TRUE(form.HotKeyHeld(1));
    EXPECT_TRUE(form.HotKeyHeld(2));
    ASSERT_EQ(prompts.boxes.size(), 1u) << "only the note, no \"Unable to set\" message";
    EXPECT_TRUE(prompts.boxes[0].text.contains("global shortcuts")) << prompts.boxes[0].text.toStdString();
}

} // namespace
