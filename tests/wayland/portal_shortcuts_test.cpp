// Global shortcuts through the desktop portal, against a portal of our own on a private
// bus: what the client asks for, how it reads each kind of answer, and pavisk's hot keys
// in a Wayland session with and without a portal.
#include "desktop_support.h"
#include "fakeprompts.h"
#include "portalsupport.h"

#include "platform/hotkeys.h"
#include "platform/portal/session.h"
#include "platform/windowsystem.h"

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {
using portalsupport::FakePortal;
using portalsupport::PrivateBus;

// The text a trigger must have exactly, modifiers first and SHIFT before CTRL. It is compared with
// what TriggerText builds and with what pavisk sends to the portal.
const QString kTrigger = QStringLiteral("SHIFT+CTRL+T");

// The order matters: the tests read the request by index and compare the bound ids as an ordered
// list, click-through first.
QList<PortalShortcutEntry> TwoShortcuts()
{
    return {
        {QStringLiteral("click-through"),
         {{QStringLiteral("description"), QStringLiteral("click-through")},
          {QStringLiteral("preferred_trigger"), QStringLiteral("SHIFT+CTRL+T")}}},
        {QStringLiteral("hide-show"),
         {{QStringLiteral("description"), QStringLiteral("hide/show")},
          {QStringLiteral("preferred_trigger"), QStringLiteral("SHIFT+CTRL+H")}}},
    };
}

// A portal and a client on connections of their own, so the calls really cross the bus.
struct Bed {
    QDBusConnection portalBus;
    QDBusConnection clientBus;
    std::unique_ptr<FakePortal> portal;
    // Qt keeps connections by name for the whole process, so each bed needs a name of its own. The
    // portal is built on portalBus, which therefore has to be declared before it.
    explicit Bed(const QString& name)
        : portalBus(PrivateBus::Instance().Connect(name + "-portal")),
          clientBus(PrivateBus::Instance().Connect(name + "-client")),
          portal(std::make_unique<FakePortal>(portalBus))
    {
    }
    // The portal goes first, while its connection is still open. A test declares its client after
    // the bed, so the client is destroyed before this runs, even when an assertion ends the test
    // early.
    ~Bed()
    {
        portal.reset();
        QDBusConnection::disconnectFromBus(portalBus.name());
        QDBusConnection::disconnectFromBus(clientBus.name());
    }
};

// Waits in steps of 10 ms that run the event loop, since the bus signals and the slots they reach
// need it. The condition is asked once more at the end, so it must be repeatable, and a change
// during the last step still counts.
bool WaitFor(const std::function<bool()>& done, int ms = 2000)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QTest::qWait(10);
    return done();
}

class PortalShortcutsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The bus first: it becomes the session bus the program under test asks.
        PrivateBus::Instance();
        DesktopTestApp();
        REQUIRE_PRIVATE_BUS();
    }
};

TEST_F(PortalShortcutsTest, BindsBothShortcutsDeliversActivationsAndClosesTheSession)
{
    Bed bed(QStringLiteral("bind"));
    ASSERT_TRUE(bed.portal->Start());
    // On the heap, so that the test can destroy the client while the portal is still there to see
    // its session closed.
    auto client = std::make_unique<PortalShortcuts>(bed.clientBus);
    QSignalSpy fired(client.get(), &PortalShortcuts::activated);

    ASSERT_EQ(client->Bind(TwoShortcuts(), 5000), PortalShortcuts::Outcome::Bound);
    // The whole list is compared, so an additional, missing or reordered call fails too.
    EXPECT_EQ(bed.portal->calls, QStringList({"GlobalShortcuts.CreateSession", "GlobalShortcuts.BindShortcuts"}));
    EXPECT_EQ(client->BoundIds(), QStringList({"click-through", "hide-show"}));
    EXPECT_EQ(client->SessionPath(), bed.portal->sessionPath);
    ASSERT_EQ(bed.portal->boundRequest.size(), 2);
    EXPECT_EQ(bed.portal->boundRequest[1].properties.value("description").toString(), "hide/show");
    EXPECT_EQ(bed.portal->boundRequest[1].properties.value("preferred_trigger").toString(), "SHIFT+CTRL+H");

    bed.portal->Activate(QStringLiteral("hide-show"));
    bed.portal->Activate(QStringLiteral("not-ours"));
    ASSERT_TRUE(WaitFor([&] { return fired.count() >= 1; }));
    // Time for the second activation to arrive. The wait above ends at the first signal, so
    // without this pause a wrongly delivered "not-ours" could come after the count was checked.
    QTest::qWait(100);
    ASSERT_EQ(fired.count(), 1) << "an id the portal did not bind for us is ignored";
    EXPECT_EQ(fired[0][0].toString(), "hide-show");

    client.reset();
    EXPECT_TRUE(WaitFor([&] { return bed.portal->sessionClosed; })) << "the session is given back at exit";
}

TEST_F(PortalShortcutsTest, AnswersOtherThanABindingAreReadAsSuch)
{
    struct Case {
        const char* name;
        // Runs before the portal starts, so its answers are settled before the client can ask.
        std::function<void(FakePortal&)> setUp;
        bool start; // whether the portal is on the bus at all
        PortalShortcuts::Outcome expected;
        QStringList bound;
    };
    // Unavailable means that no answer came: no portal, no interface or no reply in time. Refused
    // means that the portal answered with a nonzero code or bound nothing. One shortcut of two is
    // enough for Bound, and BoundIds then lists just that one: with "click-through" left out, only
    // "hide-show".
    const Case cases[] = {
        {"no portal on the bus", [](FakePortal&) {}, false, PortalShortcuts::Outcome::Unavailable, {}},
        {"portal without the interface", [](FakePortal& p) { p.offerShortcuts = false; }, true,
         PortalShortcuts::Outcome::Unavailable, {}},
        {"user cancelled", [](FakePortal& p) { p.bindCode = 1; }, true, PortalShortcuts::Outcome::Refused, {}},
        {"other failure", [](FakePortal& p) { p.bindCode = 2; }, true, PortalShortcuts::Outcome::Refused, {}},
        {"nothing bound", [](FakePortal& p) { p.leaveUnbound = {"click-through", "hide-show"}; }, true,
         PortalShortcuts::Outcome::Refused, {}},
        {"one of two bound", [](FakePortal& p) { p.leaveUnbound = {"click-through"}; }, true,
         PortalShortcuts::Outcome::Bound, {"hide-show"}},
        {"request paths of the portal's own", [](FakePortal& p) { p.ignoreHandleToken = true; }, true,
         PortalShortcuts::Outcome::Bound, {"click-through", "hide-show"}},
        {"no answer in time", [](FakePortal& p) { p.answer = false; }, true, PortalShortcuts::Outcome::Unavailable,
         {}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bus pair for each case, named case1, case2 and so on, so no connection or portal
        // setting carries over.
        Bed bed(QStringLiteral("case%1").arg(++n));
        c.setUp(*bed.portal);
        if (c.start) {
            ASSERT_TRUE(bed.portal->Start());
        }
        PortalShortcuts client(bed.clientBus);
        QElapsedTimer t;
        t.start();
        // The silent portal uses up these 400 ms; the limit of 2000 ms below leaves room for a
        // slow machine.
        EXPECT_EQ(client.Bind(TwoShortcuts(), 400), c.expected);
        EXPECT_LT(t.elapsed(), 2000) << "the wait is bounded";
        EXPECT_EQ(client.BoundIds(), c.bound);
        if (c.expected == PortalShortcuts::Outcome::Refused && c.start) {
            EXPECT_TRUE(WaitFor([&] { return bed.portal->sessionClosed; })) << "a refused session is closed";
        }
    }
}

TEST(PortalTrigger, NamesKeysTheWayTheShortcutsSpecificationDoes)
{
    EXPECT_EQ(PortalShortcuts::TriggerText(Qt::ShiftModifier | Qt::ControlModifier, Qt::Key_T), kTrigger);
    EXPECT_EQ(PortalShortcuts::TriggerText(Qt::AltModifier | Qt::MetaModifier, Qt::Key_F5), "ALT+LOGO+F5");
    // A key without a trigger name gives an empty text, even though its modifier has one.
    EXPECT_EQ(PortalShortcuts::TriggerText(Qt::ControlModifier, Qt::Key_Escape), "");
}

// pavisk in a Wayland session. Offscreen there is no X server, so the portal is the only
// road a hot key has.
struct WaylandSession {
    // A member initialiser runs before the constructor's body, so this holds the value from before
    // the override.
    QByteArray oldWayland = qgetenv("WAYLAND_DISPLAY");
    WaylandSession()
    {
        qputenv("WAYLAND_DISPLAY", "wayland-test");
        ForgetShownNotes();
    }
    ~WaylandSession() { qputenv("WAYLAND_DISPLAY", oldWayland); }
};

TEST_F(PortalShortcutsTest, PaviskHotKeysGoThroughThePortalInAWaylandSession)
{
    WaylandSession session;
    ASSERT_EQ(CurrentSession(), SessionKind::Wayland);
    // The program asks the session bus, where this portal sits.
    QDBusConnection portalBus = QDBusConnection::connectToBus(PrivateBus::Instance().address, "pavisk-portal");
    FakePortal portal(portalBus);
    ASSERT_TRUE(portal.Start());
    {
        FakePrompts prompts;
        // Held by pointer so that the form can be destroyed while the portal still listens for the
        // session's end.
        auto form = std::make_unique<desktop::TForm1>();
        form->show();
        // The message is evaluated only on failure, so front() is not called on an empty list.
        EXPECT_TRUE(prompts.boxes.empty()) << prompts.boxes.front().text.toStdString();
        ASSERT_EQ(portal.boundRequest.size(), 2);
        EXPECT_EQ(portal.boundRequest[0].properties.value("description").toString(), "click-through");
        EXPECT_EQ(portal.boundRequest[0].properties.value("preferred_trigger").toString(), kTrigger);

        portal.Activate(QStringLiteral("click-through"));
        // The first toggle must be seen before the second is sent. Otherwise the wait for "not
        // click-through" could succeed at once, before either activation had arrived.
        EXPECT_TRUE(WaitFor([&] { return IsClickThrough(form.get()); }));
        portal.Activate(QStringLiteral("click-through"));
        EXPECT_TRUE(WaitFor([&] { return !IsClickThrough(form.get()); }));
        form.reset();
    }
    EXPECT_TRUE(WaitFor([&] { return portal.sessionClosed; })) << "the hot keys are released at exit";
    // The portal leaves the session bus here; the next test counts on finding none there.
    portal.Stop();
    QDBusConnection::disconnectFromBus(portalBus.name());
}

TEST_F(PortalShortcutsTest, WithoutAPortalTheNoteComesOnceAndTheMessagesOnlyForKeysNoRoadHolds)
{
    WaylandSession session;
    std::vector<QString> texts;
    // Two forms in one process: the first gives the note and two key messages, the second only the
    // two messages, so 3 + 2 = 5 texts.
    for (int run = 0; run < 2; ++run) {
        FakePrompts prompts;
        desktop::TForm1 form;
        for (const auto& b : prompts.boxes)
            texts.push_back(b.text);
    }
    // Offscreen no X grab works either, so both keys are reported each time; the note
    // about what a Wayland desktop without the portal cannot do comes once per run.
    ASSERT_EQ(texts.size(), 5u);
    EXPECT_TRUE(texts[0].contains("global shortcuts")) << texts[0].toStdString();
    EXPECT_EQ(texts[1], "Unable to set SHIFT+CTRL+T (click-through) hotkey.");
    EXPECT_EQ(texts[2], "Unable to set SHIFT+CTRL+H (hide/show) hotkey.");
    // The second form's first text is already a key message, which shows that the note was not
    // repeated.
    EXPECT_EQ(texts[3], "Unable to set SHIFT+CTRL+T (click-through) hotkey.");
}

} // namespace
